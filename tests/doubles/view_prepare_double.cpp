// Test doubles of the prepare stages the view driver runs on a nested statement: stage 1
// records the text and answers a tree standing for it; stage 2 hands the nested statement to
// the test's builder, which makes its query objects by hand. Only the catalog's tests, which
// look views up in a scripted dictionary without the call interface, still get them: a program
// that links the call interface links the real pipeline, which wins over these.
#include "head/prepare_iface.h"
#include "tests/doubles/view_prepare_doubles.h"

ViewPrepareDoubles& view_prepare_doubles() {
    static ViewPrepareDoubles d;
    return d;
}

__attribute__((weak)) Ptree* PrepareStage1(STMT*, const char* text, int32_t length) {
    view_prepare_doubles().texts.emplace_back(text, size_t(length));
    return reinterpret_cast<Ptree*>(&view_prepare_doubles());
}
__attribute__((weak)) void PrepareStage2(STMT* stmt, Ptree*) {
    if (view_prepare_doubles().build) view_prepare_doubles().build(stmt);
}
