-- Dates as BB keys across a century. Keys compare as unsigned bytes: a DDMMYYYY (E) or
-- MMDDYYY (H) date does not sort as its value, so its index serves equality only and a range
-- on it is tested on each row (the catalog column's flag, which UpdateDictionary sets for
-- them); a YYYYMMDD (D) date sorts as its value and its index serves ranges too. Each
-- predicate must give the same rows on all three.
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=NONE
.include bb_dates.inc

insert into DAYS values ('A', {d '1999-12-30'}, {d '1999-12-30'}, {d '1999-12-30'});
insert into DAYS values ('B', {d '1999-12-31'}, {d '1999-12-31'}, {d '1999-12-31'});
insert into DAYS values ('C', {d '2000-01-01'}, {d '2000-01-01'}, {d '2000-01-01'});
insert into DAYS values ('D', {d '2000-01-02'}, {d '2000-01-02'}, {d '2000-01-02'});
insert into DAYS values ('E', {d '2000-12-31'}, {d '2000-12-31'}, {d '2000-12-31'});
select NAME, DMY, MDY, YMD from DAYS;
> row A | 1999-12-30 | 1999-12-30 | 1999-12-30
> row B | 1999-12-31 | 1999-12-31 | 1999-12-31
> row C | 2000-01-01 | 2000-01-01 | 2000-01-01
> row D | 2000-01-02 | 2000-01-02 | 2000-01-02
> row E | 2000-12-31 | 2000-12-31 | 2000-12-31

select NAME from DAYS where DMY > {d '1999-12-31'};
> sorted
> row C
> row D
> row E
select NAME from DAYS where DMY < {d '2000-01-01'};
> sorted
> row A
> row B
select NAME from DAYS where DMY between {d '1999-12-31'} and {d '2000-01-01'};
> sorted
> row B
> row C
select NAME from DAYS where DMY >= {d '2000-01-02'} and DMY <= {d '2000-12-31'};
> sorted
> row D
> row E
select NAME from DAYS where DMY = {d '2000-01-01'};
> row C
select NAME from DAYS where DMY in ({d '1999-12-30'}, {d '2000-12-31'});
> sorted
> row A
> row E

select NAME from DAYS where MDY > {d '1999-12-31'};
> sorted
> row C
> row D
> row E
select NAME from DAYS where MDY < {d '2000-01-01'};
> sorted
> row A
> row B
select NAME from DAYS where MDY between {d '1999-12-31'} and {d '2000-01-01'};
> sorted
> row B
> row C
select NAME from DAYS where MDY >= {d '2000-01-02'} and MDY <= {d '2000-12-31'};
> sorted
> row D
> row E
select NAME from DAYS where MDY = {d '2000-01-01'};
> row C
select NAME from DAYS where MDY in ({d '1999-12-30'}, {d '2000-12-31'});
> sorted
> row A
> row E

select NAME from DAYS where YMD > {d '1999-12-31'};
> sorted
> row C
> row D
> row E
select NAME from DAYS where YMD < {d '2000-01-01'};
> sorted
> row A
> row B
select NAME from DAYS where YMD between {d '1999-12-31'} and {d '2000-01-01'};
> sorted
> row B
> row C
select NAME from DAYS where YMD >= {d '2000-01-02'} and YMD <= {d '2000-12-31'};
> sorted
> row D
> row E
select NAME from DAYS where YMD = {d '2000-01-01'};
> row C
select NAME from DAYS where YMD in ({d '1999-12-30'}, {d '2000-12-31'});
> sorted
> row A
> row E

-- How they are read: an equality through any date's index; a range through the YYYYMMDD one
-- only, the others test it on each row.
select NAME from DAYS where DMY = {d '1999-12-31'};
> row B
.escape ShowQueryPlan
> reply DAYS INDEXED
> reply Index No. 0
select NAME from DAYS where MDY = {d '1999-12-31'};
> row B
.escape ShowQueryPlan
> reply DAYS INDEXED
> reply Index No. 1
select NAME from DAYS where MDY >= {d '2000-12-31'};
> row E
.escape ShowQueryPlan
> reply DAYS SEQUENTIAL
select NAME from DAYS where YMD >= {d '2000-12-31'};
> row E
.escape ShowQueryPlan
> reply DAYS INDEXED
> reply Index No. 2

-- In date order by any of them.
select NAME from DAYS order by DMY;
> row A
> row B
> row C
> row D
> row E
select NAME from DAYS where MDY <= {d '2000-01-01'} order by MDY desc;
> row C
> row B
> row A
select NAME from DAYS where YMD > {d '1999-12-30'} order by YMD;
> row B
> row C
> row D
> row E

-- Changes keep each index in step with its dates.
update DAYS set DMY = {d '2000-01-03'}, MDY = {d '2000-01-03'}, YMD = {d '2000-01-03'} where NAME = 'A';
> count 1
delete from DAYS where DMY = {d '2000-01-01'};
> count 1
select NAME from DAYS where DMY > {d '2000-01-01'} and MDY < {d '2000-12-31'} and YMD >= {d '2000-01-02'};
> sorted
> row A
> row D
select NAME from DAYS where MDY = {d '2000-01-03'};
> row A
select NAME from DAYS where DMY = {d '1999-12-30'};
