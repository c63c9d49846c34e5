// Test doubles of the view driver's services the statement and query objects call (that driver
// is not built yet): closing a view, handing it its outer query and parsing its text are recorded in
// stmt_doubles().
#include "head/view_iface.h"
#include "tests/doubles/stmt_doubles.h"

__attribute__((weak)) void ViewSetClosed(void* view) { stmt_doubles().closed_views.push_back(view); }
__attribute__((weak)) void ViewSetOuterQuery(void* view, QRY* qry) { stmt_doubles().view_outer[view] = qry; }
__attribute__((weak)) void ViewParse(STMT*, const char*, CAT_VIEW* view) { stmt_doubles().parsed_views.push_back(view); }
