-- BB tables over hand-made runtime files of each kind (bb_kinds.inc): reads in physical and
-- index order with key bounds, and the changes each kind allows. The catalog entries are those
-- UpdateDictionary makes (bb_cust.inc says how they are named and ordered).
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=NONE
.include bb_kinds.inc

-- ORD, a plain file with two indexes; the runtime deleted records 4 and 2 (chain 4 -> 2).

select RNO, NAME, CITY, QTY from ORD;
> row 1 | AA | OSLO | 1
> row 3 | CC | ROME | 3
-- By record number too the numbers end after the last used record, and deleted records are
-- no rows.
select RNO, NAME from ORD where RNO >= 2;
> row 3 | CC
select RNO, NAME from ORD where RNO = 2;
select RNO, NAME from ORD where RNO = 9;
select RNO, NAME from ORD where RNO > 0 and RNO < 4;
> row 1 | AA
> row 3 | CC
-- The freed records are used again, the chain's head first, then the file grows.
insert into ORD (NAME, CITY, QTY) values ('DD', 'OSLO', 4);
insert into ORD (NAME, CITY, QTY) values ('BB', 'ROME', 2);
insert into ORD (NAME, CITY, QTY) values ('EE', 'BERN', 5);
-- A value the field cannot hold is refused; the record it took is freed whole.
insert into ORD (NAME, CITY, QTY) values ('GG', 'OSLO', 70000);
> error 22003
select RNO, NAME, CITY, QTY from ORD;
> row 1 | AA | OSLO | 1
> row 2 | BB | ROME | 2
> row 3 | CC | ROME | 3
> row 4 | DD | OSLO | 4
> row 5 | EE | BERN | 5
select NAME from ORD where NAME > 'AA' and NAME <= 'DD' order by NAME;
> row BB
> row CC
> row DD
select NAME, RNO from ORD where CITY = 'OSLO' order by CITY, NAME;
> row AA | 1
> row DD | 4
select NAME from ORD where CITY >= 'OSLO' and CITY < 'ROME';
> sorted
> row AA
> row DD
update ORD set QTY = 9 where NAME = 'BB';
> count 1
update ORD set CITY = 'OSLO' where NAME = 'CC';
> count 1
select NAME, QTY from ORD where CITY = 'OSLO' order by CITY, NAME;
> row AA | 1
> row CC | 3
> row DD | 4
-- A deleted record joins the head of the chain; the last deleted is the first reused.
delete from ORD where NAME = 'CC';
> count 1
delete from ORD where QTY >= 5;
> count 2
select RNO, NAME from ORD;
> row 1 | AA
> row 4 | DD
insert into ORD (NAME, CITY, QTY) values ('FF', 'ROME', 6);
select RNO from ORD where NAME = 'FF';
> row 5
-- A change of the key a scan reads by changes each row once, though its new key lies ahead.
update ORD set NAME = 'Z' || NAME, QTY = QTY + 10 where NAME >= 'A' and NAME < 'Z';
> count 3
update ORD set CITY = 'X', QTY = QTY + 1 where CITY >= 'A';
> count 3
update ORD set CITY = 'Y', QTY = QTY + 1 where CITY in ('X', 'Y');
> count 3
select RNO, NAME, CITY, QTY from ORD;
> row 1 | ZAA | Y | 13
> row 4 | ZDD | Y | 16
> row 5 | ZFF | Y | 18
-- A prepared change executed again finds the row its last execution changed.
.param 1 1 1 4 0 = QQ
.param 2 1 1 4 0 = ZAA
.prepare
update ORD set NAME = ? where NAME = ?;
.execute
> count 1
.param 1 1 1 4 0 = RR
.param 2 1 1 4 0 = QQ
.execute
> count 1
.stmt check
select RNO, NAME from ORD where NAME >= 'R' and NAME < 'S';
> row 1 | RR

-- LNK: records chained by NEXT (1 -> 3 -> 5, 2 -> 4). NEXT = h walks the chain from record h,
-- and each record of it shows the head h; in physical order NEXT is the stored link.

