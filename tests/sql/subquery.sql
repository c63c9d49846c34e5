-- Subqueries: IN, NOT IN, EXISTS (correlated), scalar comparisons, ANY and ALL.
.include emp_dept.inc
SELECT name FROM emp WHERE dept IN (SELECT dno FROM dept) ORDER BY id;
> row Ann
> row Bob
> row Cid
> row Dee
SELECT name FROM emp WHERE dept NOT IN (SELECT dno FROM dept) ORDER BY id;
> row Eve
> row Fay
SELECT dname FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d.dno) ORDER BY dno;
> row Sales
> row Research
SELECT dname FROM dept d WHERE NOT EXISTS (SELECT * FROM emp e WHERE e.dept = d.dno);
> sorted
> row Empty
SELECT name FROM emp WHERE salary = (SELECT MAX(salary) FROM emp);
> sorted
> row Ann
SELECT name FROM emp e WHERE salary > (SELECT MIN(salary) FROM emp x WHERE x.dept = e.dept) ORDER BY id;
> row Ann
SELECT name FROM emp WHERE id IN (SELECT boss FROM emp) ORDER BY id;
> row Ann
> row Cid
> row Eve
SELECT name FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 20) ORDER BY id;
> row Ann
SELECT name FROM emp WHERE salary < ANY (SELECT salary FROM emp WHERE dept = 20) ORDER BY id;
> row Bob
> row Eve
> row Fay
SELECT name FROM emp WHERE salary = SOME (SELECT salary FROM emp WHERE dept = 10) ORDER BY id;
> row Ann
> row Bob
