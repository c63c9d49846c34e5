-- What the runtime's own programs see of SQL changes to a BB table: after each INSERT, UPDATE
-- and DELETE a runtime program (another process, on the keyed-file layer alone) looks every
-- changed record up by each of its keys and finds exactly the new contents, and a key taken
-- away or changed finds nothing.
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=NONE
.include bb_cust.inc
.runtime file CUST custdata 16 A1-4 A5-8 I9-10

insert into CUST (NAME, CITY, AMT) values ('BB', 'ROME', 5);
insert into CUST (NAME, CITY, AMT) values ('AA', 'OSLO', -7);
insert into CUST (NAME, CITY, AMT) values ('CC', 'ROME', 300);
.runtime read CUST custix1 BB
> row 1 | BB | ROME | 5
.runtime read CUST custix2 ROMEBB
> row 1 | BB | ROME | 5
.runtime read CUST custix1 AA
> row 2 | AA | OSLO | -7
.runtime read CUST custix2 OSLOAA
> row 2 | AA | OSLO | -7
.runtime read CUST custix1 CC
> row 3 | CC | ROME | 300
.runtime read CUST custix2 ROMECC
> row 3 | CC | ROME | 300
-- The refused duplicate left no key behind.
insert into CUST (NAME, CITY, AMT) values ('AA', 'BERN', 1);
> error S1000 Index maintenance failed during Insert
.runtime read CUST custix2 BERNAA
.runtime read CUST custix1 AA
> row 2 | AA | OSLO | -7

-- A field outside every key: both keys find the new value.
update CUST set AMT = -300 where NAME = 'CC';
> count 1
.runtime read CUST custix1 CC
> row 3 | CC | ROME | -300
.runtime read CUST custix2 ROMECC
> row 3 | CC | ROME | -300

-- A field of both keys: the old keys find nothing, the new ones the record.
update CUST set NAME = 'ZZ' where NAME = 'AA';
> count 1
.runtime read CUST custix1 AA
.runtime read CUST custix2 OSLOAA
.runtime read CUST custix1 ZZ
> row 2 | ZZ | OSLO | -7
.runtime read CUST custix2 OSLOZZ
> row 2 | ZZ | OSLO | -7

-- A field of one key only.
update CUST set CITY = 'BERN' where NAME = 'BB';
> count 1
.runtime read CUST custix2 ROMEBB
.runtime read CUST custix2 BERNBB
> row 1 | BB | BERN | 5
.runtime read CUST custix1 BB
> row 1 | BB | BERN | 5

-- A deleted record is found by no key; its number goes to the next insert, found by both.
delete from CUST where NAME = 'CC';
> count 1
.runtime read CUST custix1 CC
.runtime read CUST custix2 ROMECC
insert into CUST (NAME, CITY, AMT) values ('DD', 'ROME', 32767);
.runtime read CUST custix1 DD
> row 3 | DD | ROME | 32767
.runtime read CUST custix2 ROMEDD
> row 3 | DD | ROME | 32767
