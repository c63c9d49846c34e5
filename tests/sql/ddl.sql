-- Definitions: tables, unique indexes, added columns and drops, and the errors of each.
CREATE TABLE a (k INTEGER, v CHAR(5));
CREATE TABLE a (k INTEGER);
> error S0001
CREATE UNIQUE INDEX a_k ON a (k);
INSERT INTO a VALUES (1, 'x');
> count 1
INSERT INTO a VALUES (1, 'y');
> error 23000
SELECT k, v FROM a;
> row 1 | x
ALTER TABLE a ADD w INTEGER;
SELECT k, v, w FROM a;
> row 1 | x | NULL
INSERT INTO a VALUES (2, 'y', 3);
> count 1
SELECT k, v, w FROM a ORDER BY k;
> row 1 | x | NULL
> row 2 | y | 3
DROP TABLE a;
SELECT * FROM a;
> error 37000 Unknown Table 'a'
DROP TABLE a;
> error 37000 Invalid DROP - 'a' not known or not defined as TABLE
CREATE TABLE b (k INTEGER);
SELECT nosuch FROM b;
> error 37000 Unknown Column 'nosuch'
SELEC k FROM b;
> error 37000
INSERT INTO b VALUES (1, 2);
> error 37000 Invalid number of columns
