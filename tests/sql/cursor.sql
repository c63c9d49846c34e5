-- Cursors: a static cursor fetched in every orientation, the maximum-rows option, closing and
-- executing again.
CREATE TABLE n (v INTEGER);
INSERT INTO n VALUES (1);
INSERT INTO n VALUES (2);
INSERT INTO n VALUES (3);
INSERT INTO n VALUES (4);
INSERT INTO n VALUES (5);
INSERT INTO n VALUES (6);
INSERT INTO n VALUES (7);
.stmt scroll
.stmtopt 6 3
SELECT v FROM n ORDER BY v;
> open
.fetch first
> row 1
.fetch next
> row 2
.fetch last
> row 7
.fetch prior
> row 6
.fetch absolute 3
> row 3
.fetch relative 2
> row 5
.fetch relative -4
> row 1
.fetch absolute 9
> nodata
.close
-- A SELECT's prepare sets the statement's maximum rows from TOP or the MaxRows setting, so
-- the option counts when it is set after the prepare.
.stmt limited
.prepare
SELECT v FROM n ORDER BY v;
.stmtopt 1 5
.execute
> row 1
> row 2
> row 3
> row 4
> row 5
SELECT v FROM n WHERE v > 5 ORDER BY v;
> row 6
> row 7
SELECT TOP 2 v FROM n ORDER BY v DESC;
> row 7
> row 6
.stmt main
SELECT v FROM n WHERE v < 3 ORDER BY v DESC;
> row 2
> row 1
