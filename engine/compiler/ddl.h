// ddl.h - execution of CREATE, ALTER and DROP: where each object lives and in which order its
// catalog rows and storage are made, and the read-only check of prepare. The operations are
// declared in head/ddl_iface.h, where the executor finds them:
//   CreateTable   TEMP: the connection's temporary store only. Else S0001 for an existing name
//                 (skipped while the dictionary store makes its own tables), the catalog rows,
//                 then the storage (none for DEFINITION): S0000 when it cannot be made.
//   CreateIndex   S0002 for a missing table or external source, S0011 for an existing name or an
//                 index over the same columns, S0022 for a missing column; a TEMP table's index
//                 in the temporary store; else the catalog rows and the key partition, which
//                 takes the rows already stored (a unique index over equal keys: S0000).
//   CreateView, AlterTable, DropTable, DropIndex, DropView: the catalog rows (and storage).
//   AlterTable    under GRANT/REVOKE security another user's table needs the dba (259).
// Catalog rows and storage of the dictionary store change in one write transaction of the store:
// a failure leaves the dictionary as it was. An external source's statement cannot be undone:
// its catalog rows are committed first. Every operation drops the cached entries of its name.
#pragma once

struct STMT;

// 1 when the statement may run on a read-only connection although it is no SELECT: a CREATE
// TEMP TABLE, or a CREATE INDEX on a CREATE TEMP table of the connection (both touch only the
// connection's temporary store); else 0.
int ok_for_read_only(STMT* stmt);
