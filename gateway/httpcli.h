// httpcli.h - the HTTP gateway's query run: connects to the database server through the client
// library as an ordinary client, runs one query and builds its answer, the result rows or the
// error, as an XML document in memory (the gateway sends it as the response body; no file is
// written, so no request ever sees another's result). Every text in the document is escaped
// and characters XML 1.0 forbids are dropped, so the document is always well formed.
#pragma once
#include <string>

namespace qncli {

// One query request.
struct HttpRequest {
    std::string dictionary;    // the data-source name
    std::string query;
    char login_mode = 'N';     // 'N' none, 'M' multi-tier login, 'G' GRANT/REVOKE login
    std::string credentials;   // user, colon, password
};

// Runs the request into doc: 0 when doc holds an answer (rows, nothing, or an error element,
// a refused connection's too), -2 when the data source refused it with its
// multi-tier security, -3 with its GRANT/REVOKE security. ini_path: the server INI (null: found
// as the server finds it).
int httpClient(const HttpRequest& req, std::string* doc, const char* ini_path = nullptr);

// Text escaped for XML: & < > " ' as entities, characters XML 1.0 forbids dropped.
std::string XmlEscape(const std::string& text);

}  // namespace qncli
