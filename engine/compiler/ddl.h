// ddl.h - execution of CREATE, ALTER and DROP: where each object lives and in which order its
// catalog rows and storage are made, and the read-only check of prepare. The
// operations themselves are declared in head/ddl_iface.h, where the executor finds them.
#pragma once

struct STMT;

// 1 when the statement may run on a read-only connection although it is no SELECT: a CREATE
// TEMP TABLE, or a CREATE INDEX on a CREATE TEMP table of the connection (both touch only the
// connection's temporary store); else 0.
int ok_for_read_only(STMT* stmt);
