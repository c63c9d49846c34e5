// view_prepare_doubles.h - what the prepare-stage doubles record and run.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct STMT;

struct ViewPrepareDoubles {
    std::vector<std::string> texts;          // texts given to stage 1
    std::function<void(STMT*)> build;        // stage 2: builds the nested statement
};

ViewPrepareDoubles& view_prepare_doubles();
