// orvexhttp_main.cpp - the HTTP gateway.
#include "gateway/http.h"

int main(int argc, char** argv) { return qncli::HttpMain(argc, argv); }
