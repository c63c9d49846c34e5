-- UNION and UNION ALL, with ORDER BY over the result.
.include emp_dept.inc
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
