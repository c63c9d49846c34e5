// path_test.cpp - lists, substitutions and finding data files in a scratch directory.
#include "common/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"
#include "tests/support/child.h"

namespace {

// Checks the list, substitution and path functions by building real lists in stack buffers and
// comparing the exact text they yield. Two small helpers turn the raw list format into vectors and
// strings, so that the cases read as plain tables. Tests about finding files lay out a scratch
// directory, which also has to be the working directory where they use relative names. Refused and
// not-found cases look at the output buffer as well as the return value, because callers are
// promised its content on failure too.
std::vector<std::string> elements(const char* list) {
    std::vector<std::string> out;
    for (const char* e = List_GetFirstElement(list); e != nullptr; e = List_GetNextElement(e))
        out.push_back(e);
    return out;
}

struct ParseCase {
    const char* text;
    const char* seps;
    int size;
    std::vector<std::string> expect;
};
const ParseCase kParseCases[] = {
    {"a,b;c", ";,", 64, {"a,b", "c"}},   // the first separator of the given order that occurs
    {"a,b;c", ",;", 64, {"a", "b;c"}},
    {"abc", ";,", 64, {"abc"}},
    {"", ";", 64, {}},
    {nullptr, ";", 64, {}},
    {"abcdef", ";", 5, {"abc"}},         // room for the NUL and the end marker
    {"a;;b", ";", 64, {"a"}},            // an empty element ends the list
};

TEST(Lists, ParseAndRead) {
    for (const ParseCase& c : kParseCases) {
        char buf[64];
        // Old bytes in the buffer must not pass for a NUL or an end byte, so it is filled with
        // something that is neither.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(List_Parse(buf, c.size, c.text, c.seps), 0);
        EXPECT_EQ(elements(buf), c.expect) << (c.text ? c.text : "(null)") << " " << c.seps;
    }
    // With one byte there is room for the end byte alone, so the text is dropped and the list is
    // empty.
    char empty[1];
    List_Parse(empty, 1, "abc", ";");
    EXPECT_EQ(static_cast<unsigned char>(empty[0]), LIST_END);
    EXPECT_EQ(List_GetFirstElement(nullptr), nullptr);
}

// length may be at most 255, as out needs one byte more for the NUL.
std::string subst(const char* pairs, const char* text, int length = 255) {
    char list[256], out[256];
    List_Parse(list, sizeof list, pairs, ";");
    Sub_Prepare(list);
    Substitute(text, list, out, length);
    return out;
}

TEST(Substitution, PairsApplyInOrder) {
    EXPECT_EQ(subst("/usr/data=/data;.dat=.DAT", "/usr/data/x.dat"), "/data/x.DAT");
    EXPECT_EQ(subst(" /usr = /opt ", "/usr/a/usr"), "/opt/a/opt");   // pairs trimmed
    EXPECT_EQ(subst("a=b;b=c", "ab"), "cc");                           // in list order
    EXPECT_EQ(subst(" =x;a=b", "aa"), "bb");                           // empty old text skipped
    // The cut comes last: the whole result is "/data/x.dat" and its first 4 characters are kept.
    EXPECT_EQ(subst("/usr/data=/data", "/usr/data/x.dat", 4), "/dat");
    char out[16];
    EXPECT_EQ(Substitute("same", nullptr, out, 15), 4);
    EXPECT_STREQ(out, "same");
}

TEST(Substitution, PrepareStopsAtAnElementWithoutEquals) {
    char list[64];
    List_Parse(list, sizeof list, "a=b;c;d=e", ";");
    EXPECT_EQ(Sub_Prepare(list), -1);
    // Splitting stopped at "c", so "d=e" is still one element and, in the next step, becomes the
    // new text for "c": "ac" turns into "bc" and then "bd=e".
    EXPECT_EQ(elements(list), (std::vector<std::string>{"a", "b", "c", "d=e"}));
    char out[16];
    Substitute("ac", list, out, 15);   // pair (c, d=e) applies, nothing is incomplete here
    EXPECT_STREQ(out, "bd=e");
    List_Parse(list, sizeof list, "a=b;c", ";");
    Sub_Prepare(list);
    Substitute("ac", list, out, 15);   // incomplete last pair ignored
    EXPECT_STREQ(out, "bc");
}

TEST(Substitution, ChangedPathsAreLoggedAtConnectionLevel) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=2\n");
    ChildResult r = RunInChild([] {
        ResetLogLevel();   // this process may have read the log settings elsewhere already
        char list[64], out[64];
        List_Parse(list, sizeof list, "/usr/data=/data", ";");
        Sub_Prepare(list);
        Substitute("/usr/data/x.dat", list, out, 63);
        // No pair matches here, so the text stays the same and nothing may be logged for it.
        Substitute("/other/y.dat", list, out, 63);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string log = ReadFile(dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("/usr/data/x.dat -> /data/x.dat"), std::string::npos) << log;
    EXPECT_EQ(log.find("/other/y.dat"), std::string::npos) << log;
}

TEST(StringHelpers, FindReplaceTrim) {
    EXPECT_STREQ(StrFindSubstr("abcabc", "ca"), "cabc");
    EXPECT_EQ(StrFindSubstr("abc", ""), nullptr);
    EXPECT_EQ(StrFindSubstr(nullptr, "a"), nullptr);
    EXPECT_EQ(StrFindSubstr("abc", "x"), nullptr);
    // Exactly enough for "a::b::c" and its NUL; the longer "a::b::c::d" is cut to the same 7
    // characters, so the return value alone tells the two apart.
    char out[8];
    EXPECT_EQ(StrSubst("a.b.c", ".", "::", out, sizeof out), 0);
    EXPECT_STREQ(out, "a::b::c");
    EXPECT_EQ(StrSubst("a.b.c.d", ".", "::", out, sizeof out), -1);   // cut to fit
    EXPECT_STREQ(out, "a::b::c");
    trimspc("  x y \t", out);
    EXPECT_STREQ(out, "x y");
}

TEST(Paths, AppendNameWrapExists) {
    char p[16] = "/tmp/";
    EXPECT_EQ(Path_Append(p, sizeof p, "x"), 0);
    EXPECT_STREQ(p, "/tmp/x");
    char e[16] = "";
    EXPECT_EQ(Path_Append(e, sizeof e, "x"), 0);
    EXPECT_STREQ(e, "x");
    char s[8] = "/tmp";
    // The smallest size that works: 4 + 1 characters, the "/" and the NUL make 7. The call after
    // it needs 6 + 2 + 2 = 10 and has to leave the path as it was.
    EXPECT_EQ(Path_Append(s, 7, "x"), 0);
    EXPECT_STREQ(s, "/tmp/x");
    EXPECT_EQ(Path_Append(s, 8, "yy"), -1);
    EXPECT_STREQ(s, "/tmp/x");

    EXPECT_EQ(Is_Path("a/b"), 1);
    EXPECT_EQ(Is_Path("ab"), 0);
    EXPECT_STREQ(Path_Filename("/a/b/c.dat"), "c.dat");
    EXPECT_STREQ(Path_Filename("c.dat"), "c.dat");

    char w[8] = "abcd";
    EXPECT_EQ(WrapString(w, '"', 7), 1);
    EXPECT_STREQ(w, "\"abcd\"");
    EXPECT_EQ(WrapString(w, '"', 8), 0);
    EXPECT_STREQ(w, "\"abcd\"");

    EXPECT_EQ(File_Exists("/nonexistent/file"), 0);
    // The lambda captures nothing, so it converts to the plain function pointer the hook needs.
    // The hook is process-wide, so the old one is put back, and the last check shows that it is.
    FileShareFn old = File_SetShareHook([](const char* path) { return strcmp(path, "shared") == 0 ? 1 : 0; });
    EXPECT_EQ(File_Exists("shared"), 1);
    EXPECT_EQ(File_Exists("other"), 0);
    File_SetShareHook(old);
    EXPECT_EQ(File_Exists("shared"), 0);
}

TEST(Paths, BuildSearchesWorkingDirectoryThenListWithSubstitutions) {
    ScratchDir dir;
    mkdir(dir.Path("d1").c_str(), 0700);
    mkdir(dir.Path("d2").c_str(), 0700);
    mkdir(dir.Path("real").c_str(), 0700);
    // d1 stays empty so that the search has to go on to d2, and real is reached only through the
    // substitution of /usr/data.
    WriteFile(dir.Path("d2/ARcust.dat"), "");
    WriteFile(dir.Path("real/ARorders.dat"), "");

    char search[256], sub[256], out[256];
    List_Parse(search, sizeof search, "d1;d2;/usr/data", ";");
    std::string pairs = "/usr/data=" + dir.Path("real");
    List_Parse(sub, sizeof sub, pairs.c_str(), ";");
    Sub_Prepare(sub);

    EXPECT_EQ(Path_Build("cust", "AR", ".dat", search, sub, out, sizeof out), 0);
    EXPECT_STREQ(out, "d2/ARcust.dat");
    // No directory /usr/data is needed: the joined path "/usr/data/ARorders.dat" is substituted as
    // a whole before the file is looked for.
    EXPECT_EQ(Path_Build("orders", "AR", ".dat", search, sub, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir.Path("real") + "/ARorders.dat");
    WriteFile(dir.Path("ARcust.dat"), "");   // the working directory comes first
    EXPECT_EQ(Path_Build("cust", "AR", ".dat", search, sub, out, sizeof out), 0);
    EXPECT_STREQ(out, "ARcust.dat");
    EXPECT_EQ(Path_Build("none", "AR", ".dat", search, sub, out, sizeof out), 1);
    EXPECT_STREQ(out, "ARnone.dat");
    EXPECT_EQ(Path_Build("none", nullptr, nullptr, nullptr, nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "none");

    // The base name keeps at most 63 characters.
    std::string longname(100, 'n');
    EXPECT_EQ(Path_Build(longname.c_str(), "AR", ".dat", nullptr, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), "AR" + std::string(61, 'n'));

    // A search directory that does not fit ends the search.
    char small[8];
    List_Parse(search, sizeof search, "a-long-directory", ";");
    // 16 characters do not fit into 8 bytes; the buffer is emptied so that no half path is left
    // behind.
    EXPECT_EQ(Path_Build("x", nullptr, nullptr, search, nullptr, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

// A client's substitution renames within the data source's places only: the probe's
// "PREcust.dat=/any/file" answered a file of the client's choosing.
TEST(Paths, ClientSubstitutionsStayWithinTheDataSourcesDirectories) {
    ScratchDir dir;
    // work becomes the working directory, data is the one search directory, and secret lies
    // outside both, so an answer from it means the limit failed.
    for (const char* d : {"work", "data", "secret"}) mkdir(dir.Path(d).c_str(), 0700);
    WriteFile(dir.Path("data/PREcust.dat"), "");
    WriteFile(dir.Path("data/PREother.dat"), "");
    // Only the case with the server's pairs can end at this file, as .dat=.DAT is applied after
    // the client's rename.
    WriteFile(dir.Path("data/PREother.DAT"), "");
    WriteFile(dir.Path("secret/loot.dat"), "");
    WriteFile(dir.Path("work/PREmine.dat"), "");
    // By name the link lies in data, by target in secret; only resolving it shows the difference.
    symlink(dir.Path("secret/loot.dat").c_str(), dir.Path("data/PRElink.dat").c_str());
    ASSERT_EQ(chdir(dir.Path("work").c_str()), 0);   // the working directory; ScratchDir goes back

    char search[256], server[256];
    const std::string data = dir.Path("data");
    List_Parse(search, sizeof search, data.c_str(), ";");
    List_Parse(server, sizeof server, ".dat=.DAT", ";");
    Sub_Prepare(server);

    struct Case { std::string client; bool server_subs; int result; std::string out; };
    const Case cases[] = {
        {"", false, 0, data + "/PREcust.dat"},                           // nothing from the client
        {"cust=other", false, 0, data + "/PREother.dat"},                // a rename in the same place
        {"cust=other", true, 0, data + "/PREother.DAT"},                 // then the server's pairs
        {"cust=mine", false, 0, "PREmine.dat"},                          // the working directory
        {"PREcust.dat=" + dir.Path("secret/loot.dat"), false, -1, ""},  // an absolute name elsewhere
        {"PREcust.dat=/any/file", false, -1, ""},
        {"PREcust.dat=../secret/loot.dat", false, -1, ""},              // ".." out of every place
        {"PREcust.dat=../data/PREother.dat", false, 0, data + "/../data/PREother.dat"},  // ".." back in
        {"cust=link", false, 1, "PRElink.dat"},                          // a planted link is not followed out
        {"cust=nothere", false, 1, "PREnothere.dat"},
    };
    for (const Case& c : cases) {
        // Preset so that a call that returns -1 without emptying out is noticed.
        char client[256], out[256] = "unchanged";
        List_Parse(client, sizeof client, c.client.c_str(), ";");
        Sub_Prepare(client);
        EXPECT_EQ(Path_BuildLimited("cust", "PRE", ".dat", search, c.server_subs ? server : nullptr, client,
                                    out, sizeof out),
                  c.result)
            << c.client;
        EXPECT_EQ(std::string(out), c.out) << c.client;
    }
    // The same link found through the server's own search list is the administrator's choice.
    char out[256];
    EXPECT_EQ(Path_Build("link", "PRE", ".dat", search, nullptr, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), data + "/PRElink.dat");
}

TEST(Paths, WithinResolvesDotsAndLinksBeforeComparing) {
    ScratchDir dir;
    mkdir(dir.Path("a").c_str(), 0700);
    mkdir(dir.Path("ab").c_str(), 0700);
    // Leads out of a by way of a name inside it: "a/up/etc" resolves to "/etc".
    symlink("/", dir.Path("a/up").c_str());
    struct Case { std::string path; int within; };
    // Names whose last part is missing are still placed by their parent: "a/../a/new" lies in a
    // although new does not exist, while "a/missing/x" has no existing parent and counts as
    // outside. "ab" is there because it begins with the same letter as "a".
    const Case cases[] = {
        {dir.Path("a"), 1},          {dir.Path("a/new"), 1},     {dir.Path("a/./new"), 1},
        {dir.Path("a/../a/new"), 1}, {dir.Path("a/../ab/x"), 0}, {dir.Path("ab"), 0},
        {dir.Path("a/up"), 0},       {dir.Path("a/up/etc"), 0},  {dir.Path("a/.."), 0},
        {dir.Path("a/missing/x"), 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Path_Within(c.path.c_str(), dir.Path("a").c_str()), c.within) << c.path;
}

}  // namespace
