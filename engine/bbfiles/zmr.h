// zmr.h - the runtime's map server, which maps records to extended records for tables with
// fields beyond the data record. A System V message queue carries the messages (type 1 on
// sending): register {0, 1}; map {client id (16-bit big-endian), 'I' or 'O', SQL table name
// (30 bytes, zero-padded), record}; release {0, 2, 0, client id}. Replies come on the client's
// own type. Every wait is bounded, so a dead server fails a statement instead of hanging it.
#pragma once

#include "engine/bbfiles/bb.h"

constexpr int ZMR_MAGIC = 7777;            // first word of the map-server file
constexpr int ZMR_REGISTER_WAIT_MS = 5000;
constexpr int ZMR_REPLY_WAIT_MS = 30000;
constexpr int ZMR_HEADER = 33;             // client id, operation, table name

// Registers with the map server named by the file at path (two native 32-bit words: 7777 and
// the queue key): sets map_queue (-1 no file, 0 not reachable within the bound, else the
// queue), map_client and map_key.
void ZMR_Register(BB_CONN* conn, const char* path);
void ZMR_Release(BB_CONN* conn);           // sends "release" when registered
// Passes the record through the map server ('I' after a read, 'O' before a write): -1 when no
// map server is configured, else 0. Failures raise a table error on the table.
int ZMR_Map(BBF* bbf, char op);
