// prepare.h - the prepare pipeline: every SQL text that reaches the engine is compiled here into
// the executable form that hangs on its STMT. Stage 1 parses and resolves, the planner plans every
// query block, stage 2 runs the statement-creation user exit, generates the query objects and,
// with the cross-source join mode on, prepares the remote form of the statement. The call
// interface and the view driver call the stages through head/prepare_iface.h, which holds their
// declarations; this header adds nothing of its own.
#pragma once
#include "head/prepare_iface.h"
