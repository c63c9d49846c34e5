-- Change capture: with BBSWL on and the plug-in the server INI names, an INSERT and then an
-- UPDATE of a BB table reach the plug-in as one insert, then one update, of the record written.
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=NONE
-- ini: BBSWL=Y
-- global ini: SWL_LIBRARY=@SWL_PLUGIN@
.include bb_cust.inc

insert into CUST (NAME, CITY, AMT) values ('AA', 'OSLO', 1);
> count 1
update CUST set AMT = 2 where NAME = 'AA';
> count 1
select NAME, AMT from CUST;
> row AA | 2
.file plugin.log
> text send 2 CUST 1 16 0
> text send 8 CUST 1 16 0
