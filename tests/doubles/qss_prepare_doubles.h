// qss_prepare_doubles.h - what the doubles of the pass-through prepare services answer and count.
#pragma once

struct QssPrepareDoubles {
    int result = 0;          // reconstitute's answer
    int reconstitutes = 0;   // calls of reconstitute
    int initialises = 0;     // calls of QSS_Initialise
};

QssPrepareDoubles& qss_prepare_doubles();   // the process's; tests reset it with = QssPrepareDoubles{}
