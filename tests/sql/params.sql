-- Parameters: values bound by number, NULL, data sent at execution, one prepared statement
-- executed again with new values (each execution closes the cursor of the one before).
CREATE TABLE p (id INTEGER, name VARCHAR(20));
.param 1 1 4 10 0 = 1
.param 2 1 12 20 0 = one
INSERT INTO p VALUES (?, ?);
> count 1
.param 1 1 4 10 0 = 2
.param 2 1 12 20 0 = NULL
INSERT INTO p VALUES (?, ?);
> count 1
.param 1 1 4 10 0 = 3
.param 2 1 12 20 0 = DAE ab | cd
INSERT INTO p VALUES (?, ?);
> count 1
.resetparams
SELECT id, name FROM p ORDER BY id;
> row 1 | one
> row 2 | NULL
> row 3 | abcd
.param 1 4 4 10 0 = 1
.prepare
SELECT name FROM p WHERE id > ? ORDER BY id;
.execute
> row NULL
> row abcd
.param 1 4 4 10 0 = 2
.execute
> row abcd
.param 1 4 4 10 0 = 3
.execute
.resetparams
.param 1 1 12 20 0 = one
SELECT id FROM p WHERE name = ?;
> row 1
