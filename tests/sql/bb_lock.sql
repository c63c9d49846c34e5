-- A runtime job's locks on a BB table under the ZMR lock manager (the story in bb_lock.inc):
-- the runtime's lock tables are on the manager's own keys, where the session finds them.
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=ZMR
-- ini: LockTimeout=1
.runtime
.include bb_cust.inc
.include bb_lock.inc
