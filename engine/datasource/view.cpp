// view.cpp - the view driver (see view.h).
#include "engine/datasource/view.h"

#include <cstring>
#include <string>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/colconv.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "engine/exec/exec.h"
#include "engine/api/stmt.h"
#include "head/prepare_iface.h"

namespace {

// Serves a view as a table by running a nested statement built from the view's text and copying
// each of its rows into the reading table's row buffer. ViewNew and ViewParse build the record and
// the first prepare stage, ViewInit finishes the prepare, ViewOpen executes, ViewStart chooses
// between rewinding and running again, and ViewNext fetches. The started and pending flags carry
// progress from call to call, so that an interrupted run is taken up again.
// PotentiallyAddViewColumn records the outer values the nested statement used, and outer_changed
// compares them with the current ones.
VIEW* view_of(TAB* tab) { return static_cast<VIEW*>(TAB_View(tab)); }
const char* name_of(VIEW* v) { return v->name != nullptr ? v->name : ""; }
CON* con_of(TAB* tab) { return TAB_Connection(tab); }

// Both lengths shrink past trailing blanks before anything is compared: "v  " goes from 3 to 1 and
// matches "V", and a name of blanks only equals an empty one. Only a to z are folded, independent
// of the locale.
bool same_name(const char* a, const char* b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    while (la > 0 && a[la - 1] == ' ') --la;
    while (lb > 0 && b[lb - 1] == ' ') --lb;
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// Copies the characters without the terminator; the extra byte ends the string only because the
// statement's pool hands out zeroed memory, which this function relies on.
char* copy_text(STMT* stmt, const char* s) {
    size_t n = std::strlen(s);
    auto* out = static_cast<char*>(STMT_Alloc(stmt, n + 1));
    std::memcpy(out, s, n);
    return out;
}

// Every failure of the driver is posted: an unposted -1 would end the rows without a word.
[[noreturn]] void fail(TAB* tab, const std::string& text) { TAB_ErrorWithState(tab, 0, __FILE__, __LINE__, "S1000", text.c_str()); }

// Returns only while the view is open. On a closed view fail leaves through the trap, so callers
// simply continue and test no result.
void refuse_if_closed(TAB* tab, VIEW* v) {
    if (!v->closed) return;
    std::string text = "View Already Closed [" + std::string(name_of(v)) + "]";
    LOGMSG(con_of(tab), LOG_DBG, "%s", text.c_str());
    fail(tab, text);
}

[[noreturn]] void read_only(TAB* tab, VIEW* v) {
    LOGMSG(con_of(tab), LOG_ERR, "Cannot open READ-ONLY view for update (%s)", name_of(v));
    fail(tab, "Cannot open READ-ONLY view for update");
}

bool still_executing(VIEW* v) { return CON_AsyncInterrupt(STMT_Connection(v->stmt), v->stmt) != 0; }

// Runs the nested statement afresh; 6 when it is still executing.
int execute(VIEW* v) {
    // Cleared before the run and set again only when it is interrupted, so a set flag tells the
    // next ViewStart or ViewNext to call execute again.
    v->pending = 0;
    // ViewNext counts rows against the limit from here, so each run starts from zero.
    v->stmt->rows_fetched = 0;
    Execute(v->stmt);
    if (still_executing(v)) {
        v->pending = 1;
        return TIO_INTERRUPTED;
    }
    return TIO_OK;
}

// An empty list gives false: a nested statement that read no outer value is not run again on this
// ground. With outer values 1, 1, 2 the copy still matches at the second row and differs at the
// third.
bool outer_changed(VIEW* v) {
    for (ViewOuterValue* e = v->outer; e != nullptr; e = e->next) {
        // Both flags are reduced to true or false first, so two different non-zero values count as
        // the same NULL state.
        if ((e->col->null != 0) != (e->null != 0)) return true;
        if (e->len > 0 && std::memcmp(e->copy, e->col->field, size_t(e->len)) != 0) return true;
    }
    return false;
}

// Rewind and start share ViewStart, and sequential and next share ViewNext, so a start on a view
// goes to its first row and looks at no key.
const DSD_CAPABILITY kCaps[] = {
    {DSD_INITIALISE, DSD_Fn(ViewInit)},  {DSD_OPEN, DSD_Fn(ViewOpen)},       {DSD_CLOSE, DSD_Fn(ViewClose)},
    {DSD_REWIND, DSD_Fn(ViewStart)},     {DSD_SEQUENTIAL, DSD_Fn(ViewNext)}, {DSD_START, DSD_Fn(ViewStart)},
    {DSD_NEXT, DSD_Fn(ViewNext)},        {DSD_INSERT, DSD_Fn(ViewInsert)},   {DSD_UPDATE, DSD_Fn(ViewUpdate)},
    {DSD_DELETE, DSD_Fn(ViewDelete)},    {DSD_TRANSACT, DSD_Fn(ViewTransact)},
    {DSD_LOCKRECORD, DSD_Fn(ViewLockRecord)},
};
// The 12 is the number of entries in kCaps and has to change with that table.
const DSD kView = {"$$VIEW", 12, kCaps, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};

}  // namespace

void ViewLink(CON* con) { AddDataSource(con, &kView); }

VIEW* ViewNew(STMT* parent, TAB* tab, const char* name, const char* text) {
    auto* v = static_cast<VIEW*>(STMT_Alloc(parent, sizeof(VIEW)));
    // The mark is stepped over before the copy, so "*SELECT X FROM B" stores check 1 and the text
    // "SELECT X FROM B"; the parser does not see the asterisk.
    if (text[0] == '*') {
        v->check = 1;
        ++text;
    }
    v->text = copy_text(parent, text);
    TAB_SetView(tab, v);
    v->stmt = STMT_NewView(STMT_Connection(parent), parent, v);
    // Has to come last: it reads the text and puts the name on the nested statement, both set just
    // above.
    ViewParse(parent, name, v);
    return v;
}

void ViewParse(STMT* stmt, const char* name, CAT_VIEW* view) {
    STMT* nested = view->stmt != nullptr ? view->stmt : stmt;
    CON* con = STMT_Connection(nested);
    // The name outlives the purge that parsing the text starts with: it is the nested
    // statement's for the recursion check, in the pool that is never purged.
    const size_t n = std::strlen(name);
    view->name = static_cast<char*>(STMT_PermAlloc(nested, n + 1));
    std::memcpy(view->name, name, n);
    STMT_SetViewName(nested, view->name);
    LOGMSG(con, LOG_DBG, "Parsing View %s-[%s]", name, view->text != nullptr ? view->text : "");
    // Starts at the parent because the nested statement was given this very name two steps earlier
    // and would match itself. Climbing the whole chain also catches a detour, such as V reading W
    // reading V.
    for (STMT* p = STMT_Parent(nested); p != nullptr; p = STMT_Parent(p)) {
        const char* other = STMT_ViewName(p);
        if (other != nullptr && same_name(other, name)) {
            LOGMSG(con, LOG_DBG, "RECURSION DETECTED %s", name);
            view->tree = nullptr;
            return;
        }
    }
    const char* text = view->text != nullptr ? view->text : "";
    view->tree = PrepareStage1(nested, text, int32_t(std::strlen(text)));
}

// Keeps one entry per outer column: a column already listed has its copy refreshed, a new one goes
// to the head of the list. Without a view behind the query, or without a column, nothing is
// recorded.
void PotentiallyAddViewColumn(QRY* qry, COL* col) {
    auto* v = static_cast<VIEW*>(STMT_ViewLoopBack(QRY_Stmt(qry)));
    if (v == nullptr || col == nullptr) return;
    ViewOuterValue* e = v->outer;
    while (e != nullptr && e->col != col) e = e->next;
    if (e == nullptr) {
        e = static_cast<ViewOuterValue*>(STMT_Alloc(v->stmt, sizeof(ViewOuterValue)));
        // The length is fixed when the entry is made and sizes the buffer; later refreshes and
        // comparisons use this stored length.
        e->len = COL_DataLen(col);
        e->col = col;
        e->copy = e->len > 0 ? static_cast<uint8_t*>(STMT_Alloc(v->stmt, size_t(e->len))) : nullptr;
        e->next = v->outer;
        v->outer = e;
    }
    // Runs for new and known entries alike, so the copy holds the value of the latest read.
    if (e->len > 0) std::memcpy(e->copy, col->field, size_t(e->len));
    e->null = col->null;
}

// Makes ViewOpen, ViewStart and ViewNext fail and keeps ViewClose from freeing the nested
// statement. ViewInit clears the flag again.
void ViewSetClosed(void* view) { static_cast<VIEW*>(view)->closed = 1; }
void ViewSetOuterQuery(void* view, QRY* qry) { static_cast<VIEW*>(view)->outer_query = qry; }
QRY* ViewOuterQuery(void* view) { return view != nullptr ? static_cast<VIEW*>(view)->outer_query : nullptr; }

int ViewInit(TAB* tab) {
    VIEW* v = view_of(tab);
    LOGMSG(con_of(tab), LOG_DBG, "Initialising View %s-[%s]", name_of(v), v->text != nullptr ? v->text : "");
    // A view that refers to itself has nothing to run: the statement using it fails.
    if (v->tree == nullptr) fail(tab, "RECURSION DETECTED " + std::string(name_of(v)));
    PrepareStage2(v->stmt, static_cast<Ptree*>(v->tree));
    v->closed = 0;
    return TIO_OK;
}

int ViewOpen(TAB* tab) {
    VIEW* v = view_of(tab);
    LOGMSG(con_of(tab), LOG_DBG, "Opening View [%s]", name_of(v));
    refuse_if_closed(tab, v);
    QRY* q = TAB_Query(tab);
    // ViewClose makes the same test, so while the query is in this state neither call touches the
    // nested statement.
    if (q != nullptr && QRY_BouncingNow(q)) return TIO_OK;
    // A table that is already open is only rewound; its nested statement is not executed a second
    // time here.
    if (TAB_OpenState(tab)) {
        Rewind(v->stmt);
        return still_executing(v) ? TIO_INTERRUPTED : TIO_OK;
    }
    STMT* user = TAB_Stmt(tab);
    bool in_subquery = q != nullptr && (QRY_IsSubQuery(q) || QRY_Parent(q) != nullptr);
    int32_t type = STMT_Type(user);
    // Only the table being changed is refused. An UPDATE that reads the view inside a subquery
    // passes, since in_subquery is then true.
    if (!in_subquery && ((type == STMT_SELECT && STMT_IsSelectForUpdate(user)) || type == STMT_UPDATE || type == STMT_DELETE))
        read_only(tab, v);
    // Refuses the view as the target of an INSERT, while an INSERT that selects from the view goes
    // on.
    if (type == STMT_INSERT && QRY_InsertTable(user) == tab) read_only(tab, v);
    // Makes the first ViewStart after this open use the rows of this run instead of rewinding
    // them.
    v->started = 0;
    return execute(v);
}

int ViewStart(TAB* tab) {
    VIEW* v = view_of(tab);
    CON* con = con_of(tab);
    LOGMSG(con, LOG_DBG, "Start View [%s]", name_of(v));
    refuse_if_closed(tab, v);
    if (v->started) {
        LOGMSG(con, LOG_DBG, "Restart View [%s]", name_of(v));
        if (v->pending || outer_changed(v)) {
            // A pending run is continued as it stands; closing the statement first would throw
            // away the work under way.
            if (!v->pending) {
                LOGMSG(con, LOG_DBG, "Reopen View [%s]", name_of(v));
                CloseStmt(v->stmt);
            }
            if (execute(v) == TIO_INTERRUPTED) return TIO_INTERRUPTED;
        } else {
            LOGMSG(con, LOG_DBG, "Rewind View [%s]", name_of(v));
            // A rewind delivers the rows from the top, so the count for the row limit restarts
            // with it.
            v->stmt->rows_fetched = 0;
            Rewind(v->stmt);
            if (still_executing(v)) return TIO_INTERRUPTED;
        }
    } else if (v->pending || outer_changed(v)) {
        // A nested statement that collected its rows at the open read the outer values then:
        // when they moved since, its rows are not this row's.
        if (!v->pending) CloseStmt(v->stmt);
        if (execute(v) == TIO_INTERRUPTED) return TIO_INTERRUPTED;
    }
    // Set only once the rows are ready. An interrupted first start returns earlier, and the
    // repeated call takes the same branch again.
    v->started = 1;
    return TIO_OK;
}

int ViewNext(TAB* tab) {
    VIEW* v = view_of(tab);
    CON* con = con_of(tab);
    LOGMSG(con, LOG_DBG, "Read Next From View [%s]", name_of(v));
    refuse_if_closed(tab, v);
    // Covers reading without a start after an interrupted open: the run must complete before a row
    // can be fetched.
    if (!v->started && v->pending && execute(v) == TIO_INTERRUPTED) return TIO_INTERRUPTED;
    auto* sel = static_cast<SEL*>(STMT_Detail(v->stmt));
    QRY_SetOrientation(sel->queries[0], FETCH_NEXT, 0);
    int rc = Fetch(v->stmt);
    LOGMSG(con, LOG_DBG, "Read Next From View res %d", rc);
    if (rc == 2) return TIO_INTERRUPTED;
    // With 2 already handled, every other non-zero result ends the rows.
    if (rc != 0) return TIO_EOF;
    STMT* nested = v->stmt;
    nested->rows_fetched += 1;
    int32_t max = STMT_MaxRows(nested);
    // Both -1 and 0 stand for no limit. With a limit of 2, the counts 1 and 2 pass and the third
    // fetched row makes 3, which ends the rows before it is copied.
    if (max != -1 && max != 0 && nested->rows_fetched > max) return TIO_EOF;
    TAB_CopyRowBuf(tab, sel->result);
    return TIO_OK;
}

int ViewClose(TAB* tab) {
    VIEW* v = view_of(tab);
    LOGMSG(con_of(tab), LOG_DBG, "Closing View [%s]%s", name_of(v), v->closed ? " (closed)" : "");
    QRY* q = TAB_Query(tab);
    if (q != nullptr && QRY_BouncingNow(q)) return TIO_OK;
    if (TAB_OpenState(tab)) {
        TAB_SetOpen(tab, 0);
        // A view marked closed keeps its nested statement untouched here; the table is still set
        // to not open.
        if (!v->closed) STMT_Free(v->stmt, 0);
    }
    return TIO_OK;
}

namespace {
// Has no return statement because read_only leaves through the trap.
int write_refused(TAB* tab, const char* what) {
    VIEW* v = view_of(tab);
    LOGMSG(con_of(tab), LOG_DBG, "%s View [%s]", what, name_of(v));
    read_only(tab, v);
}
}  // namespace

int ViewInsert(TAB* tab) { return write_refused(tab, "Insert"); }
int ViewUpdate(TAB* tab) { return write_refused(tab, "Update"); }
int ViewDelete(TAB* tab) { return write_refused(tab, "Delete"); }
int ViewLockRecord(TAB* tab) { return write_refused(tab, "LockRecord"); }

int ViewTransact(CON* con, int32_t action, void*) {
    LOGMSG(con, LOG_DBG, "Transact View %d", action);
    return 0;
}
