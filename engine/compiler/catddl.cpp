// catddl.cpp - table numbers and table look-ups for DDL.
#include "engine/compiler/catddl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/con.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/types.h"
#include "head/ddl_iface.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

// The highest tabid the statement's rows hold, or 0; -1 when the set cannot be made and -2
// when it fails while reading.
int32_t highest_tabid(CON* con, const char* text) {
    // A set that cannot be created is kept apart from one that fails later, since new_tabid
    // forgives the first for the privilege tables but never the second.
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return -1;
    ScopeExit drop([&] { RSET_Destroy(set); });
    if (RSET_Open(set) != 0) return -2;
    // Starting at 0 makes an empty table answer 0, from which new_tabid hands out number 1.
    int32_t best = 0;
    while (!RSET_IsEOF(set)) {
        best = std::max(best, RSET_Int(set, "tabid"));
        // A failure halfway must not return the best value so far: a higher number might sit in
        // the rows not yet read and would then be given out twice.
        if (RSET_Next(set) != 0) {
            RSET_Close(set);
            return -2;
        }
    }
    RSET_Close(set);
    return best;
}

// One dictionary statement of a DDL operation: created, bound by position, executed once and
// destroyed; any failure fails the DDL statement.
class Sql {
public:
    // The set is prepared here and checked at once, so the other methods can use set_ without
    // testing it for null.
    Sql(STMT* stmt, const char* text) : stmt_(stmt), set_(RSET_Create(STMT_Connection(stmt), text)) {
        if (set_ == nullptr) STMT_Error(__FILE__, __LINE__, stmt_, errno, "cannot create RSET");
    }
    // Runs on the error path as well, so a statement that traps halfway through its bindings or
    // its rows still gives its set back.
    ~Sql() {
        RSET_Close(set_);
        RSET_Destroy(set_);
    }
    // The object owns its set; a copy would destroy the same set a second time.
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;
    // Parameters are numbered from 0 in the order of the calls, so a chain of Text and Int must
    // follow the question marks of the statement. A null pointer is bound as the empty text, not
    // as an SQL null.
    Sql& Text(const char* v) { check(RSET_ParamText(set_, n_++, v != nullptr ? v : "")); return *this; }
    Sql& Int(int32_t v) { check(RSET_ParamInt(set_, n_++, v)); return *this; }
    // The set is closed before the result is checked, so it is not left open when the check fails
    // the statement.
    void Run() {
        const int rc = RSET_Execute(set_);
        RSET_Close(set_);
        check(rc);
    }
    // Runs a select: whether it found a row, which stays readable until the next Open or Run.
    bool Open() {
        // Closing first lets one prepared statement be opened again with new bindings, as the
        // column loops of CreateIndexSQL and rewrite_special_columns do. It also ends the row read
        // before, so its values have to be taken out by then.
        RSET_Close(set_);
        check(RSET_Open(set_));
        return !RSET_IsEOF(set_);
    }
    int32_t Int(const char* column) const { return RSET_Int(set_, column); }
    // Returns a copy, so the text outlives the row and the set. Trailing blanks are removed and a
    // null value becomes the empty text, which lets callers compare with a plain "U".
    std::string Column(const char* column) const {
        const char* v = RSET_Text(set_, column);
        std::string out = v != nullptr ? v : "";
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
    // Sets only the parameter counter back to 0. The old values stay bound until Text and Int
    // overwrite them, so every parameter has to be bound again before Open.
    Sql& Rebind() { n_ = 0; return *this; }
    bool Next() {
        check(RSET_Next(set_));
        return !RSET_IsEOF(set_);
    }
private:
    // Callers chain on without looking at a result, so they rely on STMT_Error not returning.
    void check(int rc) {
        if (rc != 0) STMT_Error(__FILE__, __LINE__, stmt_, errno, "RSET error");
    }
    STMT* stmt_;
    RSET* set_;
    // Position of the next parameter to bind, counted from 0.
    int n_ = 0;
};

constexpr size_t kViewPiece = 64;
// The chains in CreateTableSQL, AddRowidInfo and AlterTableSQL bind by position and must change
// together with this column list. The notnull value is more than a yes or no: its bit 4 marks a
// hidden column.
constexpr char kColumnRow[] =
    "insert into kprcolumns (colname,tabid,colno,coltype,collength,colscale,notnull) values (?,?,?,?,?,?,?)";
// Ten values, bound by position in AddRowidInfo and UpdateIndexStatistics. Note that non_unique
// and non_primary are negated flags: 0 stands for unique and for primary.
constexpr char kIndexStatistics[] =
    "insert into odbc_statistics (tname,non_unique,ind_name,type,seq_in_ind,col_name,collation,cardinality,pages,"
    "non_primary) values (?,?,?,?,?,?,?,?,?,?)";

// Used without the join engine; the other two name the qualifier column, and get_tabid_c turns to
// them only when the engine is on.
constexpr char kByName[] = "select * from kprtables where tabname=? and tabtype like ?";
constexpr char kUnqualified[] = "select * from kprtables where qualifier is null and tabname=? and tabtype like ?";
constexpr char kQualified[] = "select * from kprtables where qualifier=? and owner=? and tabname=? and tabtype like ?";

}  // namespace

