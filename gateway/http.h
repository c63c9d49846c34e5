// http.h - the HTTP gateway orvexhttp: a small HTTP/1.0 server in one select-loop process
// (gateway/svr.h). It serves the files of the HTTPContent directory and, for a request naming
// a data source ("kpr") and a query ("SQL"), runs the query as an ordinary client of the
// database server (gateway/httpcli.h) and answers with the XML document, asking for a Basic
// login when the data source needs one. Each client's request is gathered without blocking the
// loop and checked whole before anything runs; its response is written without blocking, so a
// slow client stalls nobody. A query holds the loop while it runs.
#pragma once
#include <cstddef>
#include <ctime>
#include <map>
#include <string>

#include "gateway/httpcli.h"

namespace qncli {

constexpr size_t kHttpLineMax = 1023;           // request and header lines, path, query
constexpr size_t kHttpKprMax = 49;              // data-source name
constexpr size_t kHttpHeadMax = 64 * 1024;      // the whole header block
constexpr size_t kHttpBodyMax = 1024 * 1024;    // a POST body, read and ignored
constexpr int kHttpClientSeconds = 30;          // to send the request, and to read the response

// One client of the loop.
struct HttpConn {
    time_t deadline = 0;       // dropped when passed: the request, or the response, took too long
    std::string in;            // what arrived so far
    bool responding = false;
    std::string out;           // the response
    size_t sent = 0;
    int status = 0;
};

struct HttpGateway {
    std::string content;       // the HTTPContent directory
    std::string ini_path;      // the server INI (empty: found as the server finds it)
    std::map<int, HttpConn> conns;
    // The query run; tests may put another in its place.
    int (*run)(const HttpRequest& req, std::string* doc, const char* ini_path) = httpClient;
};

// The response to one whole request (request line, headers, empty line, any body); *status
// gets its code.
std::string HttpHandle(HttpGateway& g, const std::string& request, int* status);

// Decoding helpers.
std::string filter_path(const std::string& s);   // "+" a blank, "%hh" that byte
// Splits a target into the decoded path and the kpr and SQL values; false when one is longer
// than its limit.
bool parse_request(const std::string& target, std::string* path, std::string* kpr, std::string* sql);
// The path without its leading "/" and final "/"; false when it has more than one segment.
bool validatePath(std::string* path);
// Strict Base64 (the standard alphabet, padding only at the end); false when the text is not.
bool base64_decode(const std::string& in, std::string* out);
// Whether Basic credentials can be tried: user and password non-empty, no control character or
// "}", a user that is no directive string ("$$") and a password that is not the special one.
bool CredentialsUsable(const std::string& credentials);
// A text for the log: control characters written as "?".
std::string LogSafe(const std::string& s);

// The program: "port=N"; returns the exit status.
int HttpMain(int argc, char** argv);

}  // namespace qncli
