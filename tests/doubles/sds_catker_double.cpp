// Test double of the catalog's kernel-definition service that the block store's bootstrap read
// calls: it records every statement handed over.
#include "head/catker_iface.h"

#include <string>
#include <vector>

std::vector<std::string>& sds_boot_statements() {
    static std::vector<std::string> v;
    return v;
}

__attribute__((weak)) void CATKER_AmendBootInfo(CON*, const char* statement) {
    sds_boot_statements().push_back(statement != nullptr ? statement : "");
}
