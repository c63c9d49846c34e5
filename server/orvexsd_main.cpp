// orvexsd_main.cpp - the network server program.
#include "server/unixserv.h"

int main(int argc, char** argv) { return ServerDaemonMain(argc, argv); }
