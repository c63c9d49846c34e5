// orvexi_main.cpp - the interactive SQL client.
#include <cstdio>

#include "tools/isql.h"

int main(int argc, char** argv) { return qncli::IsqlMain(argc, argv, stdin, stdout, stdout, stderr); }
