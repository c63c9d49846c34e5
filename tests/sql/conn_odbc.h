// conn_odbc.h - the script runner's connection over the wire: the unixODBC driver manager,
// libqnodbc and a running orvexsd, as an application reaches the server.
#pragma once
#include <memory>

#include "tests/sql/sqlrun.h"

std::unique_ptr<SqlConn> SqlOdbcConn();
