// httpcli.cpp - the HTTP gateway's query run and XML result.
#include "gateway/httpcli.h"

#include <vector>

#include "driver/clisess.h"

namespace qncli {
namespace {

// Runs one query for the gateway and builds the XML answer by appending to a single string.
// httpClient has Head open the dataset element, finds the server, connects, opens a statement and
// has RunQuery add the result; every way out closes the dataset once, inside ConnectHttp when the
// connect fails. The two login refusals reach the caller as codes, while other failures are told
// in the document with return 0. Handles are released in the reverse order of opening. XmlCol
// keeps a column's heading and, reused row after row, its current value.
struct XmlCol {
    std::string name;
    int16_t type = 0;
    std::string value;
    bool null = false;
};

// Assigns rather than appends, so whatever doc held is gone, and leaves the dataset element open
// for the later steps.
void Head(const HttpRequest& req, std::string* doc) {
    *doc = "<?xml version='1.0' encoding='iso-8859-1'?>\n"
           "<?xml-stylesheet type=\"text/xsl\" href=\"orvex.xsl\"?>\n"
           "<dataset>\n"
           "<server>query.orvex</server>\n"
           "<kpr>" + XmlEscape(req.dictionary) + "</kpr>\n"
           "<query>" + XmlEscape(req.query) + "</query>\n";
}

void ErrorElement(CliSession* s, std::string* doc) {
    std::string text, state;
    if (!get_odbc_error(s, &text, &state)) {
        *doc += "<error>*** Error: Unable to retrieve ODBC error.</error>";
        return;
    }
    if (text.empty() || text.back() != '.') text += '.';
    *doc += "<error>*** Error: " + XmlEscape(text) + "</error>";
}

// The result of the executed statement; false on a description or fetch error (the error
// element is then written after the rows).
bool MiniSqlXml(CliSession* s, std::string* doc) {
    int16_t n = 0;
    if (NumResultCols(s->statement, &n) != 0) return false;
    // A statement without result columns succeeds and adds nothing, not even an empty rows
    // element.
    if (n <= 0) return true;
    std::vector<XmlCol> cols(static_cast<size_t>(n));
    for (int16_t i = 0; i < n; ++i) {
        // Emptied for each column; a name still empty after the call is shown as (EXPRESSION). All
        // columns are described before coldefs is opened, so a failure here leaves no element half
        // written.
        char name[256] = "";
        int16_t nl = 0, scale = 0, nullable = 0;
        uint64_t prec = 0;
        const int16_t rc = DescribeCol(s->statement, static_cast<uint16_t>(i + 1), name, sizeof name, &nl,
                                       &cols[static_cast<size_t>(i)].type, &prec, &scale, &nullable);
        if (rc != 0 && rc != 1) return false;
        cols[static_cast<size_t>(i)].name = name[0] ? name : "(EXPRESSION)";
    }
    *doc += "<coldefs>\n";
    for (const XmlCol& c : cols) *doc += "<coldef type=\"String\">" + XmlEscape(c.name) + "</coldef>\n";
    *doc += "</coldefs>\n<rows>\n";
    long rows = 0;
    bool ok = true;
    for (;;) {
        const int16_t f = Fetch(s->statement);
        if (f == 100) break;
        if (f != 0 && f != 1) {
            ok = false;
            break;
        }
        // The whole row is read before any of it is written: every row has all its columns.
        for (size_t i = 0; i < cols.size() && ok; ++i)
            ok = GetWholeText(s->statement, static_cast<uint16_t>(i + 1), &cols[i].value, &cols[i].null) == 0;
        if (!ok) break;
        *doc += "<row>\n";
        for (const XmlCol& c : cols) *doc += "<col>" + (c.null ? std::string("NULL") : XmlEscape(c.value)) + "</col>\n";
        *doc += "</row>\n";
        ++rows;
    }
    *doc += "</rows>\n";
    // Tested only after the rows element is closed, so a failed fetch keeps the rows already
    // written and the tags balanced; just the record count is left out.
    if (!ok) return false;
    *doc += "<records>" + std::to_string(rows) + " record" + (rows == 1 ? "" : "s") + " retrieved</records>\n";
    return true;
}

void RunQuery(CliSession* s, const HttpRequest& req, std::string* doc) {
    std::string q = req.query;
    if (q.empty()) return;
    FreeStmt(s->statement, 3);
    // "select 1;" is sent as "select 1". Only one ";" is taken off, and a query of just ";" is
    // prepared as an empty text.
    if (!q.empty() && q.back() == ';') q.pop_back();
    std::string reply;
    SQLGetInfoEsc(s, "SetThinking;0;", &reply);
    int16_t rc = Prepare(s->statement, q.c_str(), static_cast<int32_t>(q.size()));
    if (rc == 0 || rc == 1) rc = Execute(s->statement);
    // Both kinds of failure end here, and the error is fetched before FreeStmt is called on the
    // statement again.
    if ((rc != 0 && rc != 1) || !MiniSqlXml(s, doc)) {
        ErrorElement(s, doc);
        FreeStmt(s->statement, 0);
        return;
    }
    FreeStmt(s->statement, 0);
}

// 0, -1, -2 or -3 as httpClient.
int ConnectHttp(CliSession* s, const HttpRequest& req, const std::string& server, int port, std::string* doc) {
    CliLogin l;
    l.dsn = req.dictionary;
    l.server = server;
    l.port = port;
    l.http = true;
    // The login mode decides where the one pair of credentials goes: 'M' fills uid and pwd, 'G'
    // fills gr_uid and gr_pwd, and any other mode passes an empty text to both.
    std::string mt = req.login_mode == 'M' ? req.credentials : "";
    std::string gr = req.login_mode == 'G' ? req.credentials : "";
    extract_user_password(mt, &l.uid, &l.pwd);
    extract_user_password(gr, &l.gr_uid, &l.gr_pwd);
    WipeText(mt);
    WipeText(gr);
    if (l.uid.empty()) l.uid = LoginName();
    // Has to follow the default for uid: without credentials the second login then takes
    // LoginName() too, and with mode 'M' and ann:pw it becomes ann:pw as well.
    if (l.gr_uid.empty()) {
        l.gr_uid = l.uid;
        l.gr_pwd = l.pwd;
    }
    std::string cs, text, state;
    const bool built = BuildConnectString(l, &cs);
    WipeText(l.pwd);
    WipeText(l.gr_pwd);
    if (!built) {
        // Takes the same way out as a refused connect. The text matches neither security message,
        // so the result is -1 even though the state is 28000.
        text = "A connect value holds \"}\" or a control character";
        state = "28000";
    } else if (ConnectWith(s, cs, &text, &state) == 0) {
        ReadReadOnly(s);
        return 0;
    }
    const bool is_mt = state == "28000" && text == "Multiple-Tier Security";
    const bool is_gr = state == "28000" && text == "GRANT and REVOKE Security";
    if (is_mt || is_gr) {
        *doc += "<error>*** Error: Permission denied,  " + XmlEscape(text) + " enabled </error></dataset>";
        return is_mt ? -2 : -3;
    }
    *doc += "<error>*** Error: " + XmlEscape(text) + "  \n ODBC state: " + XmlEscape(state) + "</error></dataset>";
    return -1;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, because a signed byte above 0x7F would compare below 0x20 and be dropped.
    // Such bytes go out unchanged, under the iso-8859-1 that Head declares.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 has no way to write the other control characters, not even as references.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
            out += static_cast<char>(c);
        }
    }
    return out;
}

