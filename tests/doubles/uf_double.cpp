// Test double: a program without user exits.
#include "head/uf_iface.h"

__attribute__((weak)) const UsrFnc* LinkUsrFncs() { return nullptr; }