select RNO, NAME, NEXT, QTY from LNK;
> row 1 | A1 | 3 | 10
> row 2 | B1 | 4 | 20
> row 3 | A2 | 5 | 11
> row 4 | B2 | 0 | 21
> row 5 | A3 | 0 | 12
select RNO, NAME, NEXT from LNK where NEXT = 1;
> row 1 | A1 | 1
> row 3 | A2 | 1
> row 5 | A3 | 1
select RNO, NAME from LNK where NEXT = 2 and QTY > 20;
> row 4 | B2
select NAME from LNK where NAME >= 'A2' and NAME < 'B2' order by NAME;
> row A2
> row A3
> row B1
-- A change to a record reached along the chain keeps its stored link.
update LNK set QTY = 99 where NEXT = 1 and QTY = 11;
> count 1
update LNK set NAME = 'C2' where NEXT = 2 and QTY > 20;
> count 1
select RNO, NAME, NEXT, QTY from LNK;
> row 1 | A1 | 3 | 10
> row 2 | B1 | 4 | 20
> row 3 | A2 | 5 | 99
> row 4 | C2 | 0 | 21
> row 5 | A3 | 0 | 12
-- Outside a chain walk NEXT is the stored link: a record put in front of chain 2.
insert into LNK (NAME, NEXT, QTY) values ('B0', 2, 19);
select RNO, NAME, NEXT from LNK where NEXT = 6;
> row 6 | B0 | 6
> row 2 | B1 | 6
> row 4 | C2 | 6
-- The last record taken off chain 1, then deleted.
update LNK set NEXT = 0 where NAME = 'A2';
> count 1
delete from LNK where NAME = 'A3';
> count 1
select RNO, NAME, NEXT from LNK where NEXT = 1;
> row 1 | A1 | 1
> row 3 | A2 | 1
select RNO, NAME, NEXT from LNK where NAME >= 'A2' and NAME < 'C2';
> sorted
> row 3 | A2 | 0
> row 2 | B1 | 4
> row 6 | B0 | 2
-- A record deleted without being taken off its chain ends the chain.
delete from LNK where NAME = 'C2';
> count 1
select RNO, NAME from LNK where NEXT = 6;
> row 6 | B0
> row 2 | B1

-- RATE over a D file (records from 0, no control record: record 0 is blank here) and XRATE
-- over an X file (records at byte positions 8, 16, 24): both have no record allocation.

select RNO, CODE, PCT, NOTE from RATE;
> row 0 | | 0 |
> row 1 | EUR | 12 | EU
> row 2 | CHF | 7 | CH
> row 3 | USD | 30 | US
select RNO, CODE from RATE where RNO >= 2;
> row 2 | CHF
> row 3 | USD
-- Record 0 of a D file is a row by its number as in physical order.
select RNO, CODE from RATE where RNO = 0;
> row 0 |
select RNO from RATE where RNO < 2;
> row 0
> row 1
select CODE, PCT from RATE where CODE >= 'CHF' and CODE < 'USD' order by CODE;
> row CHF | 7
> row EUR | 12
select RNO from RATE where CODE = 'USD';
> row 3
update RATE set PCT = 13 where CODE = 'EUR';
> count 1
update RATE set CODE = 'GBP', NOTE = 'GB' where CODE = 'CHF';
> count 1
select RNO, CODE, PCT, NOTE from RATE where CODE > 'A' order by CODE;
> row 1 | EUR | 13 | EU
> row 2 | GBP | 7 | GB
> row 3 | USD | 30 | US
insert into RATE (CODE, PCT, NOTE) values ('JPY', 1, 'JP');
> error S1000 410 no record allocation in D and X files
delete from RATE where CODE = 'USD';
> error S1000 412 no record allocation in D and X files
select RNO, CODE from RATE where CODE > 'A';
> sorted
> row 1 | EUR
> row 2 | GBP
> row 3 | USD

-- An X file is read through its first index, in key order, and is never changed.
select RNO, CODE, PCT, NOTE from XRATE;
> row 16 | CHF | 7 | CH
> row 8 | EUR | 12 | EU
> row 24 | USD | 30 | US
select CODE from XRATE where CODE > 'CHF' and CODE <= 'USD';
> row EUR
> row USD
select RNO, PCT from XRATE where CODE = 'EUR';
> row 8 | 12
insert into XRATE (CODE, PCT, NOTE) values ('JPY', 1, 'JP');
> error S1000 410 Data file has been opened in read-only mode
update XRATE set PCT = 1 where CODE = 'EUR';
> error S1000 410 Data file has been opened in read-only mode
delete from XRATE where CODE = 'USD';
> error S1000 412 Data file has been opened in read-only mode
select CODE, PCT from XRATE where CODE >= 'EUR';
> row EUR | 12
> row USD | 30

