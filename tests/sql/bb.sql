-- BB tables over hand-made runtime files: the first connect of a data source that names BB
-- directories gives its dictionary the BB tables; a table described there and given catalog
-- entries reads and changes the files, in physical and index order, and joins a dictionary table.
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=NONE
.escape DataSources
> reply DIZUD
select rev_number from dictionary_revisio;
> row 2

.include bb_cust.inc

create table CITIES (CITY char (4), COUNTRY char (10));
insert into CITIES values ('OSLO', 'Norway');
insert into CITIES values ('ROME', 'Italy');

select count(*) from CUST;
> row 0
insert into CUST (NAME, CITY, AMT) values ('BB', 'ROME', 5);
> count 1
insert into CUST (NAME, CITY, AMT) values ('AA', 'OSLO', -7);
insert into CUST (NAME, CITY, AMT) values ('CC', 'ROME', 300);
-- NAME is unique: refused, nothing stays behind.
insert into CUST (NAME, CITY, AMT) values ('AA', 'BERN', 1);
> error S1000 Index maintenance failed during Insert

select RNO, NAME, CITY, AMT from CUST;
> row 1 | BB | ROME | 5
> row 2 | AA | OSLO | -7
> row 3 | CC | ROME | 300
select NAME from CUST order by NAME;
> row AA
> row BB
> row CC
select NAME from CUST where NAME >= 'B';
> sorted
> row BB
> row CC
select NAME from CUST where NAME > 'A' and NAME < 'C';
> sorted
> row AA
> row BB
select NAME, AMT from CUST where CITY = 'ROME' order by NAME;
> row BB | 5
> row CC | 300
select count(*) from CUST where AMT < 100;
> row 2
select C.NAME, T.COUNTRY from CUST C, CITIES T where C.CITY = T.CITY;
> sorted
> row AA | Norway
> row BB | Italy
> row CC | Italy

update CUST set AMT = 6 where NAME = 'BB';
> count 1
update CUST set NAME = 'ZZ' where NAME = 'AA';
> count 1
delete from CUST where CITY = 'ROME' and AMT > 100;
> count 1
select RNO, NAME, CITY, AMT from CUST order by NAME;
> row 1 | BB | ROME | 6
> row 2 | ZZ | OSLO | -7
select NAME from CUST where CITY = 'OSLO';
> row ZZ
-- The freed record is used again.
insert into CUST (NAME, CITY, AMT) values ('DD', 'BERN', 1);
select RNO, NAME from CUST where NAME = 'DD';
> row 3 | DD
-- A range's low bound held by a row: the row is in the range of ">=" and out of that of ">".
select NAME from CUST where NAME >= 'BB' order by NAME;
> row BB
> row DD
> row ZZ
select NAME from CUST where NAME > 'BB' and NAME <= 'ZZ' order by NAME;
> row DD
> row ZZ
select NAME from CUST where NAME between 'DD' and 'ZZ';
> sorted
> row DD
> row ZZ
