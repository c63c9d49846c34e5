// echod_main.cpp - the network test responder echod: answers a network-path tester's packets
// on one TCP connection (tools/child.h).
#include "tools/child.h"

int main(int argc, char** argv) { ChildMain(argc, argv); }