-- SDOS files behind a 512-byte control block: SDH, from byte 512 (a start above 1), with a
-- header slot after the block (its control record counts the records), SDN without (a scan
-- reads to the end of the file). Record 2 of each is deleted (0xEA).

select RNO, NAME, CITY, QTY from SDH;
> row 1 | AA | OSLO | 1
> row 3 | CC | ROME | 3
select RNO, NAME, CITY, QTY from SDN;
> row 1 | AA | OSLO | 1
> row 3 | CC | ROME | 3
select RNO, NAME from SDH where RNO >= 1;
> row 1 | AA
> row 3 | CC
select RNO, NAME from SDN where RNO >= 1;
> row 1 | AA
> row 3 | CC
select RNO, NAME from SDN where RNO = 5;
select NAME from SDH where NAME >= 'AA' and NAME < 'CC';
> row AA
select NAME from SDN where NAME > 'AA';
> row CC
-- The deleted record is taken again, then the file grows.
insert into SDH (NAME, CITY, QTY) values ('BB', 'BERN', 2);
insert into SDH (NAME, CITY, QTY) values ('DD', 'LIMA', 4);
insert into SDN (NAME, CITY, QTY) values ('BB', 'BERN', 2);
insert into SDN (NAME, CITY, QTY) values ('DD', 'LIMA', 4);
update SDH set QTY = 30 where NAME = 'CC';
> count 1
update SDN set NAME = 'EE' where NAME = 'CC';
> count 1
delete from SDH where NAME = 'AA';
> count 1
delete from SDN where NAME = 'AA';
> count 1
select RNO, NAME, CITY, QTY from SDH;
> row 2 | BB | BERN | 2
> row 3 | CC | ROME | 30
> row 4 | DD | LIMA | 4
select RNO, NAME, CITY, QTY from SDN;
> row 2 | BB | BERN | 2
> row 3 | EE | ROME | 3
> row 4 | DD | LIMA | 4
select RNO, NAME from SDN where NAME >= 'DD' order by NAME;
> row 4 | DD
> row 3 | EE
insert into SDH (NAME, CITY, QTY) values ('AB', 'OSLO', 5);
select RNO from SDH where NAME = 'AB';
> row 1
-- Through a cursor: a row whose key a positioned UPDATE moves ahead is not fetched again.
.stmt cur
.cursorname C1
select NAME from SDH where NAME >= 'A' for update;
> open
.fetch next
> row AB
.stmt upd
update SDH set NAME = 'ZZ' where current of C1;
> count 1
.stmt cur
.fetch next
> row BB
.stmt upd
delete from SDH where current of C1;
> count 1
.stmt cur
.fetch next
> row CC
.fetch next
> row DD
.fetch next
> nodata
.close
.stmt check
select RNO, NAME from SDH;
> row 1 | ZZ
> row 3 | CC
> row 4 | DD
-- SDP, as the PARAM file describes it.
select RNO, NAME, CITY, QTY from SDP;
> row 1 | AA | OSLO | 1
> row 3 | CC | ROME | 3
insert into SDP (NAME, CITY, QTY) values ('BB', 'BERN', 2);
select RNO, NAME from SDP where NAME >= 'BB' order by NAME;
> row 2 | BB
> row 3 | CC

-- VLA and VLB, two logical files of one data file as its VL file places them: each reads and
-- changes its own records only.
select RNO, NAME, QTY from VLA;
> row 1 | AA | 1
> row 2 | BB | 2
select RNO, NAME, QTY from VLB;
> row 1 | XX | 7
> row 2 | YY | 8
insert into VLA (NAME, QTY) values ('CC', 3);
delete from VLA where NAME = 'AA';
> count 1
insert into VLB (NAME, QTY) values ('ZZ', 9);
update VLB set QTY = 70 where RNO = 1;
> count 1
select RNO, NAME, QTY from VLA;
> row 2 | BB | 2
> row 3 | CC | 3
select RNO, NAME, QTY from VLB where RNO >= 1;
> row 1 | XX | 70
> row 2 | YY | 8
> row 3 | ZZ | 9