int httpClient(const HttpRequest& req, std::string* doc, const char* ini_path) {
    CliSession s;
    Head(req, doc);
    std::string server, port;
    if (!get_server_port(req.dictionary.c_str(), &server, &port, ini_path)) {
        *doc += "<error>ERROR: Failed to get Orvex server details.</error> </dataset>";
        return 0;
    }
    if (create_env(&s) != 0) {
        *doc += "<coldefs><coldef type=\"String\">Failed to get environment handle</coldef></coldefs></dataset>";
        return 0;
    }
    const int rc = ConnectHttp(&s, req, server, std::atoi(port.c_str()), doc);
    if (rc != 0) {
        // ConnectHttp has already written the error and closed the dataset, so nothing is appended
        // here.
        ds_disconnect(&s);
        destroy_env(&s);
        // Any other refusal is answered by the document, which holds its error.
        return rc == -1 ? 0 : rc;
    }
    if (create_stmt(&s) != 0) {
        *doc += "<coldefs><coldef type=\"String\">Failed to get statement handle.</coldef></coldefs></dataset>";
        ds_disconnect(&s);
        destroy_env(&s);
        return 0;
    }
    get_engine_info(&s);
    get_dsd_info(&s, "DataSourceDisplayInfo;36");
    get_dsd_info(&s, "DataSourceInfo;36");
    RunQuery(&s, req, doc);
    destroy_stmt(&s);
    *doc += "</dataset>";
    ds_disconnect(&s);
    destroy_env(&s);
    return 0;
}

}  // namespace qncli
