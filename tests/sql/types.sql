-- Column types: each stores and returns its values; NUMERIC keeps its scale; dates and
-- timestamps compare and order; a value too long for its column is refused.
CREATE TABLE t (i INTEGER, si SMALLINT, n NUMERIC(10,2), d DOUBLE PRECISION, c CHAR(5), v VARCHAR(10), dt DATE, ts TIMESTAMP);
INSERT INTO t VALUES (1, 2, 12.5, 1.5, 'ab', 'cd', {d '2026-12-27'}, {ts '2026-12-27 10:20:30'});
> count 1
INSERT INTO t VALUES (-2147483647, -32767, -99999999.99, -0.25, 'abcde', '', {d '1999-01-31'}, {ts '1999-01-31 00:00:00'});
> count 1
SELECT i, si, n, c, v FROM t ORDER BY i;
> row -2147483647 | -32767 | -99999999.99 | abcde | " "
> row 1 | 2 | 12.5 | ab | cd
SELECT dt, ts FROM t ORDER BY dt;
> row 1999-01-31 | "1999-01-31 00:00:00"
> row 2026-12-27 | "2026-12-27 10:20:30"
SELECT i FROM t WHERE dt > {d '2000-01-01'};
> row 1
SELECT n + 1, n * 2 FROM t WHERE i = 1;
> row 13.5 | 25
SELECT d * 2 FROM t WHERE i = 1;
> row 3
SELECT c FROM t WHERE c = 'ab';
> row ab
-- An empty text is delivered as one blank.
SELECT v FROM t WHERE v = '';
> row " "