int32_t new_tabid(STMT* stmt) {
    CON* con = STMT_Connection(stmt);
    const int32_t tables = highest_tabid(con, "select tabid from kprtables");
    if (tables == -1) STMT_Error(__FILE__, __LINE__, stmt, errno, "cannot create RSET");
    if (tables == -2) STMT_Error(__FILE__, __LINE__, stmt, errno, "RSET error");
    int32_t best = tables;
    // The privilege tables exist only once GRANT/REVOKE security has made them: one that cannot
    // be prepared is not there and holds no numbers; one that fails while read would hide
    // numbers still in use.
    for (const char* text : {"select tabid from kprauth", "select tabid from kpruserexpr"}) {
        const int32_t held = highest_tabid(con, text);
        if (held == -2) STMT_Error(__FILE__, __LINE__, stmt, errno, "RSET error");   // there, but unreadable
        // A table that could not be prepared gives -1, which never beats best and so drops out by
        // itself.
        best = std::max(best, held);
    }
    // With a highest number of 32766 the new table still gets 32767; once 32767 is in use the
    // statement fails. Gaps left by dropped tables are not filled, as only the highest number
    // counts.
    if (best >= kMaxTabid) STMT_Error(__FILE__, __LINE__, stmt, 0, "table number limit reached");
    return best + 1;
}

int get_tabid_c(CON* con, const char* qualifier, char* owner, size_t owner_size, const char* name,
                const char* type, int32_t* result) {
    const bool qualified = qualifier != nullptr && *qualifier != '\0';
    // Without the join engine a given qualifier is ignored, and the name and type alone decide.
    const char* text = !CON_JoinEngine(con) ? kByName : qualified ? kQualified : kUnqualified;
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return -1;
    ScopeExit drop([&] { RSET_Destroy(set); });
    int n = 0;
    bool bound = true;
    // Compares the pointer, which is enough because text was set from one of the three constants.
    // The two extra values come first, as qualifier and owner precede the name in that statement.
    if (text == kQualified) {
        bound = RSET_ParamText(set, n++, qualifier) == 0 && RSET_ParamText(set, n++, owner != nullptr ? owner : "") == 0;
    }
    // The type is a LIKE pattern, so a null type becomes "%" and matches any type that is not
    // null.
    bound = bound && RSET_ParamText(set, n++, name != nullptr ? name : "") == 0 &&
            RSET_ParamText(set, n++, type != nullptr ? type : "%") == 0;
    if (!bound || RSET_Open(set) != 0) {
        RSET_Close(set);
        return -1;
    }
    int rc = -1;
    if (!RSET_IsEOF(set)) {
        *result = RSET_Int(set, "tabid");
        // The owner buffer is input and output at once: its content was bound above and is now
        // replaced by the owner of the row found. When several rows match, the first one read
        // supplies both the number and the owner.
        if (owner != nullptr && owner_size > 0) {
            std::string o = RSET_Text(set, "owner") != nullptr ? RSET_Text(set, "owner") : "";
            while (!o.empty() && o.back() == ' ') o.pop_back();
            // Leaves room for the terminating NUL: a buffer of 31 bytes takes at most 30
            // characters.
            const size_t k = std::min(o.size(), owner_size - 1);
            std::memcpy(owner, o.data(), k);
            owner[k] = '\0';
        }
        rc = 0;
    }
    RSET_Close(set);
    return rc;
}

