// Test doubles of the catalog services that the block store and the dictionary driver call: the
// bootstrap statements handed over are recorded, and the kernel table definitions are a list the
// test sets (sds_doubles.h), seen through the catalog's accessors.
#include "head/cat_iface.h"
#include "head/catker_iface.h"
#include "tests/doubles/sds_doubles.h"

std::vector<std::string>& sds_boot_statements() {
    static std::vector<std::string> v;
    return v;
}
SdsCatalogDouble& sds_catalog() {
    static SdsCatalogDouble d;
    return d;
}

namespace {
SdsKernelTable* table_of(CAT_TABLE* t) { return reinterpret_cast<SdsKernelTable*>(t); }
SdsKernelIndex* index_of(CAT_INDEX* i) { return reinterpret_cast<SdsKernelIndex*>(i); }
}  // namespace

__attribute__((weak)) void CATKER_AmendBootInfo(CON*, const char* statement) {
    sds_boot_statements().push_back(statement != nullptr ? statement : "");
}
__attribute__((weak)) void CATKER_SetKernelDefaults(CON*) { sds_catalog().calls.push_back("CATKER_SetKernelDefaults"); }
__attribute__((weak)) int32_t CATKER_NumKernelTables(CON*) { return int32_t(sds_catalog().tables.size()); }
__attribute__((weak)) CAT_TABLE* CATKER_KernelTableN(CON*, int32_t n) {
    return reinterpret_cast<CAT_TABLE*>(&sds_catalog().tables.at(size_t(n)));
}
__attribute__((weak)) void CAT_Initialise(CON*, int prepare) {
    sds_catalog().calls.push_back(prepare ? "CAT_Initialise 1" : "CAT_Initialise 0");
}
__attribute__((weak)) const char* CAT_TableName(CAT_TABLE* t) { return table_of(t)->name.c_str(); }
__attribute__((weak)) int CAT_NumIndex(CAT_TABLE* t) { return int(table_of(t)->indexes.size()); }
__attribute__((weak)) CAT_INDEX* CAT_Index(CAT_TABLE* t, int i) {
    return reinterpret_cast<CAT_INDEX*>(&table_of(t)->indexes.at(size_t(i)));
}
__attribute__((weak)) int CAT_IndNumPart(CAT_INDEX* i) { return int(index_of(i)->parts.size()); }
__attribute__((weak)) int CAT_IndPartColno(CAT_INDEX* i, int j) { return index_of(i)->parts.at(size_t(j)); }
