// rset_double.h - the dictionary the prepare/execute doubles (api_exec_doubles.h) serve to the
// internal result sets. With one installed, the doubles run the simple statements the catalog
// prepares on its tables: "select * | columns | max(c) alias | count(*) [[as] alias]
// from t [where c=? | c='text' | c like ? | c is null | c=(select max(c) m from t where ...) and ...] [order by c, ...]"
// "update t set c=?[, d=? ...] | c=c+1 | c=c-1 where ...", "delete from t where ..." and "insert into t [(c, ...)] values (? | 'text', ...)" on one
// of its tables (a table name may be quoted: 'GEN$$_TABLE'); where-conditions may compare {fn ucase (c)}=?; a select the dictionary cannot answer
// fails to prepare; any other text runs as a statement without rows. Values
// are texts or SQL nulls; = compares numbers as numbers and texts with trailing blanks not counting.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

using RsetValue = std::optional<std::string>;

struct RsetDoubleTable {
    std::string name;                          // compared case-blind
    std::vector<std::string> columns;
    std::vector<std::vector<RsetValue>> rows;
    std::vector<std::string> unique;           // an insert repeating these columns' values fails
    std::vector<int16_t> types;                // SQL type of each column; empty: all CHAR(254)
};

struct RsetDoubleDb {
    std::vector<RsetDoubleTable> tables;
    std::set<std::string> failing;             // tables whose reads fail (upper case)
    std::vector<std::string> reads;            // table of every select opened or executed (upper case)
    int open_cursors = 0;                      // selects opened and not closed yet
    RsetDoubleTable* Find(const std::string& name);
};

RsetDoubleDb*& rset_double_db();               // NULL: token sets