int32_t get_tabid(STMT* stmt, const char* qualifier, const char* owner, const char* name, const char* type) {
    // Works on a copy, because get_tabid_c writes the stored owner back into its buffer and the
    // caller's text is const. The zeroed array also supplies the NUL after the copied characters.
    char buffer[kTabidOwnerSize] = {};
    if (owner != nullptr) {
        const size_t k = std::min(std::strlen(owner), sizeof buffer - 1);
        std::memcpy(buffer, owner, k);
    }
    int32_t tabid = 0;
    if (get_tabid_c(STMT_Connection(stmt), qualifier, buffer, sizeof buffer, name, type, &tabid) != 0)
        STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_NOT_FOUND_TABLE);
    return tabid;
}

int32_t CreateTableSQL(STMT* stmt, const CreateTableDesc* desc) {
    CON* con = STMT_Connection(stmt);
    const bool qualified = desc->qualifier != nullptr && *desc->qualifier != '\0';
    const char* owner = qualified ? desc->owner : CON_GR_Security(con) ? CON_GR_UID(con) : CON_UID(con);
    // The number is taken before the first insert and used for the table row and all its column
    // rows, which is what ties them together.
    const int32_t tabid = new_tabid(stmt);
    {
        // The qualifier column is named only for a qualified table. Look-ups of unqualified tables
        // ask for "qualifier is null", which an empty text bound here would not be sure to meet.
        Sql row(stmt, qualified ? "insert into kprtables (tabname,owner,tabid,ncols,nindices,tabtype,qualifier) "
                                  "values (?,?,?,?,?,?,?)"
                                : "insert into kprtables (tabname,owner,tabid,ncols,nindices,tabtype) values (?,?,?,?,?,?)");
        row.Text(desc->name).Text(owner).Int(tabid).Int(desc->ncols).Int(0).Text(desc->type);
        // Bound last because qualifier is the last column of the longer statement.
        if (qualified) row.Text(desc->qualifier);
        row.Run();
    }
    for (int32_t i = 0; i < desc->ncols; ++i) {
        const ColDef& c = desc->cols[i];
        // Column numbers start at 1, which leaves 0 for the ROWID row of AddRowidInfo and lets
        // kprindices use the sign of a number for descending parts.
        Sql one(stmt, kColumnRow);
        one.Text(c.name).Int(tabid).Int(i + 1).Int(c.sqltype).Int(SQLPrecision(c.sqltype, c.precision))
            .Int(c.scale).Int(c.notnull).Run();
    }
    if (CON_IsCreating(con) < 2) UpdateTableStatistics(stmt, desc);
    return tabid;
}

void UpdateTableStatistics(STMT* stmt, const CreateTableDesc* desc) {
    // The Sql object is a temporary that lives to the end of the whole expression, so its set is
    // closed and destroyed before the next statement starts. Many one-line statements below use
    // the same form.
    Sql(stmt, "insert into odbc_statistics (tname,type,cardinality,pages) values (?,?,?,?)")
        .Text(desc->name).Int(0).Int(1000).Int(100).Run();
}

void AddRowidInfo(STMT* stmt, const char* table) {
    // The look-up wants type "S" and comes before the inserts, so the table's own row must exist
    // by now and a missing table leaves no ROWID rows behind.
    const int32_t tabid = get_tabid(stmt, nullptr, nullptr, table, "S");
    Sql(stmt, kColumnRow).Text("ROWID").Int(tabid).Int(0).Int(4).Int(0).Int(0).Int(1).Run();
    Sql(stmt, "insert into odbc_special_colum (tname,cname) values (?,?)").Text(table).Text("ROWID").Run();
    Sql(stmt, kIndexStatistics).Text(table).Int(0).Text("#ROWID").Int(3).Int(1).Text("ROWID").Text("A")
        .Int(1000).Int(100).Int(0).Run();
}

