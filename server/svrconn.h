// svrconn.h - the connect handshake of a session and the connection-level requests.
// HELLO (u16 1001, u16 frame size, whatever follows skipped) checks that both ends use the
// session's frame size; CONNECT (u16 7, then Str fields: data source, user, password, option
// letters, directive or GRANT/REVOKE user, ..., connection string; fields after the fourth may
// be absent) logs the engine connection in. The reply carries the connection handle, the
// return code, the error record for -1 and 1, then u16 300 and u32 0.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Msg;
struct SvrSession;

constexpr int16_t kSvrProtocolLevel = 300;

// The CONNECT request's fields, each cut to its kept size.
struct SvrConnectFields {
    std::string dsn, uid, pwd, options, directive, gr_uid, gr_pwd, substitutions, application, constr;
    // Where the secrets lie in the receive buffer (offset, length): the password, the
    // GRANT/REVOKE password and the PWD values of the connection string. Valid when
    // spans_valid: the whole message came in the frame still buffered.
    std::vector<std::pair<size_t, size_t>> secrets;
    bool spans_valid = false;
};

// Reads CONNECT's fields after its id; fields missing at the message's end are empty.
SvrConnectFields SvrReadConnect(Msg* msg);

// Pass-through test of a connection string: with both a "dsn=" and an "rdsn=" item (the last
// of each, case-blind) the "dsn=" item and its ";" go and "rdsn=" becomes "dsn="; true then.
bool SvrPassThroughString(std::string* constr);

// The handshake, run before the request loop; ends the session when the connect fails.
void SvrConnect(SvrSession* s);

int16_t SvrDisconnect(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrSetConnectOption(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrGetConnectOption(SvrSession* s, uint16_t id, int32_t handle);
// TRANSACT (23): u16 completion type, 0 commit, 1 rollback.
int16_t SvrTransact(SvrSession* s, uint16_t id, int32_t handle);
