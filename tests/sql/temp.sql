-- Connection temporary tables: visible only to the connection that made them, gone after it.
CREATE TEMP TABLE scratch (k INTEGER);
INSERT INTO scratch VALUES (1);
> count 1
SELECT k FROM scratch;
> row 1
.connect other
SELECT k FROM scratch;
> error 37000
.use main
DROP TABLE scratch;
SELECT k FROM scratch;
> error 37000
