// exec_ddl_doubles.h - what the doubles of the DDL, GRANT/REVOKE and profiler services record.
#pragma once
#include <string>
#include <vector>

std::vector<std::string>& exec_ddl_calls();   // "NAME(argument)" per call; tests clear it
