// conn_engine.h - the script runner's in-process connection (the engine's call interface).
#pragma once
#include <memory>

#include "tests/sql/sqlrun.h"

std::unique_ptr<SqlConn> SqlEngineConn();
