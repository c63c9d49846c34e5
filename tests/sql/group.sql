-- Grouping and aggregates: GROUP BY, HAVING, COUNT(DISTINCT), aggregates over no rows and NULLs.
.include emp_dept.inc
SELECT dept, COUNT(*), SUM(salary), MIN(salary), MAX(salary) FROM emp GROUP BY dept;
> sorted
> row NULL | 1 | 1000 | 1000 | 1000
> row 10 | 2 | 8000 | 3000 | 5000
> row 20 | 2 | 8000 | 4000 | 4000
> row 30 | 1 | 2000 | 2000 | 2000
SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1;
> sorted
> row 10 | 2
> row 20 | 2
SELECT dept, SUM(salary) FROM emp WHERE salary > 1500 GROUP BY dept HAVING SUM(salary) >= 4000;
> sorted
> row 10 | 8000
> row 20 | 8000
SELECT COUNT(*), COUNT(dept), COUNT(DISTINCT dept), COUNT(boss) FROM emp;
> sorted
> row 6 | 5 | 3 | 5
SELECT SUM(salary), MIN(name), MAX(name) FROM emp;
> sorted
> row 19000 | Ann | Fay
SELECT COUNT(*), SUM(salary), MAX(salary) FROM emp WHERE id > 100;
> sorted
> row 0 | NULL | NULL
SELECT dept, COUNT(DISTINCT salary) FROM emp GROUP BY dept;
> sorted
> row NULL | 1
> row 10 | 2
> row 20 | 1
> row 30 | 1
SELECT d.dname, COUNT(*) FROM emp e, dept d WHERE e.dept = d.dno GROUP BY d.dname;
> sorted
> row Research | 2
> row Sales | 2
SELECT dept, MAX(salary) - MIN(salary) FROM emp GROUP BY dept;
> sorted
> row NULL | 0
> row 10 | 2000
> row 20 | 0
> row 30 | 0
SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY 2 DESC, 1;
> row 10 | 2
> row 20 | 2
> row 30 | 1
> row NULL | 1
SELECT AVG(salary) FROM emp WHERE dept = 20;
> row 4000
SELECT dept, AVG(salary) FROM emp WHERE dept IS NOT NULL GROUP BY dept;
> sorted
> row 10 | 4000
> row 20 | 4000
> row 30 | 2000
