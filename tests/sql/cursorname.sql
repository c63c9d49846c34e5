-- Cursor names and positioned refusals: a name another statement holds (3C000), a name too long
-- (34000); SQLSetPos on a cursor that is not FOR UPDATE (S1009). (A row past the first is
-- refused by the driver manager itself over the wire, so the call interface's own tests show it.)
CREATE TABLE acct (id INTEGER, bal INTEGER);
INSERT INTO acct VALUES (1, 100);
.stmt a
.cursorname C1
.stmt b
.cursorname C1
> error 3C000
.cursorname ABCDEFGHIJKLMNOPQRS
> error 34000
.stmt a
SELECT id, bal FROM acct;
> open
.fetch next
> row 1 | 100
.setpos 1 2
> error S1009
.close
.stmt main
SELECT id, bal FROM acct;
> row 1 | 100
