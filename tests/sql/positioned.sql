-- Positioned changes: a cursor FOR UPDATE with a name, UPDATE and DELETE WHERE CURRENT OF it.
CREATE TABLE acct (id INTEGER, bal INTEGER);
INSERT INTO acct VALUES (1, 100);
INSERT INTO acct VALUES (2, 200);
INSERT INTO acct VALUES (3, 300);
.stmt cur
.cursorname C1
SELECT id, bal FROM acct FOR UPDATE;
> open
.fetch next
> row 1 | 100
.stmt upd
UPDATE acct SET bal = bal + 1 WHERE CURRENT OF C1;
> count 1
.stmt cur
.fetch next
> row 2 | 200
.stmt upd
DELETE FROM acct WHERE CURRENT OF C1;
> count 1
.stmt cur
.close
.stmt main
SELECT id, bal FROM acct ORDER BY id;
> row 1 | 101
> row 3 | 300
UPDATE acct SET bal = 0 WHERE CURRENT OF NOSUCH;
> error 24000
