-- Transactions: the dictionary store commits each change, so turning autocommit off is refused
-- unless the connection says its drivers manage transactions (AutoTransProc); commit and
-- rollback in autocommit mode succeed; another connection sees every committed row.
CREATE TABLE t (v INTEGER);
.connopt 102 0
> error 01S02 SQL_AUTOCOMMIT failed
INSERT INTO t VALUES (1);
> count 1
.commit
.rollback
SELECT v FROM t;
> row 1
.connect other
SELECT v FROM t;
> row 1
INSERT INTO t VALUES (2);
> count 1
.use main
SELECT v FROM t ORDER BY v;
> row 1
> row 2
