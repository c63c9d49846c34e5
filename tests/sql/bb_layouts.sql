-- BB tables whose rows are not plain records, over hand-made runtime files (made by
-- tests/fixtures/bbsql/make_fixtures.py): an index-only table, an array group, a selector and a
-- record-type expression; reads in physical and index order, and the changes. The catalog
-- entries are those UpdateDictionary makes (bb_cust.inc says how they are named and ordered).
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=NONE
.place ../fixtures/bbsql/namix
.place ../fixtures/bbsql/grpdata
.place ../fixtures/bbsql/grpix

-- NAMES: the keys of namix are its rows; each key carries the record number RNO shows.
insert into bb_logfile values ('NAMIX', 'namix', 'L', 0, 512, 0);
insert into bb_table values ('NAMES', 'NAMIX', 2, 1, 'I', '');
insert into bb_field values ('NAMES', 'RNO', 'R', 0, 0, 0);
insert into bb_field values ('NAMES', 'NAME', 'A', 4, 1, 0);
insert into bb_index (tabname, indname, indtype, fld1) values ('NAMES', 'NAMIX', 'U', 'NAME');
create table definition NAMES (RNO integer, NAME char (4));
create unique index definition NAMES_NAMIX on NAMES (NAME);
insert into kprsources (tabname, source) values ('NAMES', 'DIZUD');

select RNO, NAME from NAMES;
> row 7 | AA
> row 9 | BB
insert into NAMES (RNO, NAME) values (3, 'CC');
insert into NAMES (RNO, NAME) values (5, 'AB');
select NAME, RNO from NAMES where NAME >= 'AB' and NAME < 'CC';
> row AB | 5
> row BB | 9
update NAMES set NAME = 'ZZ' where NAME = 'BB';
> count 1
delete from NAMES where NAME = 'AA';
> count 1
insert into NAMES (RNO, NAME) values (4, 'AB');
> error S1000 413 Index maintenance failed during Insert
select RNO, NAME from NAMES;
> row 5 | AB
> row 3 | CC
> row 9 | ZZ

-- GRP records: KEY, OCC (occurrences in use), Q three times, KIND. Three tables over them.
insert into bb_logfile values ('GRP', 'grpdata', 'L', 0, 16, 20);
insert into bb_logfile values ('GRPKEY', 'grpix', 'L', 0, 512, 0);
-- GRPA: Q is an array group of three; each occurrence in use is a row, OCC its number.
insert into bb_table values ('GRPA', 'GRP', 4, 1, '', '');
insert into bb_field values ('GRPA', 'KEY', 'A', 4, 1, 0);
insert into bb_field values ('GRPA', 'OCC', 'I', 2, 5, 0);
insert into bb_field values ('GRPA', 'Q', 'U', 2, 7, 0);
insert into bb_field values ('GRPA', 'KIND', 'A', 1, 13, 0);
insert into bb_index (tabname, indname, indtype, fld1) values ('GRPA', 'GRPKEY', 'U', 'KEY');
insert into bb_group values ('GRPA', 'Q', 1, 3, 'OCC');
create table definition GRPA (KEY char (4), OCC smallint, Q integer, KIND char (1));
create index definition GRPA_GRPKEY on GRPA (KEY);
insert into kprsources (tabname, source) values ('GRPA', 'DIZUD');
-- GRPS: the records whose KIND is X (a selector).
insert into bb_table values ('GRPS', 'GRP', 4, 1, '', '');
insert into bb_field values ('GRPS', 'KEY', 'A', 4, 1, 0);
insert into bb_field values ('GRPS', 'OCC', 'I', 2, 5, 0);
insert into bb_field values ('GRPS', 'Q', 'U', 2, 7, 0);
insert into bb_field values ('GRPS', 'KIND', 'A', 1, 13, 0);
insert into bb_index (tabname, indname, indtype, fld1) values ('GRPS', 'GRPKEY', 'U', 'KEY');
insert into bb_selector values ('GRPS', 'KIND', 'X');
create table definition GRPS (KEY char (4), OCC smallint, Q integer, KIND char (1));
create unique index definition GRPS_GRPKEY on GRPS (KEY);
insert into kprsources (tabname, source) values ('GRPS', 'DIZUD');
-- GRPT: the records whose KIND is Y (a record-type expression).
insert into bb_table values ('GRPT', 'GRP', 4, 1, '', 'KIND = ''Y''');
insert into bb_field values ('GRPT', 'KEY', 'A', 4, 1, 0);
insert into bb_field values ('GRPT', 'OCC', 'I', 2, 5, 0);
insert into bb_field values ('GRPT', 'Q', 'U', 2, 7, 0);
insert into bb_field values ('GRPT', 'KIND', 'A', 1, 13, 0);
insert into bb_index (tabname, indname, indtype, fld1) values ('GRPT', 'GRPKEY', 'U', 'KEY');
create table definition GRPT (KEY char (4), OCC smallint, Q integer, KIND char (1));
create unique index definition GRPT_GRPKEY on GRPT (KEY);
insert into kprsources (tabname, source) values ('GRPT', 'DIZUD');

-- A record with no occurrence in use (CC) still shows its first.
select KEY, OCC, Q from GRPA;
> row AA | 1 | 1
> row AA | 2 | 2
> row BB | 1 | 4
> row BB | 2 | 5
> row BB | 3 | 6
> row CC | 1 | 7
> row DD | 1 | 10
select KEY, OCC, Q from GRPA where KEY >= 'BB' and KEY < 'DD';
> row BB | 1 | 4
> row BB | 2 | 5
> row BB | 3 | 6
> row CC | 1 | 7
select KEY, Q from GRPA where KEY = 'AA' and OCC = 2;
> row AA | 2
select KEY, Q from GRPS;
> row AA | 1
> row CC | 7
select KEY from GRPS where KEY > 'AA';
> row CC
select KEY, Q from GRPT;
> row BB | 4
> row DD | 10
select KEY from GRPT where KEY >= 'BB' and KEY < 'DD';
> row BB

-- An occurrence changes in its own place in the record.
update GRPA set Q = 50 where KEY = 'BB' and OCC = 2;
> count 1
select KEY, OCC, Q from GRPA where KEY = 'BB';
> row BB | 1 | 4
> row BB | 2 | 50
> row BB | 3 | 6
update GRPS set Q = 70 where KEY = 'CC';
> count 1
update GRPT set OCC = 2 where KEY = 'DD';
> count 1
select KEY, OCC, Q from GRPA where KEY >= 'CC';
> row CC | 1 | 70
> row DD | 1 | 10
> row DD | 2 | 11
-- A new row of a record-type table must be of its type.
insert into GRPT (KEY, OCC, Q, KIND) values ('EE', 1, 1, 'X');
> error S1000 308 record-type expression
insert into GRPT (KEY, OCC, Q, KIND) values ('EE', 1, 13, 'Y');
select KEY, Q from GRPT;
> row BB | 4
> row DD | 10
> row EE | 13
delete from GRPS where KEY = 'AA';
> count 1
select KEY from GRPT where KEY > 'A';
> row BB
> row DD
> row EE
select KEY, OCC from GRPA where OCC = 1;
> row BB | 1
> row CC | 1
> row DD | 1
> row EE | 1
