// runtime.h - the script runner's stand-in business-language runtime: the ".runtime", ".lock"
// and ".unlock" lines of a script (sqlrun.h). Its lock objects stand where the lock managers
// look for the runtime's, so an SQL session in this process or in a server meets them; its
// programs are processes of their own that never use the SQL engine or the BB driver.
//   .runtime                 the runtime's lock tables on the ZMR lock manager's own keys
//   .runtime kvt             a KVT lock server where its clients look for one: the check file
//                            /kvt/rev3check.m, keys from 32000, queue 123 (one of the two a run)
//   .lock NAME FIRST LAST    a runtime job holds a record lock on bytes FIRST-LAST under the lock
//                            name NAME (under KVT the job is a process with a client slot of its
//                            own); ".unlock": the job lets every lock go (under KVT it ends, and
//                            the server drops its records as it does for a client gone)
//   .runtime locks           the record locks that others than the job hold, the SQL sessions':
//                            a row "NAME | FIRST | LAST" each, in table order
//   .runtime file NAME DATAFILE RECLEN FIELD...
//                            a runtime program's layout of a plain record file (record 0 the
//                            control record) of the data directory; each FIELD a kind letter and
//                            the bytes it takes: A1-4 text (up to its first NUL), I9-10 signed
//                            big-endian binary integer, X11-16 the bytes in hex
//   .runtime read NAME INDEXFILE KEY
//                            a runtime program, forked from the runner, looks KEY up in
//                            INDEXFILE (its block 0 at byte 0) through the keyed-file layer and
//                            reads every record of file NAME under that key: a row
//                            "RECNO | FIELD | ..." each, in key order, for the "> row" lines.
//                            KEY is a word or "..." with \", \\ and \xNN inside, NUL bytes added
//                            up to the index's key length as the key routine adds them. A key
//                            that leads to a record reading as deleted, or to one that cannot be
//                            read, is a failure.
#pragma once
#include <string>

#include "tests/sql/sqlrun.h"

// One line, without its "."; data_dir holds the files that ".runtime read" reads. "end", after
// the script's last disconnect, removes whatever the runtime made and answers what the
// sessions left in the lock manager's tables (locks, job or client slots, open-file entries),
// which is a difference of the script.
SqlRuntimeAnswer SqlRuntimeLine(const std::string& data_dir, const std::string& line);

