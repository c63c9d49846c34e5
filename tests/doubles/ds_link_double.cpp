// Test double of the program's link unit: a test program links no external drivers, so the
// registry's LinkExternalDataSources adds nothing after the built-in ones.
#include "engine/datasource/ds.h"

__attribute__((weak)) void LinkDataSources(CON*) {}
