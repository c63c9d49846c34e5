-- in-process only: connection settings given as directive items of the connect (the client
-- library sends no directive string).
CREATE TABLE emp (id INTEGER, name CHAR(10), dept INTEGER);
INSERT INTO emp VALUES (1, 'Ann', 10);
INSERT INTO emp VALUES (2, 'Bob', 10);
INSERT INTO emp VALUES (3, 'Cid', 20);
INSERT INTO emp VALUES (4, 'Dee', 20);
INSERT INTO emp VALUES (5, 'Eve', 30);
INSERT INTO emp VALUES (6, 'Fay', NULL);
-- With NullUnknown on, = and <> with a NULL operand are false.
.connect strict NullUnknown=Y
SELECT name FROM emp WHERE dept <> 20 ORDER BY name;
> row Ann
> row Bob
> row Eve
SELECT name FROM emp WHERE dept = NULL;
> sorted
-- NOT IN is NOT (= OR =): with both comparisons false the NULL row is kept.
SELECT name FROM emp WHERE dept NOT IN (10, 30) ORDER BY id;
> row Cid
> row Dee
> row Fay
CREATE TABLE x (a INTEGER);
INSERT INTO x VALUES (7);
-- Division by zero follows DivZeroRtn: by default it is refused (22012), 1 gives NULL, 0 gives 0.
.use main
SELECT a / 0 FROM x WHERE a = 7;
> error 22012
.connect nulls DivZeroRtn=1
SELECT a / 0 FROM x WHERE a = 7;
> row NULL
.connect zero DivZeroRtn=0
SELECT a / 0 FROM x WHERE a = 7;
> row 0
.use main
CREATE TABLE t (i INTEGER, n NUMERIC(10,2));
INSERT INTO t VALUES (1, 12.5);
SELECT n FROM t WHERE i = 1;
> row 12.5
-- ZeroPadDecimal pads a decimal value to its column's scale.
.connect padded ZeroPadDecimal=Y
SELECT n FROM t WHERE i = 1;
> col 1 n 2 10 2
> row 12.50
-- With AutoTransProc the connection may turn autocommit off and on again.
.connect managed AutoTransProc=Y
.connopt 102 0
.connopt 102 1
