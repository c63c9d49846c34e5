// sds_doubles.h - what the block store's and the dictionary driver's catalog doubles record,
// and the kernel table definitions they answer with.
#pragma once
#include <string>
#include <vector>

struct SdsKernelIndex {
    std::vector<int> parts;           // column numbers from 1 (0: ROWID)
};
struct SdsKernelTable {
    std::string name;
    std::vector<SdsKernelIndex> indexes;
};
struct SdsCatalogDouble {
    std::vector<SdsKernelTable> tables;   // CATKER_NumKernelTables / CATKER_KernelTableN
    std::vector<std::string> calls;       // "CATKER_SetKernelDefaults", "CAT_Initialise 0" ...
};

std::vector<std::string>& sds_boot_statements();   // statements given to CATKER_AmendBootInfo
SdsCatalogDouble& sds_catalog();