std::vector<std::string> view_text_pieces(const std::string& text) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        size_t n = std::min(kViewPiece, text.size() - at);
        // Looks only at a cut inside the text. If characters 62 and 63 of a 64-character window
        // are blanks, run goes back to 62 and n becomes 63: the piece ends in one blank and the
        // next one starts with the blank at 63.
        if (at + n < text.size() && n >= 2 && text[at + n - 1] == ' ' && text[at + n - 2] == ' ') {
            size_t run = at + n - 1;   // back to the first blank of the trailing run
            while (run > at && text[run - 1] == ' ') --run;
            // The result is at least 1 even when the whole window is blank, so the loop keeps
            // moving forward.
            n = run - at + 1;
        }
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    return pieces;
}

void insert_view_text(STMT* stmt, int32_t tabid, const char* text) {
    // A null or empty text gives no pieces and therefore no rows.
    const std::vector<std::string> pieces = view_text_pieces(text != nullptr ? text : "");
    for (size_t i = 0; i < pieces.size(); ++i)
        Sql(stmt, "insert into kprviews values (?,?,?)").Int(tabid).Int(static_cast<int32_t>(i)).Text(pieces[i].c_str()).Run();
}

namespace {

constexpr int kIndexParts = 64;   // part1 .. part64 of kprindices

// "insert into kprindices (idxname,...,part64) values (?,...)" from fixed pieces only.
std::string index_insert(bool qualified) {
    // The order here is the order CreateIndexSQL binds in: five fixed columns, the qualifier if
    // there is one, then the 64 parts. That makes 69 values, or 70 with a qualifier.
    std::string text = "insert into kprindices (idxname,tabid,idxtype,owner,npart,";
    if (qualified) text += "qualifier,";
    for (int i = 1; i <= kIndexParts; ++i) text += "part" + std::to_string(i) + ",";
    // Each part adds a comma after itself, so the last comma is turned into the closing bracket;
    // the value list below ends the same way.
    text.back() = ')';
    text += " values (?,?,?,?,?,";
    if (qualified) text += "?,";
    for (int i = 1; i <= kIndexParts; ++i) text += "?,";
    text.back() = ')';
    return text;
}

}  // namespace

void CreateIndexSQL(STMT* stmt, CreateIndexDesc* desc) {
    CON* con = STMT_Connection(stmt);
    const bool qualified = desc->qualifier != nullptr && *desc->qualifier != '\0';
    const char* owner = qualified ? desc->owner : CON_UID(con);
    int32_t tabid = 0, nindices = 0;
    {
        // Without a qualifier the new format reads only rows without one: an external table of
        // the same name is not this index's table.
        Sql table(stmt, qualified             ? "select tabid,nindices from kprtables where qualifier=? and owner=? and tabname=?"
                        : CON_JoinEngine(con) ? "select tabid,nindices from kprtables where qualifier is null and tabname=?"
                                              : "select tabid,nindices from kprtables where tabname=?");
        if (qualified) table.Text(desc->qualifier).Text(desc->owner);
        table.Text(desc->table);
        if (!table.Open()) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
        tabid = table.Int("tabid");
        // Read before the count goes up, since UpdateIndexStatistics needs to know whether the
        // table had an index before this one.
        nindices = table.Int("nindices");
    }
    // All 64 part columns are written, so those beyond the index's own parts get 0, a number that
    // no ordinary column has.
    std::vector<int32_t> values(kIndexParts, 0);
    {
        // Prepared once and bound anew for each part. Only the stored name is folded to upper
        // case, so the part name has to come in upper case already.
        Sql column(stmt, "select * from kprcolumns where tabid=? and {fn ucase (colname)}=?");
        for (int32_t i = 0; i < desc->nparts && i < kIndexParts; ++i) {
            IndPartDef& part = desc->parts[i];
            column.Rebind().Int(tabid).Text(part.name);
            if (!column.Open()) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
            const int32_t colno = column.Int("colno");
            // For a descending part on column 3 the row stores -3, while the record gets position
            // 2, counted from 0. DropIndexSQL turns the stored form back the same way.
            values[size_t(i)] = part.descending ? -colno : colno;
            part.position = colno - 1;
            part.hidden = (column.Int("notnull") & 4) != 0;
            // The stored spelling; it matched the name upper-cased, so it fits in its place.
            const std::string stored = column.Column("colname");
            // Never writes past the length the name already had, because the size of the buffer
            // behind it is not known here.
            const size_t n = std::min(stored.size(), std::strlen(part.name));
            std::memcpy(part.name, stored.data(), n);
            part.name[n] = '\0';
        }
    }
    {
        const std::string text = index_insert(qualified);
        Sql row(stmt, text.c_str());
        // The dummy flag wins over unique: such an index is stored as "X". DropIndexSQL and
        // rewrite_special_columns look for "U" and so pass it over.
        row.Text(desc->name).Int(tabid).Text(desc->dummy ? "X" : desc->unique ? "U" : "D").Text(owner).Int(desc->nparts);
        if (qualified) row.Text(desc->qualifier);
        for (int32_t v : values) row.Int(v);
        row.Run();
    }
    Sql(stmt, "update kprtables set nindices=nindices+1 where tabid=?").Int(tabid).Run();
    if (CON_IsCreating(con) < 2) {
        // Runs after the part loop on purpose: both calls use the hidden flags and the stored
        // spellings that the loop has just filled in.
        UpdateSpecialCols(stmt, desc);
        UpdateIndexStatistics(stmt, desc, nindices);
    }
}

