-- Changing rows: INSERT with and without a column list, INSERT ... SELECT, UPDATE and DELETE with their counts.
.include emp_dept.inc
INSERT INTO emp (id, name) VALUES (7, 'Gus');
> count 1
SELECT id, name, dept, salary FROM emp WHERE id = 7;
> sorted
> row 7 | Gus | NULL | NULL
UPDATE emp SET salary = salary + 100 WHERE dept = 20;
> count 2
SELECT id, salary FROM emp WHERE dept = 20 ORDER BY id;
> row 3 | 4100
> row 4 | 4100
UPDATE emp SET dept = 30, boss = NULL WHERE id = 7;
> count 1
SELECT id, dept, boss FROM emp WHERE id = 7;
> sorted
> row 7 | 30 | NULL
UPDATE emp SET salary = 0 WHERE id = 99;
> count 0
DELETE FROM emp WHERE salary < 1500;
> count 1
SELECT id FROM emp ORDER BY id;
> row 1
> row 2
> row 3
> row 4
> row 5
> row 7
CREATE TABLE rich (id INTEGER, name CHAR(10));
INSERT INTO rich SELECT id, name FROM emp WHERE salary >= 4000;
> count 3
SELECT id, name FROM rich ORDER BY id;
> row 1 | Ann
> row 3 | Cid
> row 4 | Dee
INSERT INTO rich (name, id) SELECT name, id + 100 FROM emp WHERE dept = 10;
> count 2
SELECT id, name FROM rich ORDER BY id;
> row 1 | Ann
> row 3 | Cid
> row 4 | Dee
> row 101 | Ann
> row 102 | Bob
DELETE FROM rich;
> count 5
SELECT COUNT(*) FROM rich;
> sorted
> row 0
UPDATE emp SET name = 'Ann2' WHERE name = 'Ann';
> count 1
SELECT name FROM emp WHERE id = 1;
> sorted
> row Ann2
