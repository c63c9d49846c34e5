// qplan.h - the query-plan printer behind the "ShowQueryPlan" escape command.
// It writes the compiled form of a SELECT, DELETE, INSERT or UPDATE into the escape's reply: for
// every query block the tables in join order with their access (sequential, indexed, view,
// external), every index action with its key bounds, and every filter. Level 1 (and any level
// but 2 and 3) renders each byte-code program back into a readable expression; levels 2 and 3
// dump it opcode by opcode with the result tables and aggregate code. Query blocks are named by
// paths: the top block (every UNION branch) is 1, subquery j of block P is P.(j+1).
#pragma once
#include <cstdint>
#include <string>

struct SEL;
struct DeleteDetail;
struct InsertDetail;
struct UpdateDetail;
struct QRY;
struct EscReply;

void print_select(SEL* sel, int level, EscReply& reply);
void print_delete(DeleteDetail* detail, int level, EscReply& reply);
void print_insert(InsertDetail* detail, int level, EscReply& reply);
void print_update(UpdateDetail* detail, int level, EscReply& reply);
// One query block and its subqueries, the block named by path ("1", "1.2").
void print_query_plan(QRY* qry, int level, const std::string& path, EscReply& reply);
// One byte-code program of the query as tokens: dumped (levels 2, 3) or rendered.
void odbc_add_code(QRY* qry, const uint8_t* code, int level, const std::string& path, EscReply& reply);