void UpdateSpecialCols(STMT* stmt, const CreateIndexDesc* desc) {
    if (!desc->unique) return;
    {
        // Any existing row for the table means its special columns are already named, so a later
        // unique index adds nothing. The block ends the select before the inserts begin.
        Sql present(stmt, "select tname from odbc_special_colum where tname=?");
        if (present.Text(desc->table).Open()) return;
    }
    for (int32_t i = 0; i < desc->nparts; ++i)
        if (!desc->parts[i].hidden)
            Sql(stmt, "insert into odbc_special_colum (tname,cname) values (?,?)").Text(desc->table).Text(desc->parts[i].name).Run();
}

void UpdateIndexStatistics(STMT* stmt, const CreateIndexDesc* desc, int32_t nindices_before) {
    // Counts only the parts that are written: with the second of three parts hidden, the other two
    // get 1 and 2, without a gap.
    int32_t seq = 0;
    for (int32_t i = 0; i < desc->nparts; ++i) {
        const IndPartDef& part = desc->parts[i];
        if (part.hidden) continue;
        // Both flags are turned round for the table: a unique index stores non_unique 0, and the
        // first index of the table stores non_primary 0.
        Sql(stmt, kIndexStatistics).Text(desc->table).Int(desc->unique ? 0 : 1).Text(desc->name).Int(3).Int(++seq)
            .Text(part.name).Text(part.descending ? "D" : "A").Int(1000).Int(100).Int(nindices_before > 0 ? 1 : 0).Run();
    }
}

