// httpcli_test.cpp - the gateway's query run against the scripted server: the document of each
// kind of answer, byte for byte where its layout matters, and every one well formed and of the
// result structure (xmllint with the schema), with awkward values reading back as stored.
#include "gateway/httpcli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/valcodec.h"
#include "tests/support/child.h"
#include "tests/support/fakesvr.h"

using fakesvr::Result;
using fakesvr::Script;
using qncli::HttpRequest;

namespace {

// Start of every document the tests compare whole. It names DEMO as the kpr, so a request compared
// against it has to use that dictionary.
const std::string kHead =
    "<?xml version='1.0' encoding='iso-8859-1'?>\n<?xml-stylesheet type=\"text/xsl\" href=\"orvex.xsl\"?>\n"
    "<dataset>\n<server>query.orvex</server>\n<kpr>DEMO</kpr>\n";

// Runs the command through the shell and returns its standard output. The status is what pclose
// gives, 0 only when the command ended with exit code 0, or -1 when popen failed. popen does not
// capture standard error, so each caller redirects it in its command.
std::string Shell(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = p ? pclose(p) : -1;
    if (status) *status = st;
    return out;
}

// 0 when the document is well formed and has the result structure.
int Validate(const ScratchDir& dir, const std::string& doc) {
    WriteFile(dir.Path("doc.xml"), doc);
    int st = 0;
    Shell("xmllint --noout --relaxng " ORVEX_SOURCE_DIR "/tests/fixtures/gateway_result.rng " + dir.Path("doc.xml") +
              " 2>&1",
          &st);
    return st;
}

// Evaluates the expression over the document and returns its text with entities already resolved,
// so expectations are written unescaped. The expression stands in single quotes for the shell and
// must hold none itself. A failing xmllint gives an empty string, because its messages are
// discarded.
std::string XPath(const ScratchDir& dir, const std::string& doc, const std::string& expr) {
    WriteFile(dir.Path("doc.xml"), doc);
    std::string r = Shell("xmllint --xpath '" + expr + "' " + dir.Path("doc.xml") + " 2>/dev/null", nullptr);
    if (!r.empty() && r.back() == '\n') r.pop_back();   // the tool ends its answer with a new line
    return r;
}

// IDs count from 1 and names from n0, with a NULL name in the second row only: Items(2) gives (1,
// n0) and (2, NULL), Items(1) has no NULL.
Result Items(size_t rows) {
    Result r;
    r.cols = {{"ID", SQL_C_LONG_CODE, 4, 10, 0}, {"NAME", SQL_C_CHAR_CODE, 12, 20, 0}};
    for (size_t i = 0; i < rows; ++i)
        r.rows.push_back({fakesvr::Long(static_cast<int32_t>(i + 1)), i == 1 ? fakesvr::Null(1) : fakesvr::Text("n" + std::to_string(i))});
    return r;
}

// The statements are keyed without a final semicolon; most requests below end in one and still
// expect these answers. A statement with no entry, such as the misspelt one in the prepare error
// case, is answered with a syntax error.
Script GatewayScript() {
    Script sc;
    sc.sql["select * from t"] = Items(2);
    sc.sql["select * from none"] = Items(0);
    sc.sql["select * from one"] = Items(1);
    // A result without columns: the document then has no coldefs, rows or records element, only
    // the query before its end tag.
    sc.sql["update t set a = 1"] = Result{};
    // One row of values that are hard to carry in XML: markup in a column name, a column with no
    // name, control characters, a CDATA end mark, binary data and a long text.
    Result odd;
    odd.cols = {{"a<b & \"c\"", SQL_C_CHAR_CODE, 12, 20, 0}, {"", SQL_C_CHAR_CODE, 12, 20, 0},
                {"BIN", SQL_C_BINARY_CODE, -4, 300, 0}, {"LONG", SQL_C_CHAR_CODE, -1, 20000, 0}};
    std::string bin;
    // The cast keeps the low byte, so the 300 values are 0 to 255 followed by 0 to 43, which
    // covers each byte value including zero.
    for (int i = 0; i < 300; ++i) bin.push_back(static_cast<char>(i));
    odd.rows = {{fakesvr::Text("x&y<z>'q\"\x01\x1f\tend"), fakesvr::Text("]]>"), fakesvr::Value{SQL_C_BINARY_CODE, bin},
                 fakesvr::Text(std::string(12000, 'w'))}};
    sc.sql["select odd from t"] = odd;
    return sc;
}

struct DocCase {
    const char* name;
    const char* query;
    std::string tail;      // the document after the head and the query element
    int rc;
};

// Each case gets its own server and an INI naming that server's port, so the log read at the end
// holds this case's connection alone.
TEST(GatewayQuery, Documents) {
    const DocCase cases[] = {
        {"rows", "select * from t;",
         "<coldefs>\n<coldef type=\"String\">ID</coldef>\n<coldef type=\"String\">NAME</coldef>\n</coldefs>\n<rows>\n"
         "<row>\n<col>1</col>\n<col>n0</col>\n</row>\n<row>\n<col>2</col>\n<col>NULL</col>\n</row>\n</rows>\n"
         "<records>2 records retrieved</records>\n</dataset>",
         0},
        {"none", "select * from none;",
         "<coldefs>\n<coldef type=\"String\">ID</coldef>\n<coldef type=\"String\">NAME</coldef>\n</coldefs>\n<rows>\n"
         "</rows>\n<records>0 records retrieved</records>\n</dataset>",
         0},
        {"one", "select * from one",
         "<coldefs>\n<coldef type=\"String\">ID</coldef>\n<coldef type=\"String\">NAME</coldef>\n</coldefs>\n<rows>\n"
         "<row>\n<col>1</col>\n<col>n0</col>\n</row>\n</rows>\n<records>1 record retrieved</records>\n</dataset>",
         0},
        {"update", "update t set a = 1;", "</dataset>", 0},
        {"prepare error", "selec x & y;", "<error>*** Error: Syntax error.</error></dataset>", 0},
    };
    for (const DocCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fakesvr::Server srv(GatewayScript());
        WriteFile(dir.Path("orvexsd.ini"), "[DEMO]\nServer=127.0.0.1\nPort=" + std::to_string(srv.port()) + "\n");
        HttpRequest req{"DEMO", c.query, 'N', ""};
        std::string doc;
        EXPECT_EQ(qncli::httpClient(req, &doc, dir.Path("orvexsd.ini").c_str()), c.rc);
        // The query is echoed with its semicolon and escaped, so "selec x & y;" appears as "selec
        // x &amp; y;". The expectation uses XmlEscape itself, which the Escaping test checks
        // against literal text.
        EXPECT_EQ(doc, kHead + "<query>" + qncli::XmlEscape(c.query) + "</query>\n" + c.tail);
        EXPECT_EQ(Validate(dir, doc), 0) << doc;
        // The connect carries the gateway's mark and the process's login for an empty login.
        const auto log = srv.log();
        // An ASSERT, since log[1] is read next and must exist.
        ASSERT_GE(log.size(), 2u);
        EXPECT_NE(log[1].find("dsn='DEMO'"), std::string::npos) << log[1];
    }
}

// A failed connection still returns a complete document. The first half has no server to find at
// all; the second has a server that refuses, where the return code tells the caller which login is
// wanted.
TEST(GatewayQuery, FailuresStillGiveADocument) {
    ScratchDir dir;
    // No server for the data source and no defaults.
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=0\n");
    std::string doc;
    EXPECT_EQ(qncli::httpClient({"DEMO", "select 1;", 'N', ""}, &doc, dir.Path("orvexsd.ini").c_str()), 0);
    EXPECT_EQ(doc, kHead + "<query>select 1;</query>\n<error>ERROR: Failed to get Orvex server details.</error> </dataset>");
    EXPECT_EQ(Validate(dir, doc), 0);

    // The two security cases share state 28000 and differ only in their text, so it is the text
    // that decides between -2 and -3. An ordinary refusal returns 0 and shows its text escaped,
    // together with the state.
    struct Case { const char* state; const char* text; int rc; std::string tail; } cases[] = {
        {"08004", "No <such> & source", 0, "<error>*** Error: No &lt;such&gt; &amp; source  \n ODBC state: 08004</error></dataset>"},
        {"28000", "Multiple-Tier Security", -2, "<error>*** Error: Permission denied,  Multiple-Tier Security enabled </error></dataset>"},
        {"28000", "GRANT and REVOKE Security", -3, "<error>*** Error: Permission denied,  GRANT and REVOKE Security enabled </error></dataset>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Script sc = GatewayScript();
        sc.connect_rc = -1;
        sc.connect_state = c.state;
        sc.connect_text = c.text;
        fakesvr::Server srv(sc);
        // There is no [DEMO] section here, so the data source is reached through the default
        // server and port.
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nDefaultServer=127.0.0.1\nDefaultPort=" +
                                                std::to_string(srv.port()) + "\n");
        std::string d;
        EXPECT_EQ(qncli::httpClient({"DEMO", "select 1;", 'N', ""}, &d, dir.Path("orvexsd.ini").c_str()), c.rc);
        EXPECT_EQ(d, kHead + "<query>select 1;</query>\n" + c.tail);
        EXPECT_EQ(Validate(dir, d), 0) << d;
    }
}

TEST(GatewayQuery, FetchErrorEndsTheRowsWithTheError) {
    ScratchDir dir;
    Script sc = GatewayScript();
    // The index counts from 0: the first row arrives whole and the error comes in place of the
    // second.
    sc.row_error_at = 1;
    fakesvr::Server srv(sc);
    WriteFile(dir.Path("orvexsd.ini"), "[DEMO]\nServer=127.0.0.1\nPort=" + std::to_string(srv.port()) + "\n");
    std::string doc;
    EXPECT_EQ(qncli::httpClient({"DEMO", "select * from t;", 'N', ""}, &doc, dir.Path("orvexsd.ini").c_str()), 0);
    // The rows element has to be closed before the error element, or the document would not be
    // well formed.
    EXPECT_NE(doc.find("<row>\n<col>1</col>\n<col>n0</col>\n</row>\n</rows>\n<error>*** Error: Division by zero.</error></dataset>"),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("<records>"), std::string::npos);
    EXPECT_EQ(Validate(dir, doc), 0) << doc;
}

TEST(GatewayQuery, AwkwardValuesReadBack) {
    ScratchDir dir;
    fakesvr::Server srv(GatewayScript());
    WriteFile(dir.Path("orvexsd.ini"), "[DEMO]\nServer=127.0.0.1\nPort=" + std::to_string(srv.port()) + "\n");
    std::string doc;
    EXPECT_EQ(qncli::httpClient({"DEMO", "select odd from t;", 'N', ""}, &doc, dir.Path("orvexsd.ini").c_str()), 0);
    // Checked first and fatally, because XPath returns empty strings for a document that xmllint
    // cannot parse.
    ASSERT_EQ(Validate(dir, doc), 0) << doc;
    EXPECT_EQ(XPath(dir, doc, "count(//row[1]/col)"), "4");
    EXPECT_EQ(XPath(dir, doc, "count(//coldef)"), "4");
    EXPECT_EQ(XPath(dir, doc, "string(//coldef[1])"), "a<b & \"c\"");
    EXPECT_EQ(XPath(dir, doc, "string(//coldef[2])"), "(EXPRESSION)");
    // The characters 0x01 and 0x1F are gone, while the tab, which XML 1.0 allows, is still there.
    EXPECT_EQ(XPath(dir, doc, "string(//row[1]/col[1])"), "x&y<z>'q\"\tend");
    EXPECT_EQ(XPath(dir, doc, "string(//row[1]/col[2])"), "]]>");
    // Binary data is expected as two upper-case hex digits per byte. The mask repeats the wrap of
    // the stored bytes: i = 299 gives 43, or "2B".
    std::string hex;
    for (int i = 0; i < 300; ++i) {
        static const char* d = "0123456789ABCDEF";
        hex += d[(i & 0xff) >> 4];
        hex += d[i & 15];
    }
    EXPECT_EQ(XPath(dir, doc, "string(//row[1]/col[3])"), hex);
    EXPECT_EQ(XPath(dir, doc, "string-length(//row[1]/col[4])"), "12000");
    EXPECT_EQ(XPath(dir, doc, "string(//records)"), "1 record retrieved");
    EXPECT_EQ(XPath(dir, doc, "string(//query)"), "select odd from t;");
}

// Line ends, 0x7F and bytes above it pass unchanged; 0xE9 stays one byte, as the document declares
// iso-8859-1.
TEST(GatewayQuery, Escaping) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"a<b&c", "a&lt;b&amp;c"}, {"\"'>", "&quot;&apos;&gt;"}, {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
        {"\x01x\x1f\x7f", "x\x7f"}, {"\xe9t\xe9", "\xe9t\xe9"},
    };
    for (const Case& c : cases) EXPECT_EQ(qncli::XmlEscape(c.in), c.out);
}

