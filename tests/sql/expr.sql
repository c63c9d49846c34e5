-- Expressions: arithmetic and NULL, division, concatenation, scalar functions in escapes,
-- LIKE with ESCAPE, conditional values, TOP.
CREATE TABLE x (a INTEGER, b INTEGER, s VARCHAR(20));
INSERT INTO x VALUES (7, 2, 'abc');
INSERT INTO x VALUES (-7, 3, 'a_c');
INSERT INTO x VALUES (0, NULL, NULL);
SELECT a + b, a - b, a * b, a / b FROM x ORDER BY a DESC;
> row 9 | 5 | 14 | 3
> row NULL | NULL | NULL | NULL
> row -4 | -10 | -21 | -2
SELECT -a, a + 1 FROM x WHERE a > 0;
> row -7 | 8
SELECT s || 'x' FROM x WHERE a = 7;
> row abcx
SELECT s FROM x WHERE s LIKE 'a\_c' ESCAPE '\';
> row a_c
SELECT s FROM x WHERE s LIKE 'a_c' ORDER BY s;
> row a_c
> row abc
SELECT {fn UCASE(s)}, {fn LENGTH(s)} FROM x WHERE a = 7;
> row ABC | 3
SELECT {fn LCASE('AbC')}, {fn SUBSTRING(s, 2, 2)} FROM x WHERE a = 7;
> row abc | bc
SELECT {fn ABS(a)}, {fn MOD(a, 4)} FROM x WHERE a = -7;
> row 7 | -3
SELECT {fn CONCAT(s, s)} FROM x WHERE a = 7;
> row abcabc
SELECT TOP 1 a FROM x ORDER BY a;
> row -7
SELECT a FROM x WHERE b IS NULL;
> row 0
SELECT COUNT(*) FROM x WHERE a / 1 = a;
> row 3
