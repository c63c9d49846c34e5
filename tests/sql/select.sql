-- Single-table queries: projections, conditions, ordering, DISTINCT.
.include emp_dept.inc
SELECT id, name, dept, salary, boss FROM emp ORDER BY id;
> row 1 | Ann | 10 | 5000 | NULL
> row 2 | Bob | 10 | 3000 | 1
> row 3 | Cid | 20 | 4000 | 1
> row 4 | Dee | 20 | 4000 | 3
> row 5 | Eve | 30 | 2000 | 3
> row 6 | Fay | NULL | 1000 | 5
SELECT name FROM emp WHERE dept = 20 ORDER BY name;
> row Cid
> row Dee
-- With NullUnknown off (the default) = and <> treat NULL as a value: NULL <> 20 holds.
SELECT name FROM emp WHERE dept <> 20 ORDER BY name;
> row Ann
> row Bob
> row Eve
> row Fay
SELECT name FROM emp WHERE salary > 3000 AND dept = 20 ORDER BY id;
> row Cid
> row Dee
SELECT name FROM emp WHERE salary < 2500 OR dept = 10 ORDER BY id;
> row Ann
> row Bob
> row Eve
> row Fay
SELECT name FROM emp WHERE NOT (salary >= 3000) ORDER BY id;
> row Eve
> row Fay
SELECT name FROM emp WHERE salary BETWEEN 2000 AND 4000 ORDER BY id;
> row Bob
> row Cid
> row Dee
> row Eve
SELECT name FROM emp WHERE salary NOT BETWEEN 2000 AND 4000 ORDER BY id;
> row Ann
> row Fay
SELECT name FROM emp WHERE dept IN (10, 30) ORDER BY id;
> row Ann
> row Bob
> row Eve
SELECT name FROM emp WHERE dept NOT IN (10, 30) ORDER BY id;
> row Cid
> row Dee
> row Fay
SELECT name FROM emp WHERE name LIKE 'D%' ORDER BY id;
> row Dee
SELECT name FROM emp WHERE name LIKE '_o_' ORDER BY id;
> row Bob
SELECT name FROM emp WHERE name NOT LIKE '%e%' ORDER BY id;
> row Ann
> row Bob
> row Cid
> row Fay
SELECT name FROM emp WHERE dept IS NULL;
> sorted
> row Fay
SELECT name FROM emp WHERE boss IS NOT NULL ORDER BY id;
> row Bob
> row Cid
> row Dee
> row Eve
> row Fay
SELECT name FROM emp WHERE dept = NULL;
> row Fay
SELECT id, salary * 2, salary + id, salary - 1000, salary / 1000 FROM emp WHERE id <= 3 ORDER BY id;
> row 1 | 10000 | 5001 | 4000 | 5
> row 2 | 6000 | 3002 | 2000 | 3
> row 3 | 8000 | 4003 | 3000 | 4
SELECT id, salary + boss FROM emp ORDER BY id;
> row 1 | NULL
> row 2 | 3001
> row 3 | 4001
> row 4 | 4003
> row 5 | 2003
> row 6 | 1005
SELECT DISTINCT dept FROM emp;
> sorted
> row 10
> row 20
> row 30
> row NULL
SELECT DISTINCT dept, salary FROM emp WHERE dept IS NOT NULL;
> sorted
> row 10 | 5000
> row 10 | 3000
> row 20 | 4000
> row 30 | 2000
SELECT name, salary FROM emp ORDER BY salary DESC, name;
> row Ann | 5000
> row Cid | 4000
> row Dee | 4000
> row Bob | 3000
> row Eve | 2000
> row Fay | 1000
-- NULL sorts after every value.
SELECT name FROM emp ORDER BY dept, salary DESC, id;
> row Ann
> row Bob
> row Cid
> row Dee
> row Eve
> row Fay
SELECT e.name FROM emp e WHERE e.id = 4;
> sorted
> row Dee
SELECT name AS who FROM emp WHERE id = 1;
> col 1 who 1 10 0
> row Ann
SELECT * FROM emp WHERE id = 6;
> sorted
> row 6 | Fay | NULL | 1000 | 5
SELECT name FROM emp WHERE id = 99;
> sorted
SELECT COUNT(*) FROM emp;
> sorted
> row 6