// Mode M puts the user and password into both the uid/pwd and the gruid/grpwd pairs, mode G into
// the second pair only, leaving pwd empty. A semicolon in a password must arrive intact.
TEST(GatewayQuery, CredentialsGoToTheirSlot) {
    struct Case { char mode; const char* cred; const char* expect; } cases[] = {
        {'M', "ann:p;w}x", nullptr},
        {'M', "ann:p;w", "uid='ann' pwd='p;w' opt='MTENG=RW' gruid='ann' grpwd='p;w'"},
        {'G', "gus:pw", "pwd='' opt='MTENG=RW' gruid='gus' grpwd='pw'"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        fakesvr::Server srv(GatewayScript());
        WriteFile(dir.Path("orvexsd.ini"), "[DEMO]\nServer=127.0.0.1\nPort=" + std::to_string(srv.port()) + "\n");
        std::string doc;
        qncli::httpClient({"DEMO", "select 1;", c.mode, c.cred}, &doc, dir.Path("orvexsd.ini").c_str());
        // Stays empty when no connect was logged, which is what the case with a null expectation
        // looks for.
        std::string connect;
        for (const std::string& l : srv.log())
            if (l.rfind("CONNECT", 0) == 0) connect = l;
        if (!c.expect) {
            // A value holding "}" never reaches the server.
            EXPECT_EQ(connect, "");
            EXPECT_NE(doc.find("ODBC state: 28000"), std::string::npos);
        } else {
            EXPECT_NE(connect.find(c.expect), std::string::npos) << connect;
        }
    }
}

}  // namespace
