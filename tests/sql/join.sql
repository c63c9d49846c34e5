-- Joins: inner by WHERE and by JOIN ... ON, outer joins keeping unmatched rows, self joins.
.include emp_dept.inc
SELECT e.name, d.dname FROM emp e, dept d WHERE e.dept = d.dno ORDER BY e.id;
> row Ann | Sales
> row Bob | Sales
> row Cid | Research
> row Dee | Research
SELECT e.name, d.dname FROM emp e INNER JOIN dept d ON e.dept = d.dno ORDER BY e.id;
> row Ann | Sales
> row Bob | Sales
> row Cid | Research
> row Dee | Research
SELECT e.name, d.dname FROM emp e INNER JOIN dept d ON e.dept = d.dno WHERE e.salary > 3000 ORDER BY e.id;
> row Ann | Sales
> row Cid | Research
> row Dee | Research
SELECT e.name, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno ORDER BY e.id;
> row Ann | Sales
> row Bob | Sales
> row Cid | Research
> row Dee | Research
> row Eve | NULL
> row Fay | NULL
SELECT e.name, d.dname FROM emp e LEFT JOIN dept d ON e.dept = d.dno AND d.dname = 'Sales' ORDER BY e.id;
> row Ann | Sales
> row Bob | Sales
> row Cid | NULL
> row Dee | NULL
> row Eve | NULL
> row Fay | NULL
SELECT d.dname, e.name FROM dept d LEFT OUTER JOIN emp e ON e.dept = d.dno ORDER BY d.dno, e.id;
> row Sales | Ann
> row Sales | Bob
> row Research | Cid
> row Research | Dee
> row Empty | NULL
SELECT d.dname FROM dept d LEFT OUTER JOIN emp e ON e.dept = d.dno WHERE e.id IS NULL;
> sorted
> row Empty
SELECT e.name, b.name FROM emp e, emp b WHERE e.boss = b.id ORDER BY e.id;
> row Bob | Ann
> row Cid | Ann
> row Dee | Cid
> row Eve | Cid
> row Fay | Eve
SELECT e.name, b.name FROM emp e LEFT JOIN emp b ON e.boss = b.id ORDER BY e.id;
> row Ann | NULL
> row Bob | Ann
> row Cid | Ann
> row Dee | Cid
> row Eve | Cid
> row Fay | Eve
SELECT e.name, d.dname, b.name FROM emp e, dept d, emp b WHERE e.dept = d.dno AND e.boss = b.id ORDER BY e.id;
> row Bob | Sales | Ann
> row Cid | Research | Ann
> row Dee | Research | Cid
SELECT COUNT(*) FROM emp e, dept d;
> sorted
> row 18
SELECT e.name FROM emp e, dept d WHERE e.dept = d.dno AND d.dname LIKE 'R%' ORDER BY e.name;
> row Cid
> row Dee
-- JOIN alone is no join type.
SELECT e.name FROM emp e JOIN dept d ON e.dept = d.dno;
> error 37000
SELECT e.name, d.dname FROM emp e RIGHT OUTER JOIN dept d ON e.dept = d.dno ORDER BY d.dno, e.id;
> row Ann | Sales
> row Bob | Sales
> row Cid | Research
> row Dee | Research
> row NULL | Empty
SELECT e.name, d.dname FROM emp e FULL OUTER JOIN dept d ON e.dept = d.dno;
> sorted
> row Ann | Sales
> row Bob | Sales
> row Cid | Research
> row Dee | Research
> row Eve | NULL
> row Fay | NULL
> row NULL | Empty
-- An outer join's ON conditions only decide which rows match: a preserved row failing them,
-- even on its own columns, comes out null-extended, never dropped.
SELECT e.name, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno AND e.salary > 3000;
> sorted
> row Ann | Sales
> row Bob | NULL
> row Cid | Research
> row Dee | Research
> row Eve | NULL
> row Fay | NULL
SELECT e.name, d.dname FROM emp e FULL OUTER JOIN dept d ON e.dept = d.dno AND e.salary > 3000;
> sorted
> row Ann | Sales
> row Bob | NULL
> row Cid | Research
> row Dee | Research
> row Eve | NULL
> row Fay | NULL
> row NULL | Empty
SELECT e.name, d.dname FROM emp e FULL OUTER JOIN dept d ON e.dept = d.dno AND d.dname <> 'Sales';
> sorted
> row Ann | NULL
> row Bob | NULL
> row Cid | Research
> row Dee | Research
> row Eve | NULL
> row Fay | NULL
> row NULL | Sales
> row NULL | Empty
SELECT e.name, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno AND d.dname <> 'Sales';
> sorted
> row Ann | NULL
> row Bob | NULL
> row Cid | Research
> row Dee | Research
> row Eve | NULL
> row Fay | NULL
