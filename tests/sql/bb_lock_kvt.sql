-- A runtime job's locks on a BB table under the KVT lock server (the story in bb_lock.inc): the
-- stand-in server stands where the KVT client looks for one (/kvt, its keys and queue), so a
-- session of the server finds it as one in this process does; the job is a client process of
-- its own, and it ends to let its locks go.
-- ini: BBDirectories=/nonexistent/bb
-- ini: BBLOCKTYPE=KVT
-- ini: LockTimeout=1
.runtime kvt
.include bb_cust.inc
.include bb_lock.inc
