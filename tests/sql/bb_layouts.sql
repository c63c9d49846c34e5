-- BB tables whose rows are not plain records, over hand-made runtime files (bb_layouts.inc):
-- an index-only table, an array group, a selector and a
-- record-type expression; reads in physical and index order, and the changes. The catalog
-- entries are those UpdateDictionary makes (bb_cust.inc says how they are named and ordered).
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=NONE
.include bb_layouts.inc

-- NAMES: the keys of namix are its rows; each key carries the record number RNO shows.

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
-- The record number a key carries cannot change: the update is refused, not dropped unseen.
update NAMES set RNO = 4 where NAME = 'AB';
> error S1000 410 the record number of a row cannot change
delete from NAMES where NAME = 'AA';
> count 1
insert into NAMES (RNO, NAME) values (4, 'AB');
> error S1000 413 Index maintenance failed during Insert
select RNO, NAME from NAMES;
> row 5 | AB
> row 3 | CC
> row 9 | ZZ

-- GRP records: KEY, OCC (occurrences in use), Q three times, KIND. Three tables over them.
-- GRPA: Q is an array group of three; each occurrence in use is a row, OCC its number.
-- GRPS: the records whose KIND is X (a selector).
-- GRPT: the records whose KIND is Y (a record-type expression).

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
-- A row of the group is one occurrence: deleting it would take its record's other occurrences
-- too, so it is refused and nothing changes.
delete from GRPA where KEY = 'BB' and OCC = 2;
> error S1000 412 a row of an array group is part of a record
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
