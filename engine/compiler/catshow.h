// catshow.h - a catalog look-up's answer in one line, for this directory's catalog tests (not
// part of the library): the entry's driver, type, sizes, columns, indexes, alternative orders,
// view and external source, or the number a failed look-up answered.
#pragma once
#include <cstdint>
#include <string>

#include "engine/compiler/cat.h"
#include "engine/compiler/catacc.h"
#include "engine/datasource/ds.h"

// What a look-up answered, in one line.
inline std::string Describe(CON* con, CAT_TABLE* t) {
    if (!CAT_IsEntry(t)) return "answer " + std::to_string(reinterpret_cast<uintptr_t>(t));
    std::string s = std::string(CAT_TableName(t)) + " " + (DS_Name(con, CAT_TableType(t)) ? DS_Name(con, CAT_TableType(t)) : "?") +
                    " type " + t->type + " rows " + std::to_string(CAT_NumRows(t)) + " size " +
                    std::to_string(CAT_EstimatedRowSize(t)) + " real " + std::to_string(CAT_NumRealColumns(t)) + " |";
    for (int i = 0; i < CAT_NumColumns(t); ++i) {
        CAT_COLUMN* c = CAT_ColumnByNumber(t, i);
        s += " " + std::string(CAT_ColumnName(c)) + ":" + std::to_string(CAT_ColumnNumber(c)) + ":" +
             std::to_string(CAT_ColumnSQLType(c)) + ":" + std::to_string(CAT_ColumnPrecision(c)) +
             (CAT_ColumnHidden(c) ? "h" : "") + (CAT_ColumnNullable(c) ? "" : "n") + (CAT_ColumnUpdatable(c) ? "" : "r");
    }
    s += " |";
    for (int i = 0; i < CAT_NumIndex(t); ++i) {
        CAT_INDEX* ind = CAT_Index(t, i);
        s += " " + std::string(ind->name) + (CAT_IndUnique(ind) ? "u" : "") + "(";
        for (int k = 0; k < CAT_IndNumPart(ind); ++k)
            s += (k ? "," : "") + std::to_string(CAT_IndPartColno(ind, k)) + (CAT_IndPartDesc(ind, k) ? "d" : "") +
                 (CAT_IndPartValues(ind, k) ? "=" + std::to_string(CAT_IndPartValues(ind, k)) : "");
        s += ")";
    }
    for (int a = 0; a < CAT_NumAlts(t); ++a) {
        CAT_ALTINDEX* alt = CAT_AltIndex(t, a);
        s += " alt" + std::to_string(CAT_AltOrig(alt)) + (CAT_AltUnique(alt) ? "u" : "") + "(";
        for (int k = 0; k < CAT_AltNumPart(alt); ++k)
            s += (k ? "," : "") + std::to_string(CAT_AltPartColNo(alt, k)) + "=" + std::to_string(CAT_AltPartValues(alt, k));
        s += ")";
    }
    if (CAT_View(t)) s += std::string(" view") + (CAT_View(t)->check ? " check" : "") + " [" + CAT_View(t)->text + "]";
    if (CAT_External(t)) s += std::string(" ext ") + CAT_External(t)->qualifier + "." + CAT_External(t)->owner;
    return s;
}

