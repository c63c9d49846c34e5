// dict.h - table definitions and dictionary commands of the interactive client: "info"
// rebuilds a table's or view's CREATE text and its CREATE INDEX texts from the dictionary
// tables (name parts reach the lookup as parameters, the type words are CREATE TABLE's, so the
// text runs again); "-u" asks the server to update dictionary entries; "-t" lists the
// data-source types the dictionary holds.
#pragma once
#include <string>
#include <vector>

#include "driver/clisess.h"

namespace qncli {

// 0, or 1 on an SQL error. table is "name" or "qualifier.owner.name", or empty (then asked).
int show_info(CliSession* s, const std::string& table);
// 0, or 1 when the user is not the administrator, the update was declined or a table failed.
int do_update_dict(CliSession* s, const std::vector<std::string>& tables);
void prepare_dict_type(CliSession* s);
void show_dict_type(CliSession* s);

// The CREATE TABLE word of a column type, with its length part.
std::string ColumnTypeText(int type, long length, int scale);

}  // namespace qncli
