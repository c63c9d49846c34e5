// sds_doubles.h - what the block store's test doubles recorded.
#pragma once
#include <string>
#include <vector>

std::vector<std::string>& sds_boot_statements();   // statements given to CATKER_AmendBootInfo
