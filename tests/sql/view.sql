-- Views: defined over one table, over a grouped query with column names, joined, dropped.
.include emp_dept.inc
CREATE VIEW rich AS SELECT id, name FROM emp WHERE salary >= 4000;
SELECT id, name FROM rich ORDER BY id;
> row 1 | Ann
> row 3 | Cid
> row 4 | Dee
CREATE VIEW dsum (dept, total) AS SELECT dept, SUM(salary) FROM emp GROUP BY dept;
SELECT dept, total FROM dsum WHERE total > 4000 ORDER BY dept;
> row 10 | 8000
> row 20 | 8000
SELECT r.name, e.dept FROM rich r, emp e WHERE r.id = e.id ORDER BY r.id;
> row Ann | 10
> row Cid | 20
> row Dee | 20
SELECT COUNT(*) FROM rich WHERE name LIKE '%e%';
> sorted
> row 1
SELECT name FROM rich WHERE name LIKE 'D%';
> sorted
> row Dee
SELECT name FROM rich WHERE id IN (SELECT boss FROM emp) ORDER BY id;
> row Ann
> row Cid
SELECT name FROM rich WHERE id = ANY (SELECT boss FROM emp) ORDER BY id;
> row Ann
> row Cid
DROP VIEW rich;
SELECT * FROM rich;
> error 37000 Unknown Table 'rich'
