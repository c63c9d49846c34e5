// qss.cpp - the pass-through driver $$QSS (see qss.h).
#include "engine/datasource/qss.h"
