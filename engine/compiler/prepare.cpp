// prepare.cpp - the prepare pipeline (see prepare.h).
#include "engine/compiler/prepare.h"

#include <cstdio>
#include <exception>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/uf.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/gensel.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/ptree.h"
#include "engine/datasource/kpr.h"
#include "head/qss_iface.h"

namespace {

// A stage that leaves early takes the statement's compiled form with it: type 0 and no detail,
// so nothing half-built can be executed.
class Unprepared {
public:
    explicit Unprepared(STMT* stmt) : stmt_(stmt), exceptions_(std::uncaught_exceptions()) {}
    ~Unprepared() {
        if (std::uncaught_exceptions() > exceptions_) STMT_SetDetail(stmt_, STMT_NONE, nullptr);
    }
    Unprepared(const Unprepared&) = delete;
    Unprepared& operator=(const Unprepared&) = delete;

private:
    STMT* stmt_;
    int exceptions_;
};

}  // namespace

Ptree* PrepareStage1(STMT* stmt, const char* text, int32_t length) {
    Unprepared guard(stmt);
    STMT_ClearParam(stmt);
    STMT_SetDetail(stmt, STMT_NONE, nullptr);
    STMT_SetSpecial(stmt, nullptr, nullptr);
    Ptree* tree = ParseSQL(stmt, text, length);
    if (PT_RootNode(tree) != nullptr) CAT_Resolve(tree);
    return tree;
}

void PrepareStage2(STMT* stmt, Ptree* tree) {
    Unprepared guard(stmt);
    UF_CreateStmt(stmt);
    GEN_Stmt(tree);
    CON* con = STMT_Connection(stmt);
    if (!CON_JoinEngine(con)) return;
    // The local form is complete here; the remote one is built from the same tree.
    if (const int r = reconstitute(stmt, tree); r != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to generate remote query (%d)", r);
        STMT_ErrorWithState(__FILE__, __LINE__, stmt, 0, "S1000", text);
    }
    if (!con->MXJShowPlan) QSS_Initialise(stmt);
}

void Prepare(STMT* stmt, const char* text, int32_t length) {
    Unprepared guard(stmt);
    // The catalog's look-ups of the statement's tables are each a dictionary read transaction:
    // they share one reader lock while the statement is prepared.
    struct ReadHold {
        SDS* held;
        explicit ReadHold(CON* con) : held(KPR_BeginReadHold(con)) {}
        ~ReadHold() { KPR_EndReadHold(held); }
        ReadHold(const ReadHold&) = delete;
        ReadHold& operator=(const ReadHold&) = delete;
    } hold(STMT_Connection(stmt));
    Ptree* tree = PrepareStage1(stmt, text, length);
    if (PT_RootNode(tree) == nullptr) return;
    GeneratePlan(tree);
    PrepareStage2(stmt, tree);
}
