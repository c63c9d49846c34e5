// recondml.cpp - remote change and DDL texts (see recondml.h).
#include "engine/datasource/recondml.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/catacc.h"
#include "engine/compiler/ptree.h"
#include "engine/datasource/qss.h"
#include "engine/datasource/reconq.h"
#include "head/ddl_iface.h"

namespace {

CON* con_of(ReconEnv& env) { return STMT_Connection(env.stmt); }

// Logs the text and hands the number back, so a caller can report and return in one step. The text
// goes through "%s" so that a percent sign in it is not read as a format.
int fail(ReconEnv& env, int number, const char* text) {
    LOGMSG(con_of(env), LOG_ERR, "%s", text);
    return number;
}

// The name the driver gives the table's main cursor.
std::string cursor_name(TAB* t) {
    // The number is written as nine hex digits, so cursor 26 becomes C00000001A. The change texts
    // must spell the name exactly this way, since WHERE CURRENT OF finds the row by it. The table
    // must already have its QSS record.
    char buf[32];
    std::snprintf(buf, sizeof buf, "C%09X", unsigned(QSS_Table(t)->cursor_no));
    return buf;
}

// With one table and no subquery a column name cannot be ambiguous, so the callers leave the table
// letters out of the text. No query at all counts as false.
bool single_table(QRY* q) { return q != nullptr && QRY_NumTable(q) == 1 && QRY_NumSubq(q) == 0; }

// The column name of an assignment entry "table.column = value" and its value.
bool split_store(const std::string& entry, std::string* column, std::string* value) {
    // The first " = " is the divider, because a value may hold more of them. "T.x = (A1.k = 1)"
    // gives column x and value (A1.k = 1). The table part may itself contain dots, so the column
    // starts after the last one. Without a divider the outputs stay untouched.
    const size_t eq = entry.find(" = ");
    if (eq == std::string::npos) return false;
    const std::string left = entry.substr(0, eq);
    const size_t dot = left.rfind('.');
    *column = dot == std::string::npos ? left : left.substr(dot + 1);
    *value = entry.substr(eq + 3);
    return true;
}

// An assignment entry carries only text, so the column is found again by name. Callers need its
// number for a parameter record and treat a null result as damaged code.
COL* column_named(TAB* t, const std::string& name) {
    for (int c = 0; c < TAB_NumCol(t); ++c)
        if (COL* col = TAB_Column(t, c); col != nullptr && col->name != nullptr && cbeq(col->name, name.c_str())) return col;
    return nullptr;
}

// A parameter carrying the engine's value of a column of the query's table slot.
std::string column_param(ReconEnv& env, TAB* target, int32_t slot, int32_t column) {
    // addparam puts the new record at the end of the target's list, so back() is that record only
    // until the next addparam call. The returned marker is what goes into the remote text.
    const int32_t n = addparam(env, target, 0);
    ReconParam& p = env.of(target).params.back();
    p.slot = slot;
    p.column = column;
    return paraminsert(n);
}

// The record is marked as the rowid buffer, so its slot and column stay 0 and do not name a
// column.
std::string rowid_param(ReconEnv& env, TAB* target) {
    const int32_t n = addparam(env, target, 0);
    env.of(target).params.back().rowid = 1;
    return paraminsert(n);
}

// An INSERT column: quoted as the dialect needs it.
std::string insert_column(const CAT_EXTSRC* src, const char* name) {
    // A source of this type must have both quote strings set, because a std::string cannot be
    // built from null. Names holding a blank or "-" take the general path below.
    if (recon_is_type(src, "EXCEL") && std::strpbrk(name, "- ") == nullptr)
        return std::string(src->openquote) + name + src->closequote;
    return recon_column_text(src, 0, 0, name, true);
}

// Items are separated by byte 1, so two items hold one separator and count as 2. An empty list
// still counts as one, because recon_select_list then writes the constant 1.
int32_t select_count(const std::string& work) {
    if (work.empty()) return 1;   // "1"
    int32_t n = 1;
    for (char c : work) n += c == '\x01';
    return n;
}


// The split form of a searched UPDATE or DELETE: a SELECT finds the rows, each is changed by
// the second text (or SQLSetPos); set is the SET list of an update, empty for a delete.
int split_change(ReconEnv& env, TAB* t, bool no_alias, const std::string& set, bool update) {
    // Expects the FROM, WHERE and select list that recon_query left in the table's entry, and a
    // target with a remote source. The bits are tried in a fixed order: cursor, SQLSetPos, rowid,
    // primary key. A source with bits 3 and 8 (value 11) therefore uses the cursor.
    CAT_EXTSRC* src = t->external;
    ReconTab& d = env.of(t);
    const int32_t bits = src->split_upd;
    if (bits & 64) d.extended_fetch = 1;
    std::string plain;
    if (recon_plain_name(src, t->name, &plain) != 0) return recon_bad_name(con_of(env), t->name);
    // The name is checked by recon_plain_name even where the table name itself is then used.
    const std::string target = recon_is_type(src, "SYBASE ADS") ? std::string(t->name) : plain;
    bool for_update = false, rowid = false;
    // Both low bits are needed; a value of 1 or 2 alone falls through to the next test.
    if ((bits & 3) == 3) {
        d.strategy = QSS_STRAT_ROW | QSS_STRAT_CURSOR_NAME;
        for_update = true;
    } else if (bits & 8) {
        d.strategy = QSS_STRAT_SETPOS;
    } else if ((bits & 128) && src->rowid != nullptr && *src->rowid) {
        // The rowid name comes from the catalog and goes into the text unquoted, so it has to pass
        // the same test as other names.
        if (!recon_name_ok(src->rowid)) return recon_bad_name(con_of(env), src->rowid);
        d.strategy = QSS_STRAT_ROW;
        rowid = true;
    } else if (bits & 32) {
        return fail(env, RECON_PK_SPLIT, update ? "XXXX - Generate UPD split on PK not yet implemented"
                                                : "XXXX - Generate DEL split on PK not yet implemented");
    } else {
        return fail(env, RECON_NO_SPLIT, update ? "Cannot perform remote split update without SQLSetPos or 'WhereCurrentOf'."
                                                : "Cannot perform remote split delete without SQLSetPos or 'WhereCurrentOf'.");
    }
    std::string text = "SELECT" + recon_select_list(d.select_work);
    if (rowid) {
        // The comma always has an item before it, since an empty select list is written as 1. The
        // rowid comes last, so with two columns selected it is result column 3 and the numbers of
        // the others do not move.
        text += std::string(",") + (no_alias ? "" : "A1.") + src->rowid;
        d.rowid_column = select_count(d.select_work) + 1;
    }
    text += " FROM " + d.from + recon_nowait_part(src, d) + recon_where_part(d);
    if (for_update) {
        text += " FOR UPDATE";
        // Sources that always take the no-wait word are served by recon_nowait_part above; adding
        // it here as well could write it twice.
        if (src->nowait_word != nullptr && *src->nowait_word && !src->always_nowait) text += std::string(" ") + src->nowait_word;
    }
    d.main = text;
    d.has_main = true;
    // Only the row strategies need a second text. With SQLSetPos the driver changes the row on
    // which the SELECT stands.
    if (d.strategy & QSS_STRAT_ROW) {
        const std::string verb = update ? "UPDATE " + target + " SET " + set : "DELETE FROM " + target;
        // The rowid marker is made only now and used in the second text alone, after any markers
        // the SET list holds.
        d.second = rowid ? verb + " WHERE " + src->rowid + " = " + rowid_param(env, t)
                         : verb + " WHERE CURRENT OF " + cursor_name(t);
        d.has_second = true;
    }
    return 0;
}

// WHERE CURRENT OF: the cursor's table and how its current row is changed.
int current_of(ReconEnv& env, TAB* target, const char* cursor, const std::string& set, bool update) {
    // Two tables are involved: t is the first table of the cursor's SELECT and gives the source,
    // cursor name and row, while target belongs to the statement being prepared and receives the
    // text. Both callers clear the target's has_main first, so a way that makes no text leaves
    // none behind.
    STMT* via = STMT_ViaCursorName(con_of(env), cursor);
    if (via == nullptr || STMT_Type(via) != STMT_SELECT) return RECON_CURSOR;
    auto* sel = static_cast<SEL*>(STMT_Detail(via));
    if (sel == nullptr || sel->nunion < 1 || QRY_NumTable(sel->queries[0]) < 1) return RECON_CURSOR;
    TAB* t = QRY_Table(sel->queries[0], 0);
    CAT_EXTSRC* src = t->external;
    // A cursor on a local table needs no remote text, and that is not a failure.
    if (src == nullptr) return 0;
    // The cursor's table may have no QSS record; its strategy then counts as 0.
    auto* cur = static_cast<QssTable*>(t->qss);
    const int32_t cstrategy = cur != nullptr ? cur->strategy : 0;
    // Later tests override earlier ones. An upd_wco of 10 (2 and 8) gives method 2, adding 128
    // with a rowid name gives 3, and bit 32 wins over all of them. Method 1 also turns into 2 when
    // the cursor's own SELECT already works with SQLSetPos. The order of these lines is therefore
    // part of the rule.
    int method = 0;
    if (src->upd_wco & 2) method = 1;
    if (src->upd_wco & 8) method = 2;
    if (method == 1 && (cstrategy & (QSS_STRAT_SETPOS_LOCK | QSS_STRAT_SETPOS))) method = 2;
    if ((src->upd_wco & 128) && src->rowid != nullptr && *src->rowid) method = 3;
    if (src->upd_wco & 32) method = 4;
    ReconTab& d = env.of(target);
    std::string plain;
    if (recon_plain_name(src, target->name, &plain) != 0) return recon_bad_name(con_of(env), target->name);
    const std::string name = recon_is_type(src, "SYBASE ADS") ? std::string(target->name) : plain;
    const std::string verb = update ? "UPDATE " + name + " SET " + set : "DELETE FROM " + name;
    switch (method) {
    case 1: {
        d.main = verb + " WHERE CURRENT OF " + cursor_name(t);
        d.has_main = true;
        d.strategy = QSS_STRAT_ROW;
        return 0;
    }
    case 2:
        d.strategy = QSS_STRAT_SETPOS;
        // No text is made and the SET list goes unused here; the entry only records which table's
        // cursor holds the row.
        d.positioned_via = t;
        return 0;
    case 3:
        if (!recon_name_ok(src->rowid)) return recon_bad_name(con_of(env), src->rowid);
        d.main = verb + " WHERE " + src->rowid + " = " + rowid_param(env, target);
        d.has_main = true;
        d.strategy = QSS_STRAT_ROW;
        // The row to change is the cursor's current one, so its table is recorded as the source of
        // the rowid value.
        d.rowid_source = t;
        return 0;
    case 4:
        return fail(env, RECON_PK_SPLIT, update ? "XXXX - Update 'Where Current Of' through update of PRIMARY KEY not yet implemented"
                                                : "XXXX - Delete 'Where Current Of' through update of PRIMARY KEY not yet implemented");
    default:
        return fail(env, RECON_NO_WCO, "Cannot achieve remote 'Where Current Of' without either SQLSetPos or WCO capability.");
    }
}

// Whether a searched change on the target can go as one remote statement.
bool goes_whole(QRY* q, TAB* target) {
    // A source with bit 1 in use_alias takes the whole statement only for a single table without
    // subqueries. The target must have a remote source; the callers test that first.
    if (!all_are_combinable(q)) return false;
    if ((target->external->use_alias & 1) && !single_table(q)) return false;
    return true;
}

int searched_change(ReconEnv& env, TAB* target, QRY* q, const char* cursor, const std::string& set, bool all_values,
                    bool update) {
    const bool no_alias = single_table(q);
    // recon_query raises env.lost for each part it leaves to the engine, so comparing with this
    // value later tells whether the WHERE text is complete.
    const int32_t lost = env.lost;
    if (external_anywhere(q))
        if (int r = recon_query(env, q, 1, nullptr, false, no_alias)) return r;
    if (target->external == nullptr) return 0;
    // Sent whole, the remote side alone decides which rows change: every predicate must be there.
    all_values = all_values && env.lost == lost && !env.of(target).partial;
    ReconTab& d = env.of(target);
    if (cursor != nullptr) {
        // The SELECT just built is dropped, because a positioned change works on a row that
        // another statement has fetched.
        d.has_main = false;
        d.bound.clear();
        return current_of(env, target, cursor, set, update);
    }
    // Take DELETE with k = 1 AND SOUNDEX(x) = 'a' on a source without SOUNDEX. The remote text
    // holds only k = 1, and sent whole it would delete every row with k = 1. The lost count has
    // then grown, so the split form runs and the engine tests the rest. No rows come back from the
    // whole form, hence the empty bound list.
    if (all_values && goes_whole(q, target)) {
        d.main = (update ? "UPDATE " + d.from + " SET " + set : "DELETE FROM " + d.from) + recon_where_part(d);
        d.has_main = true;
        d.bound.clear();
        d.strategy = 0;
        return 0;
    }
    return split_change(env, target, no_alias, set, update);
}

// Returns 1 and leaves out untouched for a type without remote text. Precision and scale are used
// only where the type takes them: type 2 with 8 and 2 gives numeric(8,2), while type 4 gives int
// whatever its precision.
int type_text(int32_t sqltype, int32_t precision, int32_t scale, std::string* out) {
    char buf[64];
    switch (sqltype) {
    case 1: std::snprintf(buf, sizeof buf, "char(%d)", int(precision)); break;
    case 2: std::snprintf(buf, sizeof buf, "numeric(%d,%d)", int(precision), int(scale)); break;
    case 3: std::snprintf(buf, sizeof buf, "decimal(%d,%d)", int(precision), int(scale)); break;
    case 4: std::snprintf(buf, sizeof buf, "int"); break;
    case 5: std::snprintf(buf, sizeof buf, "smallint"); break;
    case 6: std::snprintf(buf, sizeof buf, "float"); break;
    case 7: std::snprintf(buf, sizeof buf, "real"); break;
    case 8: std::snprintf(buf, sizeof buf, "double precision"); break;
    case 9: std::snprintf(buf, sizeof buf, "date"); break;
    case 10: std::snprintf(buf, sizeof buf, "time"); break;
    case 11: std::snprintf(buf, sizeof buf, "timestamp"); break;
    case 12: std::snprintf(buf, sizeof buf, "varchar(%d)", int(precision)); break;
    case -1: std::snprintf(buf, sizeof buf, "longvarchar(%d)", int(precision)); break;
    default: return 1;
    }
    *out = buf;
    return 0;
}

// The copy comes from the statement's own memory because the descriptor keeps the pointer after
// the local string is gone. The extra byte holds the closing zero.
char* stmt_copy(STMT* stmt, const std::string& s) {
    auto* p = static_cast<char*>(STMT_Alloc(stmt, s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// A table without an external source is local and gets no text. The descriptor is written only at
// the very end, so a bad name or type in any column leaves its remote_text as it was.
int recon_cretab(ReconEnv& env, CreateTableDesc* d) {
    auto* src = d->extsrc;
    if (src == nullptr) return 0;
    std::string name;
    if (recon_plain_name(src, d->name, &name) != 0) return recon_bad_name(con_of(env), d->name);
    std::string text = "create table " + name + " (";
    for (int32_t i = 0; i < d->ncols; ++i) {
        const ColDef& c = d->cols[i];
        if (!recon_name_ok(c.name)) return recon_bad_name(con_of(env), c.name);
        std::string type;
        if (type_text(c.sqltype, c.precision, c.scale, &type) != 0) {
            LOGMSG(con_of(env), LOG_ERR, "No remote type for column %s (SQL type %d)", c.name, int(c.sqltype));
            return RECON_NO_TYPE_TEXT;
        }
        // Only the exact value 1 counts as not null.
        text += std::string(i > 0 ? "," : "") + c.name + " " + type + (c.notnull == 1 ? " not null" : "");
    }
    d->remote_text = stmt_copy(env.stmt, text + ")");
    return 0;
}

// The index name and the table name are both written in the source's form, while the column names
// are checked and then copied as they are. As with CREATE TABLE, the text is stored only when
// every part has passed.
int recon_creind(ReconEnv& env, CreateIndexDesc* d) {
    auto* src = d->extsrc;
    if (src == nullptr) return 0;
    std::string index, table;
    if (recon_plain_name(src, d->name, &index) != 0) return recon_bad_name(con_of(env), d->name);
    if (recon_plain_name(src, d->table, &table) != 0) return recon_bad_name(con_of(env), d->table);
    std::string text = "create index " + index + " on " + table + " (";
    for (int32_t i = 0; i < d->nparts; ++i) {
        if (!recon_name_ok(d->parts[i].name)) return recon_bad_name(con_of(env), d->parts[i].name);
        text += std::string(i > 0 ? "," : "") + d->parts[i].name;
    }
    d->remote_text = stmt_copy(env.stmt, text + ")");
    return 0;
}

// A DROP INDEX names its index alone: whether its table lives in another database is read from
// the dictionary.
bool index_is_remote(ReconEnv& env, const PtDrop* p) {
    // A qualifier in the statement settles the question without a look at the dictionary.
    if (p->qualifier != nullptr && *p->qualifier) return true;
    CON* con = con_of(env);
    bool remote = false;
    RSET* s = RSET_Create(con, "select qualifier from kprtables where tabid in (select tabid from kprindices where idxname=?)");
    // When the dictionary cannot be read, the index counts as local and the caller makes no remote
    // text.
    if (s == nullptr) return false;
    std::string upper = p->name != nullptr ? p->name : "";
    // The dictionary is searched with the name in upper case. The cast matters because toupper is
    // undefined for negative char values.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (RSET_ParamText(s, 0, upper.c_str()) == 0 && RSET_Open(s) == 0) {
        // Several tables may have an index of this name, and one remote table among them is
        // enough. A qualifier that is null, empty or starts with a blank means local.
        for (; !RSET_IsEOF(s); RSET_Next(s)) {
            const char* q = RSET_Text(s, "qualifier");
            if (q != nullptr && RSET_IsNull(s, "qualifier") != 1 && *q != '\0' && *q != ' ') remote = true;
        }
        RSET_Close(s);
    }
    RSET_Destroy(s);
    return remote;
}

// INSERT ... SELECT as one remote statement: when the SELECT reads only tables of the target's
// source, all of it went into one remote text, and every value is written there. The engine
// then runs the target's statement once and never the SELECT. Answers -1 (nothing done) when
// the statement must go row by row.
int insert_select_whole(ReconEnv& env, Ptree* tree, QRY* iq, QRY* source, TAB* target, const std::string& name,
                        int32_t lost) {
    // The parse tree is needed for the DISTINCT flag; without a tree the answer is -1 and the
    // insert goes row by row.
    auto* root = tree != nullptr ? static_cast<PtInsert*>(PT_RootNode(tree)) : nullptr;
    // The text below is built from FROM and WHERE alone, so a SELECT with DISTINCT or aggregates
    // would lose its meaning. A changed lost count means that part of the SELECT stayed with the
    // engine.
    if (root == nullptr || root->select == nullptr || root->select->distinct || QRY_HasAggCode(source) ||
        QRY_NumTable(source) < 1 || !all_are_combinable(source) || env.lost != lost)
        return -1;
    // The table of the first step holds the remote text of the whole SELECT when the others were
    // combined into it.
    TAB* driving = QRY_Table(source, source->steps[0].table);
    if (!combinable(driving, target) || !env.of(driving).has_main || env.of(driving).partial) return -1;
    // Values of other tables' rows cannot reach a statement the engine runs once.
    for (const ReconParam& p : env.of(driving).params)
        if (p.engine_param == 0) return -1;
    // Step 0 is the driving table itself; each later one must already be read by another table's
    // remote statement.
    for (int i = 1; i < source->ntables; ++i)
        if (!env.of(QRY_Table(source, source->steps[i].table)).combined) return -1;
    auto* d = static_cast<InsertDetail*>(STMT_Detail(env.stmt));
    std::vector<std::string> entries;
    // The old length of the list, kept so that parameters added by this attempt can be taken back.
    const size_t params = env.of(target).params.size();
    if (int r = recon_stores(env, d->values_code, iq, target, &entries, 0)) return r;
    std::string columns, values;
    // The source tables still have their letters here, so their columns are written as A1.x and
    // the like. A parameter that appears during recon_stores is a value the engine would have to
    // send, which a statement that runs once for all rows cannot take in this way.
    bool ok = env.lost == lost && env.of(target).params.size() == params;
    for (const std::string& e : entries) {
        std::string column, value;
        if (!split_store(e, &column, &value) || recon_untranslatable(value) || !recon_name_ok(column.c_str())) ok = false;
        if (!ok) break;
        columns += (columns.empty() ? "" : ", ") + insert_column(target->external, column.c_str());
        values += (values.empty() ? "" : ", ") + value;
    }
    if (!ok) {
        // Undoes the attempt, so that recon_insert translates the values again for the row-by-row
        // form with the old lost count and no leftover parameters.
        env.lost = lost;
        env.of(target).params.resize(params);
        return -1;
    }
    ReconTab& src = env.of(driving);
    ReconTab& t = env.of(target);
    t.main = "INSERT INTO " + name + " (" + columns + ") SELECT " + values + " FROM " + src.from +
             recon_nowait_part(target->external, src) + recon_where_part(src);
    t.params = src.params;   // the SELECT's parameters now feed the target's statement
    t.has_main = true;
    t.bound.clear();
    t.strategy = 0;
    // The SELECT's statement is withdrawn after its parameters were copied, and dont_do keeps the
    // engine from running the query as well.
    src.has_main = false;
    src.params.clear();
    source->dont_do = 1;
    return 0;
}

}  // namespace

int recon_delete(ReconEnv& env, Ptree* tree) {
    (void)tree;
    // A statement without detail or target leaves nothing to generate, and that counts as success.
    auto* d = static_cast<DeleteDetail*>(STMT_Detail(env.stmt));
    if (d == nullptr || d->target == nullptr) return 0;
    // A delete has no values to translate, so all_values starts as true and only the predicates
    // decide between the whole and the split form.
    return searched_change(env, d->target, d->query, d->cursor, "", true, false);
}

int recon_update(ReconEnv& env, Ptree* tree) {
    (void)tree;
    auto* d = static_cast<UpdateDetail*>(STMT_Detail(env.stmt));
    if (d == nullptr || d->target == nullptr) return 0;
    TAB* target = d->target;
    QRY* q = d->query;
    // The table and query against which the assigned values are read: the statement's own, or
    // those of the cursor for a positioned update.
    TAB* changed = target;
    QRY* values_query = q;
    if (d->cursor != nullptr) {
        // The values of a positioned update are computed on the cursor's row.
        if (STMT* via = STMT_ViaCursorName(con_of(env), d->cursor); via != nullptr && STMT_Type(via) == STMT_SELECT) {
            auto* sel = static_cast<SEL*>(STMT_Detail(via));
            if (sel != nullptr && sel->nunion > 0 && QRY_NumTable(sel->queries[0]) > 0) {
                values_query = sel->queries[0];
                changed = QRY_Table(values_query, 0);
            }
        }
    }
    const bool no_alias = single_table(q);
    // The empty SET list never reaches a text, because searched_change returns for a local target
    // once the remote tables of the query have their SELECTs.
    if (target->external == nullptr) return searched_change(env, target, q, d->cursor, "", true, true);
    // Column values come from the remote statement when they translate; a split update over
    // several tables sends every value from the engine (the row statement has no aliases).
    const int32_t lost = env.lost;
    if (external_anywhere(q) && d->cursor == nullptr)
        if (int r = recon_query(env, q, 1, nullptr, false, no_alias)) return r;
    // Sent whole, the remote side alone decides which rows change: every predicate must be there.
    const bool whole = d->cursor == nullptr && goes_whole(q, target) && env.lost == lost && !env.of(target).partial;
    std::vector<std::string> entries;
    if (int r = recon_stores(env, d->set_code, values_query, target, &entries, no_alias)) return r;
    std::string set;
    bool all_values = true;
    for (const std::string& e : entries) {
        std::string column, value;
        if (!split_store(e, &column, &value)) return RECON_STACK;
        // A value without remote text, such as SOUNDEX(x) on a source that lacks it, is computed
        // by the engine and sent as a parameter: the entry becomes "x = " and a marker. One such
        // value is enough to force the split form, since the engine then has to see each row.
        if (recon_untranslatable(value) || (!whole && !no_alias)) {
            COL* col = column_named(changed, column);
            if (col == nullptr) return RECON_STACK;
            value = column_param(env, target, 0, col->number);
            all_values = false;
        }
        set += (set.empty() ? "" : ",") + column + " = " + value;
    }
    ReconTab& t = env.of(target);
    if (d->cursor != nullptr) {
        t.has_main = false;
        t.bound.clear();
        return current_of(env, target, d->cursor, set, true);
    }
    if (all_values && whole) {
        t.main = "UPDATE " + t.from + " SET " + set + recon_where_part(t);
        t.has_main = true;
        t.bound.clear();
        t.strategy = 0;
        return 0;
    }
    return split_change(env, target, no_alias, set, true);
}

int recon_insert(ReconEnv& env, Ptree* tree) {
    (void)tree;
    auto* d = static_cast<InsertDetail*>(STMT_Detail(env.stmt));
    if (d == nullptr || d->target == nullptr || QRY_NumTable(d->target) < 1) return 0;
    // For an insert the detail's target is a query, and the table to fill is its first one.
    QRY* iq = d->target;
    TAB* target = QRY_Table(iq, 0);
    // A source given in the detail comes first; otherwise the first subquery of the insert, if
    // there is one, delivers the rows.
    QRY* source = d->source != nullptr ? d->source : QRY_NumSubq(iq) > 0 ? QRY_SubQuery(iq, 0) : nullptr;
    const int32_t lost = env.lost;
    // The SELECT is translated first, because the attempt to send everything as one statement
    // builds on its text.
    if (source != nullptr && external_anywhere(source))
        if (int r = recon_query(env, source, 1, nullptr, false, false)) return r;
    if (target->external == nullptr) return 0;
    // Without a letter the target is not part of any remote SELECT, so its columns are not written
    // with an alias.
    env.of(target).alias = 0;
    std::string name;
    if (recon_from_name(target->external, target->name, &name) != 0) return recon_bad_name(con_of(env), target->name);
    if (source != nullptr && d->source == nullptr) {
        // Only -1 goes on to the row-by-row form; 0 and failure numbers are final.
        const int r = insert_select_whole(env, tree, iq, source, target, name, lost);
        if (r >= 0) return r;
    }
    // The values are sent one row at a time: the engine computes what a SELECT delivers.
    if (source != nullptr)
        for (int k = 0; k < QRY_NumTotTable(source); ++k)
            if (TAB* x = QRY_Table(source, k)) env.of(x).alias = 0;
    // With all letters cleared, a source column can no longer be named remotely and becomes a
    // parameter. Inserting k and x from a SELECT then gives VALUES with two markers, which the
    // engine fills for each row.
    std::vector<std::string> entries;
    if (int r = recon_stores(env, d->values_code, iq, target, &entries, 0)) return r;
    std::string columns, values;
    for (const std::string& e : entries) {
        std::string column, value;
        if (!split_store(e, &column, &value)) return RECON_STACK;
        if (!recon_name_ok(column.c_str())) return recon_bad_name(con_of(env), column.c_str());
        // The engine computes such a value and sends it as the content of the target column with
        // this name.
        if (recon_untranslatable(value)) {
            COL* col = column_named(target, column);
            if (col == nullptr) return RECON_STACK;
            value = column_param(env, target, 0, col->number);
        }
        columns += (columns.empty() ? "" : ", ") + insert_column(target->external, column.c_str());
        values += (values.empty() ? "" : ", ") + value;
    }
    ReconTab& t = env.of(target);
    t.main = "INSERT INTO " + name + " (" + columns + ") VALUES (" + values + ")";
    t.has_main = true;
    t.bound.clear();
    // The text is run once for each row the engine delivers.
    t.strategy = QSS_STRAT_ROW;
    return 0;
}

int recon_create(ReconEnv& env, Ptree* tree) {
    (void)tree;
    // The kind tells which descriptor type stands behind desc, so it must be tested before the
    // cast. Kinds other than table and index need no remote text.
    auto* d = static_cast<CreateDetail*>(STMT_Detail(env.stmt));
    if (d == nullptr || d->desc == nullptr) return 0;
    if (d->kind == DDL_TABLE) return recon_cretab(env, static_cast<CreateTableDesc*>(d->desc));
    if (d->kind == DDL_INDEX) return recon_creind(env, static_cast<CreateIndexDesc*>(d->desc));
    return 0;
}

int recon_drop(ReconEnv& env, Ptree* tree) {
    auto* d = static_cast<DropDetail*>(STMT_Detail(env.stmt));
    if (d == nullptr || d->desc == nullptr) return 0;
    if (d->kind == DDL_TABLE) {
        auto* t = static_cast<DropTableDesc*>(d->desc);
        // When only the definition is dropped, the remote table stays, so no DROP TABLE is
        // generated.
        if (t->extsrc == nullptr || t->definition_only) return 0;
        std::string name;
        if (recon_plain_name(t->extsrc, t->name, &name) != 0) return recon_bad_name(con_of(env), t->name);
        t->remote_text = stmt_copy(env.stmt, "DROP TABLE " + name);
        return 0;
    }
    if (d->kind == DDL_INDEX) {
        // The index name and its parts are read from the parse tree, so without a tree nothing is
        // done. A local index also returns 0 and is dropped by the engine alone.
        auto* root = tree != nullptr ? static_cast<PtDrop*>(PT_RootNode(tree)) : nullptr;
        if (root == nullptr || !index_is_remote(env, root)) return 0;
        // Missing parts are replaced by empty text, because "%s" must not be given a null pointer.
        const char* q = root->qualifier != nullptr ? root->qualifier : "";
        const char* o = root->owner != nullptr ? root->owner : "";
        LOGMSG(con_of(env), LOG_ERR, "About to recon (%s.%s.%s)", q, o, root->name);
        std::fprintf(stderr, "About to recon (%s.%s.%s)\n", q, o, root->name);
        // Dropping an index of a remote table ends with this failure number, and no remote text is
        // made.
        return RECON_DROP_INDEX;
    }
    return 0;
}
