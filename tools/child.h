// child.h - the network test responder echod: its main program and command processing.
// echod listens on a TCP port, accepts one test client, answers its packets (packet.h) until the
// client quits or the connection fails, and logs every step to "cplog.txt" in the current
// directory and to standard output. One process, one client per run.
#pragma once
#include <cstdint>

constexpr uint16_t ECHOD_DEFAULT_PORT = 4001;
constexpr const char* ECHOD_LOG_FILE = "cplog.txt";
constexpr int ECHOD_EXIT_FAILURE = 10;   // socket set-up failed or the log cannot be opened

// Appends the text and a new line to the log file and prints it on standard output; the dated
// form puts the local time (asctime, without its new line) and a blank in front.
void LogFunction(const char* text);
void DateLogFunction(const char* text);
// Prints "Pingwell is terminating" and exits with the status.
[[noreturn]] void CleanupAndExit(int status);

// The port named by the first argument; 0, text that is not a decimal number or a value that
// is no TCP port logs "Invalid port number -defaulting to 4001" and gives 4001.
uint16_t EchodPort(int argc, char** argv);
// Answers one packet; 0 when the session ends (QUIT, a failed echo reply), else 1.
int ProcessCommand(int sock, const uint8_t* data, uint32_t length, uint16_t command);
// The whole program: set up, accept one client, serve it, exit.
[[noreturn]] void ChildMain(int argc, char** argv);
