-- UNION and UNION ALL, with ORDER BY over the result.
CREATE TABLE emp (id INTEGER, name CHAR(10), dept INTEGER, salary INTEGER, boss INTEGER);
INSERT INTO emp VALUES (1, 'Ann', 10, 5000, NULL);
> count 1
INSERT INTO emp VALUES (2, 'Bob', 10, 3000, 1);
> count 1
INSERT INTO emp VALUES (3, 'Cid', 20, 4000, 1);
> count 1
INSERT INTO emp VALUES (4, 'Dee', 20, 4000, 3);
> count 1
INSERT INTO emp VALUES (5, 'Eve', 30, 2000, 3);
> count 1
INSERT INTO emp VALUES (6, 'Fay', NULL, 1000, 5);
> count 1
CREATE TABLE dept (dno INTEGER, dname CHAR(12));
INSERT INTO dept VALUES (10, 'Sales');
> count 1
INSERT INTO dept VALUES (20, 'Research');
> count 1
INSERT INTO dept VALUES (40, 'Empty');
> count 1
SELECT dept FROM emp UNION SELECT dno FROM dept;
> sorted
> row NULL
> row 10
> row 20
> row 30
> row 40
SELECT dept FROM emp WHERE dept IS NOT NULL UNION ALL SELECT dno FROM dept;
> sorted
> row 10
> row 10
> row 20
> row 20
> row 30
> row 10
> row 20
> row 40
SELECT name FROM emp WHERE dept = 10 UNION SELECT dname FROM dept WHERE dno = 10 ORDER BY 1;
> row Ann
> row Bob
> row Sales
SELECT id, name FROM emp WHERE id < 3 UNION SELECT dno, dname FROM dept ORDER BY 1 DESC;
> row 40 | Empty
> row 20 | Research
> row 10 | Sales
> row 2 | Bob
> row 1 | Ann
SELECT salary FROM emp WHERE dept = 20 UNION SELECT salary FROM emp WHERE dept = 20;
> sorted
> row 4000