namespace {

// The rows of a table or view by number, and its ODBC rows by name.
void delete_table_rows(STMT* stmt, int32_t tabid) {
    // These three tables carry the table number, so the caller must have looked it up before its
    // kprtables row disappears here.
    for (const char* text : {"delete from kprtables where tabid=?", "delete from kprcolumns where tabid=?",
                             "delete from kprindices where tabid=?"})
        Sql(stmt, text).Int(tabid).Run();
}

void delete_odbc_rows(STMT* stmt, const char* name) {
    for (const char* text : {"delete from odbc_special_colum where tname=?", "delete from odbc_statistics where tname=?"})
        Sql(stmt, text).Text(name).Run();
}

// After a unique index went: the table's special columns are those of the remaining unique
// index of smallest name, as if it had been the first one made.
void rewrite_special_columns(STMT* stmt, int32_t tabid, const char* table) {
    // The dropped index must already be gone from kprindices when this runs, or its own row could
    // be chosen again below. The old rows go first, so a table without another unique index ends
    // up with none.
    Sql(stmt, "delete from odbc_special_colum where tname=?").Text(table).Run();
    std::vector<int32_t> colnos;
    {
        Sql indexes(stmt, "select * from kprindices where tabid=? order by idxname");
        bool row = indexes.Int(tabid).Open();
        // Reads on in name order past the indexes that are not unique and stops at the first "U".
        while (row && colnos.empty()) {
            if (indexes.Column("idxtype") == "U") {
                const int32_t n = std::min(indexes.Int("npart"), int32_t(kIndexParts));
                for (int32_t i = 1; i <= n; ++i) {
                    const std::string part = "part" + std::to_string(i);
                    // The sign only marks a descending part, so it is dropped to get the column
                    // number: -3 stands for column 3.
                    colnos.push_back(std::abs(indexes.Int(part.c_str())));
                }
                break;
            }
            row = indexes.Next();
        }
    }
    // The numbers were collected first and the index set is closed by now, so this select does not
    // run inside the other one. A number without a column row is skipped, not treated as an error.
    Sql column(stmt, "select * from kprcolumns where tabid=? and colno=?");
    for (int32_t colno : colnos) {
        if (!column.Rebind().Int(tabid).Int(colno).Open()) continue;
        if (column.Int("notnull") & 4) continue;   // hidden
        const std::string name = column.Column("colname");
        Sql(stmt, "insert into odbc_special_colum (tname,cname) values (?,?)").Text(table).Text(name.c_str()).Run();
    }
}

}  // namespace

// A dropped table's alternative key orders and statistics go with it: a new table of the name
// must not inherit them (a stale KPRALTIND row names an index the new table may lack, and every
// look-up of the table then fails). A dictionary made before those tables existed has none.
void delete_key_order_rows(STMT* stmt, const char* name) {
    CON* con = STMT_Connection(stmt);
    const char* stats = CON_JoinEngine(con) ? "delete from KPRSTATS where qualifier is null and tabname=?"
                                            : "delete from KPRSTATS where tabname=?";
    for (const char* text : {"delete from KPRALTIND where tabname=?", stats}) {
        // Uses a plain set because Sql would fail the whole DROP when the statement cannot be
        // prepared, and here that is taken to mean that the table does not exist. Failures after
        // that point do fail the DROP.
        RSET* set = RSET_Create(con, text);
        if (set == nullptr) continue;   // no such table in this dictionary
        ScopeExit drop([&] { RSET_Destroy(set); });
        if (RSET_ParamText(set, 0, name) != 0 || RSET_Execute(set) != 0)
            STMT_Error(__FILE__, __LINE__, stmt, errno, "RSET error");
    }
}

void DropTableSQL(STMT* stmt, const DropTableDesc* desc) {
    // Comes first because it needs the kprtables row that the next call deletes, and because a
    // wrong name or type then fails before anything is changed.
    const int32_t tabid = get_tabid(stmt, desc->qualifier, desc->owner, desc->name, "T");
    delete_table_rows(stmt, tabid);
    Sql(stmt, "delete from kprsources where tabname=?").Text(desc->name).Run();
    delete_odbc_rows(stmt, desc->name);
    // These rows are found by the bare table name, so for a qualified table they are left alone:
    // they could belong to an unqualified table of the same name.
    if (desc->qualifier == nullptr || *desc->qualifier == '\0') delete_key_order_rows(stmt, desc->name);
}

void DropViewSQL(STMT* stmt, const char* view) {
    // The type "V" keeps DROP VIEW from taking a table of that name. The number is kept in a
    // variable, since the view text is deleted by it after the kprtables row has gone.
    const int32_t tabid = get_tabid(stmt, nullptr, nullptr, view, "V");
    delete_table_rows(stmt, tabid);
    Sql(stmt, "delete from kprviews where tabid=?").Int(tabid).Run();
    delete_odbc_rows(stmt, view);
}

