// catsys.cpp - definitions and seed rows of the other system tables, and the creation steps.
#include "engine/compiler/catsys.h"

#include <cstring>

#include "engine/api/con.h"
#include "engine/api/rset.h"
#include "head/trap.h"

namespace {

// ---- mode 2 -------------------------------------------------------------------------------------

const char* const kViewsIdx[] = {"create unique index viewix on kprviews (tabid, seqno)"};
// Not unique, unlike the kprviews index: tname is the whole key, and one table name may own
// several rows here. The same holds for the odbc_statistics index below.
const char* const kSpecialIdx[] = {"create index odbccol on odbc_special_colum (tname)"};
const char* const kStatisticsIdx[] = {"create index odbcstat on odbc_statistics (tname)"};

// An entry is the create text, the number of follow-up statements and a pointer to them, or 0 and
// nullptr when there are none. That number must match the length of the array it goes with.
// odbc_types has eleven columns, and type_insert fills them by position, so a column added,
// dropped or moved here needs the same change there.
const CAT_TABDEF kSysTabDef1[kCatSysTabDef1] = {
    {"create table kprviews (tabid smallint, seqno smallint, viewtext char(64))", 1, kViewsIdx},
    {"create table kprtabauth (grantor char(15), grantee char(15), tabid smallint, tabauth char(7))", 0, nullptr},
    {"create table kprcolauth (grantor char(15), grantee char(15), tabid smallint, colno smallint,\tcolauth char(2))",
     0, nullptr},
    {"create table odbc_special_colum (tname char(32), cname char(30))", 1, kSpecialIdx},
    {"create table odbc_types (type_name char(20), data_type smallint, precsn integer, lit_prefix char(4),\t"
     "lit_suffix char(4), create_param char(20), nullable smallint, case_sensitive smallint,\t"
     "searchable smallint, unsigned_attr smallint, money smallint)",
     0, nullptr},
    {"create table odbc_statistics (tname char(32), non_unique smallint, ind_name char(40), type smallint,\t"
     "seq_in_ind smallint, col_name char(30), collation char(1), cardinality integer, pages integer,\t"
     "non_primary smallint)",
     1, kStatisticsIdx},
};

// ---- mode 1 -------------------------------------------------------------------------------------

const CAT_TABDEF kSysTabDef2[kCatSysTabDef2] = {
    {"create table PXF_PATHNAMES (pathname char(254), pathid smallint)", 0, nullptr},
    {"create table dictionary_revisio (rev_number smallint)", 0, nullptr},
};

// ---- mode 0 -------------------------------------------------------------------------------------

std::string parts(const char* type) {
    // Yields "part1 smallint, part2 smallint, ..., part64 smallint" for type "smallint". The comma
    // goes before all items but the first, so the list ends bare and the caller adds the closing
    // parenthesis.
    std::string s;
    for (int k = 1; k <= 64; ++k) s += std::string(k > 1 ? ", " : "") + "part" + std::to_string(k) + " " + type;
    return s;
}

// A text value as an SQL literal: in double quotes when it holds a single quote.
std::string literal(const char* v) {
    // A null pointer becomes the keyword null, while an empty string becomes the literal ''. The
    // tables below rely on this difference: a nullptr suffix is stored as null, an empty
    // nowait_word as an empty text.
    if (v == nullptr) return "null";
    // Nothing is escaped, so a value may hold one kind of quote but not both. The prefix of CHAR,
    // a lone single quote, comes out between double quotes; the openquote of PERVASIVE, a lone
    // double quote, comes out between single ones.
    if (std::strchr(v, '\'') != nullptr) return std::string("\"") + v + "\"";
    return std::string("'") + v + "'";
}

// One row of odbc_types without its last two columns, unsigned_attr and money, which type_insert
// writes as null and 0 for all types.
struct TypeRow {
    const char* name;
    int data_type, precision;
    const char *prefix, *suffix, *create_param;
    int nullable, case_sensitive, searchable;
};
// A nullptr here ends up as null in the table, through literal(). The rows are inserted in this
// order.
const TypeRow kTypes[] = {
    {"CHAR", 1, 254, "'", "'", "max len", 1, 1, 3},
    {"VARCHAR", 12, 254, "'", nullptr, "max len", 1, 1, 3},
    {"LONGVARCHAR", -1, 4096, "'", nullptr, "max len", 1, 1, 3},
    {"DECIMAL", 3, 15, nullptr, nullptr, "precision, scale", 1, 0, 2},
    {"NUMERIC", 2, 15, nullptr, nullptr, "precision, scale", 1, 0, 2},
    {"DOUBLE", 8, 15, nullptr, nullptr, nullptr, 1, 0, 2},
    {"FLOAT", 6, 15, nullptr, nullptr, "precision", 1, 0, 2},
    {"INTEGER", 4, 15, nullptr, nullptr, nullptr, 1, 0, 2},
    {"REAL", 7, 15, nullptr, nullptr, nullptr, 1, 0, 2},
    {"SMALLINT", 5, 15, nullptr, nullptr, nullptr, 1, 0, 2},
    {"DATE", 9, 10, nullptr, nullptr, nullptr, 1, 0, 2},
    {"TIMESTAMP", 11, 10, nullptr, nullptr, nullptr, 1, 0, 2},
    {"TIME", 10, 10, nullptr, nullptr, nullptr, 1, 0, 2},
    {"LONGVARBINARY", -4, 1048576, "'", nullptr, "max len", 1, 1, 3},
};

// A dialect of KPREXTTYPE, column by column.
struct ExtType {
    // The fields follow the 24 columns of KPREXTTYPE in order, in runs of 6 texts, 11 numbers, 3
    // texts, 2 numbers and 2 texts. ext_insert names no columns, so the struct, the insert and the
    // create text have to change together.
    const char *type, *description, *fnstart, *fnend, *ojstart, *ojend;
    int split_upd, upd_wco, sfu, split_sfu, parameters, trusted, outerjoins, date_literal, spacesensitive,
        use_alias, retry_lock;
    const char *nowait_word, *rowid, *lock_error_str;
    int always_nowait, otherflags;
    const char *openquote, *closequote;
};
// The first field must differ between rows, because kprtypeidx is a unique index on type and is
// created before these rows go in.
const ExtType kExtTypes[] = {
    {"ORVEX", "Standard Orvex Server", "{fn", "}", "{oj", "}", 3, 2, 1, 1, 0, 0, 19, 0, 0, 0, 0, "", "", "record locked", 0, 0, "", ""},
    {"ORVEXT", "Orvex Server with TrueSFU=Y", "{fn", "}", "{oj", "}", 3, 2, 1, 68, 0, 0, 19, 0, 0, 0, 0, "", "", "record locked", 0, 0, "", ""},
    {"SQLS7", "Microsoft SQL Server", "{fn", "}", "{oj", "}", 88, 8, 88, 88, 0, 1, 19, 0, 0, 1, 1, "(NOWAIT)", "", "", 1, 0, "[", "]"},
    {"ORUNIX", "Oracle Unix Driver using OCI", "", "", "(+)", "", 9, 8, 17, 136, 1, 1, 13, 1, 1, 0, 1, "NOWAIT", "ROWID", "ORA-00054", 0, 0, "", ""},
    {"ORACLE", "Oracle ODBC driver", "{fn", "}", "{oj", "}", 145, 144, 145, 145, 0, 1, 9, 0, 1, 0, 1, "NOWAIT", "ROWID", "ORA-00054", 0, 0, "", ""},
    {"ACCESS", "Microsoft ACCESS", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "[", "]"},
    {"EXCEL", "Microsoft EXCEL", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "[", "]"},
    {"TEXT", "Microsoft TEXT", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "[", "]"},
    {"PROGRESS", "Progress SQL", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "", ""},
    {"SYBASE ADS", "SYBASE Advantage Database Server", "{fn", "}", "{oj", "}", 88, 8, 88, 88, 0, 1, 19, 0, 0, 1, 1, "", "", "", 1, 0, "", ""},
    {"DB2", "IBM-DB2", "{fn", "}", "{oj", "}", 145, 144, 145, 145, 0, 1, 9, 0, 1, 0, 1, "NOWAIT", "ROWID", "", 0, 0, "", ""},
    {"FOXPRO", "MS Visual FOXPRO", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "", ""},
    {"SYBASE ASE", "SYBASE Adaptive Server Enterprise", "{fn", "}", "{oj", "}", 88, 8, 88, 88, 0, 1, 19, 0, 0, 1, 1, "", "", "", 1, 0, "", ""},
    {"SYBASE IQ", "SYBASE IQ", "{fn", "}", "{oj", "}", 88, 8, 88, 88, 0, 1, 19, 0, 0, 1, 1, "", "", "", 1, 0, "", ""},
    {"RDB", "Oracle ODBC driver for RDB", "{fn", "}", "{oj", "}", 145, 144, 145, 145, 0, 1, 9, 0, 1, 0, 1, "NOWAIT", "ROWID", "", 0, 0, "", ""},
    {"POSTGRES", "PostgreSQL", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "", ""},
    {"SAPDB", "SAP DB", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "", ""},
    {"MySQL", "MySQL", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "", ""},
    {"PERVASIVE", "Pervasive/SQL", "{fn", "}", "{oj", "}", 3, 3, 1, 1, 0, 1, 3, 0, 1, 0, 1, "", "", "", 0, 1, "\"", "\""},
};

// A set is a type name followed by function entries, separated by "#" and ended by an empty token,
// hence the "##". An entry is NAME alone, NAME=NEWNAME, or NAME=NEWNAME(translation);
// CAT_FunctionRows takes it apart. The nullptr ends the list for the loop in
// CAT_InsertFunctionData and must stay last.
const char* const kFunctionSets[] = {
    "ORACLE#ACOS#ASIN#ATAN#ATAN2#CONVERT#COT#DAYNAME=RTRIM(TO_CHAR(@1,'DAY'))#DEGREES=*(180.0*(@1/3.1415926535))#DIFFERENCE#IFNULL#INSERT#MONTHNAME=RTRIM(TO_CHAR(@1,'MONTH'))#NOW=SYSDATE(*)#POSITION#RADIANS=*(3.1415926535*(@1/180.0))#RAND#REPEAT#ROUND#TIMESTAMPADD#TIMESTAMPDIFF##",
    "ORUNIX#ACOS#ASIN#ATAN#ATAN2#CEILING=CEIL#CHAR=CHR#CONVERT#COT#CURDATE=TRUNC(SYSDATE)#DAYNAME=RTRIM(TO_CHAR(@1,'DAY'))#DAYOFMONTH=TO_CHAR(@1,'DD')#DAYOFWEEK=TO_CHAR(@1,'D')#DAYOFYEAR=TO_CHAR(@1,'DDD')#DEGREES=*(180.0*(@1/3.1415926535))#DIFFERENCE=ABS(SOUNDEX(@1)-SOUNDEX(@2))#HOUR=TO_CHAR(@1,'HH24')#IFNULL#INSERT#LCASE=LOWER#LEFT=SUBSTR(@1,1,@2)#LOCATE=INSTR#LOG=LN#LOG10=LOG(10,@1)#MINUTE=TO_CHAR(@1,'MI')#MONTH=TO_CHAR(@1,'MM')#MONTHNAME=RTRIM(TO_CHAR(@1,'MONTH'))#NOW=SYSDATE(*)#POSITION=INSTR#QUARTER=TO_CHAR(@1,'Q')#RADIANS=*(3.1415926535*(@1/180.0))#RAND#REPEAT#RIGHT=SUBSTR(@1,-@2,@2)#SECOND=TO_CHAR(@1,'SS')#SPACE=RPAD('',@1)#SUBSTRING=SUBSTR#TIMESTAMPADD#TIMESTAMPDIFF#TRIM=LTRIM(RTRIM(@1))#TRUNCATE=TRUNC#UCASE=UPPER#WEEK=TO_CHAR(@1,'WW')#YEAR=TO_CHAR(@1,'YYYY')##",
    "SQLS7#DIFFERENCE#POSITION=LOCATE#SOUNDEX##",
    nullptr,
};

// Builds an insert by position. The DATE row gives: insert into odbc_types values ('DATE', 9, 10,
// null, null, null, 1, 0, 2, null, 0).
std::string type_insert(const TypeRow& t) {
    return "insert into odbc_types values (" + literal(t.name) + ", " + std::to_string(t.data_type) + ", " +
           std::to_string(t.precision) + ", " + literal(t.prefix) + ", " + literal(t.suffix) + ", " +
           literal(t.create_param) + ", " + std::to_string(t.nullable) + ", " + std::to_string(t.case_sensitive) +
           ", " + std::to_string(t.searchable) + ", null, 0)";
}

std::string ext_insert(const ExtType& e) {
    std::string s = "insert into kprexttype values (";
    // The values up to otherflags bring their own trailing ", "; only the last one, closequote, is
    // followed by the parenthesis instead.
    for (const char* v : {e.type, e.description, e.fnstart, e.fnend, e.ojstart, e.ojend}) s += literal(v) + ", ";
    for (int v : {e.split_upd, e.upd_wco, e.sfu, e.split_sfu, e.parameters, e.trusted, e.outerjoins, e.date_literal,
                  e.spacesensitive, e.use_alias, e.retry_lock})
        s += std::to_string(v) + ", ";
    for (const char* v : {e.nowait_word, e.rowid, e.lock_error_str}) s += literal(v) + ", ";
    s += std::to_string(e.always_nowait) + ", " + std::to_string(e.otherflags) + ", ";
    return s + literal(e.openquote) + ", " + literal(e.closequote) + ")";
}

// Owns the texts that are put together at run time, and the definitions that point into them. def3
// and def3a hold raw pointers to the buffers of altind, stats and exttype_extra, and exttype_extra
// points into ext_inserts. A copied Texts would still point into its source, so only the single
// object in texts() is handed out.
struct Texts {
    std::string altind, stats;
    std::vector<std::string> type_inserts, ext_inserts;
    std::vector<const char*> exttype_extra;
    CAT_TABDEF def3[kCatSysTabDef3];
    CAT_TABDEF def3a[kCatSysTabDef3a];
};

// The follow-up statements of one table: the index first, then the update that sets tabtype to S
// in the table's own kprtables row. The name compared there is in the upper case of the create
// text.
const char* const kAltIndExtra[] = {"create unique index aidxtab on kpraltind (tabname,thisno);",
                                    "update kprtables set tabtype = \"S\" where tabname = \"KPRALTIND\""};
// The first index is not unique, since tables of the same name under different owners share
// tabname and indno. The second adds qualifier and owner and can therefore be unique.
const char* const kStatsExtra[] = {"create index kprstatidx on kprstats (tabname,indno);",
                                   "create unique index kprstatix2 on kprstats (qualifier,owner,tabname,indno);",
                                   "update kprtables set tabtype = \"S\" where tabname = \"KPRSTATS\""};
const char* const kExtSrcExtra[] = {"create unique index kprsrcidx on kprextsrc (qualifier,owner);",
                                    "update kprtables set tabtype = 'S' where tabname = 'KPREXTSRC'"};
// Unique on type and funcname together, so ACOS may stand under both ORACLE and ORUNIX but only
// once under either.
const char* const kExtFuncExtra[] = {"create unique index kprfuncidx on kprextfunc ( type, funcname );",
                                     "update kprtables set tabtype = 'S' where tabname = 'KPREXTFUNC'"};

// Builds the object on the first call and returns the same one afterwards. As a function-local
// static it is initialized once even if threads race to it, and the pointers taken from it stay
// good until the program's static objects are destroyed.
const Texts& texts() {
    static const Texts k = [] {
        Texts t;
        // Five leading columns and 64 part columns, 69 in all. KPRSTATS has the same shape, but
        // its parts are integer where these are smallint.
        t.altind = "create table KPRALTIND (tabname char(30), thisno integer, realidx integer, unique char(1),\t"
                   "npart smallint, " + parts("smallint") + ");";
        t.stats = "create table KPRSTATS (qualifier char(30), owner char(30), tabname char(30), indno integer,\t"
                  "npart smallint, " + parts("integer") + ");";
        for (const TypeRow& r : kTypes) t.type_inserts.push_back(type_insert(r));
        // ext_inserts has to be complete before its c_str() pointers are collected below, as a
        // later push_back could move the strings.
        for (const ExtType& e : kExtTypes) t.ext_inserts.push_back(ext_insert(e));
        t.exttype_extra = {"create unique index kprtypeidx on kprexttype ( type );",
                           "update kprtables set tabtype = 'S' where tabname = 'KPREXTTYPE'"};
        // With 19 dialects the list grows to 21 statements: index, tabtype update, then the
        // inserts.
        for (const std::string& s : t.ext_inserts) t.exttype_extra.push_back(s.c_str());
        t.def3[0] = {t.altind.c_str(), 2, kAltIndExtra};
        t.def3[1] = {t.stats.c_str(), 3, kStatsExtra};
        // The longer list starts with the same two tables as def3. The entries are copied, but the
        // texts they point to are shared.
        t.def3a[0] = t.def3[0];
        t.def3a[1] = t.def3[1];
        t.def3a[2] = {"create table KPREXTSRC (qualifier char(30), owner char(30), remotequal char(128),\t"
                      "remoteowner char(30), connstr char(254), connstr2 char(254), type char(30),\t"
                      "connfactor float, readfactor float, combine char(1));",
                      2, kExtSrcExtra};
        // The count and data() are read only now, after the last push_back, because growing the
        // vector would leave data() dangling. A new row in kExtTypes is counted without further
        // change.
        t.def3a[3] = {"create table KPREXTTYPE (type char(30), description char(254), fnstart char(10),\t"
                      "fnend char(10), ojstart char(10), ojend char(10), split_upd int, upd_wco int, sfu int,\t"
                      "split_sfu int, parameters int, trusted int, outerjoins int, date_literal int,\t"
                      "spacesensitive int, use_alias int, retry_lock int, nowait_word char(40), rowid char(40),\t"
                      "lock_error_str char(40), always_nowait int, otherflags int, openquote char(4),\t"
                      "closequote char(4));",
                      int32_t(t.exttype_extra.size()), t.exttype_extra.data()};
        // Unlike KPREXTTYPE, this table gets no rows from its follow-up statements;
        // CAT_InsertFunctionData fills it afterwards.
        t.def3a[4] = {"create table KPREXTFUNC (type char(30), funcname char(30), newfuncname char(30),\t"
                      "translation char(128));",
                      2, kExtFuncExtra};
        return t;
    }();
    return k;
}

// "#"-separated tokens, an empty one included (it ends the text).
std::vector<std::string> tokens(const char* text) {
    // "A#B##" gives "A", "B", "" and "": one token per "#", plus whatever follows the last one.
    std::vector<std::string> v;
    std::string cur;
    for (const char* p = text; *p; ++p) {
        if (*p == '#') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    // Pushed even when empty, so the result has at least one token, and an empty text gives a
    // single empty one.
    v.push_back(cur);
    return v;
}

}  // namespace

// These accessors return bare arrays. The length is the matching kCatSysTabDef constant, which the
// caller passes along with the pointer.
const CAT_TABDEF* CAT_SysTabDef1() { return kSysTabDef1; }
const CAT_TABDEF* CAT_SysTabDef2() { return kSysTabDef2; }
const CAT_TABDEF* CAT_SysTabDef3() { return texts().def3; }
const CAT_TABDEF* CAT_SysTabDef3a() { return texts().def3a; }
const std::vector<std::string>& CAT_TypeInserts() { return texts().type_inserts; }
const char* const* CAT_FunctionSets() { return kFunctionSets; }

// Turns one set into rows for KPREXTFUNC, all with the set's first token as their type. A null or
// empty set gives no rows.
std::vector<CAT_FUNCROW> CAT_FunctionRows(const char* set) {
    std::vector<CAT_FUNCROW> rows;
    const std::vector<std::string> t = tokens(set != nullptr ? set : "");
    if (t.empty() || t[0].empty()) return rows;
    // Stops at the first empty token, so anything written after a "##" is ignored.
    for (size_t i = 1; i < t.size() && !t[i].empty(); ++i) {
        // The defaults serve a bare name: ACOS in the ORACLE set becomes type ORACLE, funcname
        // ACOS, with newname and translation empty.
        CAT_FUNCROW r{t[0], t[i], "", ""};
        const size_t eq = t[i].find('=');
        if (eq != std::string::npos) {
            r.funcname = t[i].substr(0, eq);
            std::string repl = t[i].substr(eq + 1);
            // Splits at the first parenthesis, so nested calls stay whole in the translation.
            // CEILING=CEIL has none and only sets newname.
            const size_t paren = repl.find('(');
            if (paren != std::string::npos) {
                r.newname = repl.substr(0, paren);
                r.translation = repl.substr(paren + 1);
                // Drops just the one parenthesis that closes the outer call.
                // RTRIM(TO_CHAR(@1,'DAY')) becomes newname RTRIM and translation
                // TO_CHAR(@1,'DAY'); *(180.0*(@1/3.1415926535)) becomes newname * and translation
                // 180.0*(@1/3.1415926535).
                if (!r.translation.empty() && r.translation.back() == ')') r.translation.pop_back();
            } else {
                r.newname = repl;
            }
        }
        rows.push_back(r);
    }
    return rows;
}

void CAT_CreateOtherTables1(CON* con) {
    // Set before the first statement, so that both the table creation and the type inserts run
    // with InternalMode at 1.
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    CAT_CreateSysTables(con, CAT_SysTabDef1(), kCatSysTabDef1);
    // Has to follow the table creation, since odbc_types is one of the tables just defined.
    for (const std::string& text : CAT_TypeInserts()) CON_ExecuteSQL(con, text.c_str());
}

// The only one of the three steps that passes the answer of CAT_CreateSysTables on to its caller.
int32_t CAT_CreateOtherTables2(CON* con) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    return CAT_CreateSysTables(con, CAT_SysTabDef2(), kCatSysTabDef2);
}

