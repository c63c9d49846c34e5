// recondml.h - remote texts of INSERT, UPDATE and DELETE on a table of another database, and of
// CREATE TABLE, CREATE INDEX and DROP TABLE there.
// A change goes to the remote side as one statement whenever everything it needs lives on the
// target's source; otherwise ("split") a remote SELECT finds the rows and each row is changed
// through a positioned statement, SQLSetPos or the remote row identifier. A value the remote
// side cannot compute is sent as a parameter taken from the engine's row buffer. DDL texts are
// run by the DDL execution through QSS_ExecuteDirect. Called by reconstitute (reconq.h).
#pragma once
#include "engine/datasource/recon.h"

struct Ptree;

int recon_insert(ReconEnv& env, Ptree* tree);
int recon_update(ReconEnv& env, Ptree* tree);
int recon_delete(ReconEnv& env, Ptree* tree);
int recon_create(ReconEnv& env, Ptree* tree);   // TABLE and INDEX; other kinds 0
int recon_drop(ReconEnv& env, Ptree* tree);     // TABLE; INDEX of a remote table fails
