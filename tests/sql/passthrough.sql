-- Tables of other databases through external sources: data source qsslite (an SQLite file beside the dictionary,
-- listed in the data source's ExternalDSN) is the external source of qualifier LITE. Its
-- tables are made, filled, read, changed and dropped through the engine; a source whose
-- connect string names a key other than DSN, UID and PWD, or a DSN not listed, is refused.
INSERT INTO kprexttype VALUES ('SQLITE', 'SQLite', '{fn', '}', '', '', 128, 128, 0, 0, 0, 1, 1, 0, 0, 0, 0, '', 'rowid', 'locked', 0, 1, '"', '"');
> count 1
INSERT INTO kprextsrc VALUES ('LITE', 'BOB', '', '', 'DSN=qsslite', ' ', 'SQLITE', 1, 1, 'N');
> count 1
INSERT INTO kprextsrc VALUES ('LITE', 'EVIL', '', '', 'DSN=qsslite;DRIVER=/tmp/evil.so', ' ', 'SQLITE', 1, 1, 'N');
> count 1
INSERT INTO kprextsrc VALUES ('LITE', 'ELSE', '', '', 'DSN=unlisted', ' ', 'SQLITE', 1, 1, 'N');
> count 1
CREATE TABLE LITE.BOB.R (k INTEGER, v VARCHAR(20), d DOUBLE PRECISION);
INSERT INTO LITE.BOB.R (k, v, d) VALUES (1, 'it''s', -1.5);
> count 1
INSERT INTO LITE.BOB.R (k, v, d) VALUES (2, 'a\b', 0.0000001);
> count 1
INSERT INTO LITE.BOB.R (k, v, d) VALUES (3, NULL, NULL);
> count 1
SELECT k, v, d FROM LITE.BOB.R ORDER BY k;
> row 1 | it's | -1.5
> row 2 | "a\\b" | 0.0000001
> row 3 | NULL | NULL
SELECT k FROM LITE.BOB.R WHERE v = 'it''s' OR d < -1;
> row 1
UPDATE LITE.BOB.R SET v = 'x' WHERE k > 1;
> count 2
DELETE FROM LITE.BOB.R WHERE k = 1;
> count 1
SELECT k, v FROM LITE.BOB.R ORDER BY k;
> row 2 | x
> row 3 | x
SELECT count(*) FROM LITE.BOB.R;
> row 2
DROP TABLE LITE.BOB.R;
CREATE TABLE LITE.EVIL.S (k INTEGER);
> error S1000 603 DRIVER
CREATE TABLE LITE.ELSE.S (k INTEGER);
> error S1000 603 not listed in ExternalDSN