void CAT_CreateOtherTables3(CON* con) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    // With the join engine, the three external-source tables are added to KPRALTIND and KPRSTATS;
    // without it, only those two are created and no function rows are loaded.
    if (CON_JoinEngine(con)) {
        CAT_CreateSysTables(con, CAT_SysTabDef3a(), kCatSysTabDef3a);
        // Comes second because its insert names kprextfunc, which the call above creates.
        CAT_InsertFunctionData(con);
    } else {
        CAT_CreateSysTables(con, CAT_SysTabDef3(), kCatSysTabDef3);
    }
}

// Prepares one insert and runs it again for each function row. Passing the values as parameters
// spares them the quoting of literal(), which matters for translations such as TO_CHAR(@1,'DAY').
void CAT_InsertFunctionData(CON* con) {
    RSET* set = RSET_Create(con, "insert into kprextfunc values (?,?,?,?)");
    // Without a statement the function table is left unfilled, and the caller is not told.
    if (set == nullptr) return;
    // Registered after the null check, so RSET_Destroy gets a real set, and gets it on whichever
    // way the function is left.
    ScopeExit drop([&] { RSET_Destroy(set); });
    for (const char* const* f = CAT_FunctionSets(); *f != nullptr; ++f)
        for (const CAT_FUNCROW& r : CAT_FunctionRows(*f)) {
            // Parameters count from 0, in the column order type, funcname, newfuncname,
            // translation. The texts belong to r, which outlives the execute and close of its own
            // pass.
            RSET_ParamText(set, 0, r.type.c_str());
            RSET_ParamText(set, 1, r.funcname.c_str());
            RSET_ParamText(set, 2, r.newname.c_str());
            RSET_ParamText(set, 3, r.translation.c_str());
            RSET_Execute(set);   // a duplicate is skipped; the next row is tried
            // Closes the finished execution before the next pass sets new parameters on the same
            // set.
            RSET_Close(set);
        }
}
