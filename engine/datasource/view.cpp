#include "head/view_iface.h"
QRY* ViewOuterQuery(void*) { return nullptr; }
