// tp.h - the transaction commands of the "TransProc" escape.
// A client types TRANSACTION [MODE] ON or OFF, COMMIT [WORK] or ROLLBACK [WORK] as text; the
// command is carried out by the call-interface function a client would call (connect option
// 102, SQLTransact) on the connection's own handle, so it behaves exactly like that call.
#pragma once

struct CON;

// Runs one command. Answers the called function's result; invalid syntax (message 3) and an
// unknown first word (message 2) are posted on the connection and leave through its trap.
int tp_TransactionProcessing(CON* con, const char* text);
