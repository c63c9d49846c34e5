// getinfo.h - SQLGetInfo: the connection's answers to the ODBC 2 information types 0-114 and the
// private types through which clients reach engine services ODBC has no call for (the
// administrative escape commands, the engine's revision for the client's revision check, the
// connection's disabled and enabled function lists). The network server calls it for every
// GETINFO request. Answers are byte-exact: clients compare them as they come.
#pragma once
#include <cstdint>

// Private information types, above the ODBC range.
enum PrivateInfoType : uint16_t {
    INFO_ESCAPE = 1001,          // runs the escape command in the buffer, answers its reply there
    INFO_ONE = 1002,             // the single byte "1", no NUL
    INFO_ENGINE_REVISION = 1003, // engine_revno()
    INFO_DISABLED_API = 1004,    // the DisableAPI list
    INFO_ENABLED_API = 1006,     // the EnableAPI list
    INFO_65000 = 65000,          // 16-bit 2
    INFO_65002 = 65002,          // 32-bit 9
    INFO_65003 = 65003,          // 32-bit 9
};

// Entry frame on the connection: -2 for a bad handle; 0 with length 0 when no buffer is given,
// whatever the type; -1 with S1C00 (types 3, 4, 5, 76) or S1096 (anything else unknown), or 0
// with length 0 and a log line under SetOptionWarn; for type 1001 the escape command's result.
// The length is written whenever its pointer is given.
int16_t SQLGetInfo(int32_t hdbc, uint16_t type, void* buffer, int16_t size, int16_t* length);
