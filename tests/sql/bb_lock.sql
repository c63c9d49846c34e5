-- A runtime job's record lock on a BB table: UPDATE and SELECT ... FOR UPDATE give up with "Lock
-- Time Out" after LockTimeout and change nothing, a plain SELECT still reads the row, and once
-- the job lets go the UPDATE goes through. The runtime's lock tables are on the ZMR manager's
-- own keys, where the session finds them.
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=ZMR
-- ini: LockTimeout=1
.runtime
.include bb_cust.inc

insert into CUST (NAME, CITY, AMT) values ('BB', 'ROME', 5);
insert into CUST (NAME, CITY, AMT) values ('AA', 'OSLO', -7);

-- Record 1 (BB) is bytes 16-31 of custdata, locked under its logical file's name.
.lock CUST 16 31
update CUST set AMT = 1 where NAME = 'BB';
> error S1000 Lock Time Out
select NAME from CUST where NAME = 'BB' for update;
> error S1000 Lock Time Out
select NAME, AMT from CUST order by NAME;
> row AA | -7
> row BB | 5
-- Another record is not held.
update CUST set AMT = -8 where NAME = 'AA';
> count 1

.unlock
update CUST set AMT = 1 where NAME = 'BB';
> count 1
select NAME, AMT from CUST order by NAME;
> row AA | -8
> row BB | 1