void DropIndexSQL(STMT* stmt, DropIndexDesc* desc) {
    const bool new_format = CON_JoinEngine(STMT_Connection(stmt)) != 0;
    int32_t tabid = 0;
    // Copied out of the index row before it is deleted; the owner narrows the delete below and the
    // type decides whether the special columns are rewritten.
    std::string owner, type;
    {
        Sql index(stmt, new_format ? "select * from kprindices where qualifier is null and idxname=?"
                                   : "select * from kprindices where idxname=?");
        if (!index.Text(desc->name).Open()) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_NOT_FOUND_TABLE);
        tabid = index.Int("tabid");
        owner = index.Column("owner");
        type = index.Column("idxtype");
        // The clamp keeps the loop within the columns part1 to part64, whatever count the row
        // holds.
        desc->nparts = std::clamp(index.Int("npart"), int32_t(0), int32_t(kIndexParts));
        for (int32_t i = 0; i < desc->nparts; ++i) {
            const std::string part = "part" + std::to_string(i + 1);
            // Turns the stored number into a position counted from 0 and loses the direction: both
            // 3 and -3 give 2.
            desc->positions[i] = std::abs(index.Int(part.c_str())) - 1;
        }
    }
    {
        Sql table(stmt, "select * from kprtables where tabid=?");
        if (!table.Int(tabid).Open()) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_NOT_FOUND_TABLE);
        const std::string name = table.Column("tabname");
        // Cuts a name that is too long for the record and leaves a byte for the NUL. The deletes
        // by table name below read it from there, so it must be filled in before them.
        const size_t n = std::min(name.size(), sizeof desc->table - 1);
        std::memcpy(desc->table, name.data(), n);
        desc->table[n] = '\0';
    }
    // Only the row found goes: an external table's index may share the name.
    if (new_format)
        Sql(stmt, "delete from kprindices where qualifier is null and owner=? and idxname=?").Text(owner.c_str()).Text(desc->name).Run();
    else
        Sql(stmt, "delete from kprindices where idxname=?").Text(desc->name).Run();
    Sql(stmt, "update kprtables set nindices=nindices-1 where tabid=?").Int(tabid).Run();
    Sql(stmt, "delete from odbc_statistics where tname=? and ind_name=?").Text(desc->table).Text(desc->name).Run();
    // Last, because the search for a remaining unique index must no longer find the row deleted
    // above.
    if (type == "U") rewrite_special_columns(stmt, tabid, desc->table);
}

void AlterTableSQL(AlterDetail* detail) {
    STMT* stmt = detail->stmt;
    int32_t tabid = 0;
    {
        // As for CREATE INDEX: without a qualifier the new format takes only unqualified rows.
        Sql table(stmt, CON_JoinEngine(STMT_Connection(stmt)) ? "select tabid,nindices from kprtables where qualifier is null and tabname=?"
                                                             : "select tabid,nindices from kprtables where tabname=?");
        if (!table.Text(detail->table).Open()) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
        tabid = table.Int("tabid");
    }
    {
        // Stands before the first write, so a column that already exists leaves the dictionary
        // unchanged.
        Sql present(stmt, "select * from kprcolumns where tabid=? and colname=?");
        if (present.Int(tabid).Text(detail->column).Open()) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
    }
    int32_t ncols = 0;
    {
        Sql count(stmt, "select ncols from kprtables where tabid=?");
        if (!count.Int(tabid).Open()) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_GENERAL_ERROR);
        ncols = count.Int("ncols");
    }
    // A table with 5 columns gets its new one as number 6, and the update below then sets ncols to
    // 6. The two must agree, since the next ADD takes its number from ncols.
    Sql(stmt, kColumnRow).Text(detail->column).Int(tabid).Int(ncols + 1).Int(detail->sqltype)
        .Int(SQLPrecision(detail->sqltype, detail->precision)).Int(detail->scale).Int(detail->notnull).Run();
    Sql(stmt, "update kprtables set ncols=? where tabid=?").Int(ncols + 1).Int(tabid).Run();
}

int32_t CreateViewSQL(STMT* stmt, CreateViewDesc* desc) {
    // The order matters: CreateIndexSQL looks up the table row and the column rows that this call
    // inserts. The number it returns is also the key of the text pieces.
    const int32_t tabid = CreateTableSQL(stmt, desc->table);
    if (desc->index != nullptr) CreateIndexSQL(stmt, desc->index);
    insert_view_text(stmt, tabid, desc->text);
    return tabid;
}
