// isql.cpp - the interactive SQL client orvexi.
#include "tools/isql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <vector>

#include "tools/dict.h"
#include "tools/import.h"
#include "tools/minisql.h"

namespace qncli {
namespace {

// The command line in parsed form. The have_ flags record that -M or -G named a user, which lets
// the first login prompt go straight to the password and, for -G, keeps the two logins separate.
struct Options {
    bool create = false, update = false, no_rev = false, internal = false, ask_server = false, types = false;
    std::string in_file, out_file, err_file, mt_user, gr_user, dictionary;
    bool have_mt = false, have_gr = false;
    std::vector<std::string> tables;
};

// Prints to the stream it is given and returns nothing; ParseArgs pairs it with a 1 through the
// comma operator, so one statement both shows the usage and stops the parse.
void Usage(const char* prog, FILE* err) {
    std::fprintf(err, "Usage: %s [<options>]\n", prog);
    std::fputs("\n<options>:\n"
               "    -c                  Create dictionary.\n"
               "    -u                  Update dictionary.\n"
               "    -x                  Do not display Engine and DSD version numbers.\n"
               "    -i <in_file>        Input SQL file.\n"
               "    -o <out_file>       Output file.\n"
               "    -e <err_file>       Output error file.\n"
               "    -M <uid>            Multiple-Tier Security.\n"
               "    -G <uid>            GRANT and REVOKE Security.\n"
               "    -h|?                Display usage.\n"
               "    <kpr_name>          Dictionary name.\n"
               "    <tbl_name>...       Table name(s) for '-u'. Must follow <kpr_name>.\n\n",
               err);
}

// 0 parsed, 1 usage shown.
int ParseArgs(int argc, char** argv, Options* o, FILE* err) {
    // Options and names may be mixed freely, because each argument is judged on its own. The first
    // bare one is the dictionary and later ones are tables, so "-u sales orders items" gives
    // dictionary "sales" and tables "orders" and "items".
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not read it again as an option or a name. False means the option was the last argument.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        if (a == "-c") o->create = true;
        else if (a == "-u") o->update = true;
        else if (a == "-x") o->no_rev = true;
        else if (a == "-n") o->internal = true;
        else if (a == "-s") o->ask_server = true;
        else if (a == "-t") o->types = o->internal = o->no_rev = true;
        else if (a == "-i" || a == "-o" || a == "-e") {
            if (!value(a == "-i" ? &o->in_file : a == "-o" ? &o->out_file : &o->err_file)) return Usage(argv[0], err), 1;
        } else if (a == "-M" || a == "-G") {
            std::string v;
            // A login user only: a password on the command line would be visible to every user.
            if (!value(&v) || v.empty() || v.find(':') != std::string::npos) return Usage(argv[0], err), 1;
            (a == "-M" ? o->mt_user : o->gr_user) = v;
            (a == "-M" ? o->have_mt : o->have_gr) = true;
        } else if (a == "-h" || a == "-?" || (a.size() > 1 && a[0] == '-')) {
            // Any other argument that starts with "-" and has more after it ends here, so a
            // mistyped option shows the usage instead of becoming the dictionary name. A lone "-"
            // passes on as a name.
            return Usage(argv[0], err), 1;
        } else if (o->dictionary.empty()) {
            o->dictionary = a;
        } else if (o->tables.size() < 2000) {
            o->tables.push_back(a);
        }
    }
    return 0;
}

// Opens for writing with an empty start. Mode 0600 takes effect only when the file is created; an
// existing one is truncated and keeps its mode. O_CLOEXEC keeps the descriptor out of the pager
// and shell children. Returns null on failure, and otherwise the caller owns the stream.
FILE* OpenPrivate(const std::string& name) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    // fdopen takes over the descriptor only when it succeeds, so on failure it must be closed here
    // or it would leak.
    if (!f) close(fd);
    return f;
}

// Echo of the terminal, switched off for a password and restored on every path.
struct EchoOff {
    int fd;
    bool installed = false;   // the handlers below are in place
    bool changed = false;
    termios saved{};
    struct sigaction old_int{}, old_term{}, old_quit{};
    // Static because a signal handler gets no object to work on; it holds the number of the last
    // signal caught, or 0. The type is one a handler may write safely while the main code reads
    // it.
    static volatile sig_atomic_t interrupted;
    static void OnSignal(int sig) { interrupted = sig; }
    explicit EchoOff(int f) : fd(f) {
        // When the input is no terminal, or its settings cannot be read, nothing is installed and
        // the destructor has nothing to undo.
        if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return;
        struct sigaction sa{};
        sa.sa_handler = OnSignal;   // no SA_RESTART: the read returns and echo is restored first
        sigemptyset(&sa.sa_mask);
        interrupted = 0;
        // The handlers go in before echo is switched off. In the other order, an interrupt between
        // the two steps could end the program and leave the user's terminal without echo.
        sigaction(SIGINT, &sa, &old_int);
        sigaction(SIGTERM, &sa, &old_term);
        sigaction(SIGQUIT, &sa, &old_quit);
        installed = true;
        termios t = saved;
        // Only the echo bit is cleared, so the terminal still delivers whole lines and handles
        // erase keys itself. TCSAFLUSH also discards input that was typed but not yet read.
        t.c_lflag &= static_cast<tcflag_t>(~ECHO);
        changed = tcsetattr(fd, TCSAFLUSH, &t) == 0;
    }
    // Undoes the constructor in a fixed order: echo first, then the former handlers, then the
    // caught signal is raised again. Raising it last lets the former handling, often ending the
    // program, act on a terminal that is already restored.
    ~EchoOff() {
        if (!installed) return;
        if (changed) tcsetattr(fd, TCSAFLUSH, &saved);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        if (interrupted) raise(interrupted);
    }
};
volatile sig_atomic_t EchoOff::interrupted = 0;

// A password line: with echo off on a terminal, read byte by byte so an interrupt ends it.
// The prompt goes out only once echo is off: a password typed ahead of it is never shown.
bool ReadPassword(CliSession* s, std::string* out, const char* prompt) {
    out->clear();
    const int fd = fileno(s->input);
    // Input from a pipe or file has no echo to hide, so the password is read as an ordinary answer
    // line.
    if (!isatty(fd)) {
        std::fputs(prompt, s->prompt);
        std::fflush(s->prompt);
        return ReadAnswer(s, out);
    }
    bool got = false;
    {
        EchoOff off(fd);
        std::fputs(prompt, s->prompt);
        std::fflush(s->prompt);
        for (;;) {
            char c;
            const ssize_t n = read(fd, &c, 1);
            // Another signal's interruption just repeats the read. One caught by EchoOff does not,
            // so it falls to the next test and ends the loop.
            if (n < 0 && errno == EINTR && !EchoOff::interrupted) continue;
            if (n <= 0) break;
            // Set for the newline too: a bare Enter gives true with an empty password, while end
            // of input before any byte gives false.
            got = true;
            if (c == '\n') break;
            out->push_back(c);
        }
    }
    // The user's own newline was not echoed, so the cursor is moved to the next line here.
    std::fputc('\n', s->prompt);
    return got;
}

// The number of prompts already made for one of the two logins. Each has its own count, so
// failures at the first do not use up tries at the second.
struct Prompted {
    int tries = 0;
};

// One login prompt; false when the answers ran out.
bool GetUserPassword(CliSession* s, const char* text, Prompted& p, bool option_user, std::string* user,
                     std::string* pwd) {
    if (p.tries == 0) std::fprintf(s->prompt, "\n%s is enabled - login required.\n", text);
    else std::fputs("\nIncorrect login - please try again.\n", s->prompt);
    // A user named by option is not asked for on the first try. After a refusal the name is asked
    // for as well, with the present one in brackets, and an empty answer keeps it.
    if (!(p.tries == 0 && option_user)) {
        std::fprintf(s->prompt, "\nEnter username (%s): ", user->c_str());
        std::fflush(s->prompt);
        std::string u;
        if (!ReadAnswer(s, &u)) return false;
        if (!u.empty()) *user = u;
    }
    ++p.tries;
    WipeText(*pwd);
    return ReadPassword(s, pwd, "Enter password: ");
}

// Connects in a loop: build the string, try it, and when the server refuses a login, ask for that
// login and try again. Returns 0 when connected and -1 otherwise, and the passwords held in l are
// wiped either way.
int ds_connect(CliSession* s, const Options& o, const std::string& server, int port) {
    CliLogin l;
    l.dsn = o.dictionary;
    l.server = server;
    l.port = port;
    l.uid = o.mt_user;
    l.gr_uid = o.gr_user;
    if (l.uid.empty()) l.uid = LoginName();
    // Without -G the second login starts as a copy of the first, so a single user name can serve
    // both.
    if (l.gr_uid.empty()) {
        l.gr_uid = l.uid;
        l.gr_pwd = l.pwd;
    }
    // Creating wins over -n when both are given, since only one mode letter can be set.
    if (o.create) l.mode = 'C';
    else if (o.internal) l.mode = 'N';
    Prompted mt, gr;
    for (;;) {
        std::string cs, text, state;
        if (!BuildConnectString(l, &cs)) {
            std::fputs("\n*** Error: A login value holds \"}\" or a control character.\nODBC state: 28000\n", s->output);
            break;
        }
        if (ConnectWith(s, cs, &text, &state) == 0) {
            WipeText(l.pwd);
            WipeText(l.gr_pwd);
            ReadReadOnly(s);
            return 0;
        }
        // A refused login is recognised by the state and the exact message text together. The text
        // also tells which login is meant, so a change in its wording would turn the prompt into a
        // plain error.
        const bool is_mt = state == "28000" && text == "Multiple-Tier Security";
        const bool is_gr = state == "28000" && text == "GRANT and REVOKE Security";
        if (!is_mt && !is_gr) {
            std::fprintf(s->output, "\n*** Error: %s\nODBC state: %s\n", text.c_str(), state.c_str());
            break;
        }
        if (is_mt) {
            // The count is tested before asking, so each login gets three prompts. After the third
            // refusal tries is 3 and the loop ends without a fourth.
            if (mt.tries == 3 || !GetUserPassword(s, text.c_str(), mt, o.have_mt, &l.uid, &l.pwd)) break;
            // Unless -G named its own user, the second login follows what was just typed for the
            // first, which spares the user a second prompt when both are the same.
            if (!o.have_gr) {
                l.gr_uid = l.uid;
                l.gr_pwd = l.pwd;
            }
        } else if (gr.tries == 3 || !GetUserPassword(s, text.c_str(), gr, o.have_gr, &l.gr_uid, &l.gr_pwd)) {
            break;
        }
        l.retry = true;
    }
    WipeText(l.pwd);
    WipeText(l.gr_pwd);
    return -1;
}

// Writes one bracketed group per component with no newline, for example "[Engine v1][Alpha v2]";
// the callers supply the line breaks around it.
void version_info(CliSession* s) {
    std::string line = "[Engine v" + s->engine_revision + "]";
    for (const CliDataSource& d : s->sources) line += "[" + d.name + " v" + d.revision + "]";
    std::fprintf(s->output, "%s", line.c_str());
}

void PrintEscapeReply(CliSession* s, const std::string& reply, bool cut) {
    std::fprintf(s->output, "%s\n", reply.c_str());
    if (cut) std::fputs("\n*** Warning: The reply was cut to fit its buffer.\n", s->errors);
}

// An escape command whose reply is shown; its error is printed.
void Escape(CliSession* s, const std::string& cmd, bool show) {
    std::string reply;
    bool cut = false;
    if (SQLGetInfoEsc(s, cmd, &reply, &cut) != 0) {
        print_sql_error(s);
        return;
    }
    if (show && !reply.empty()) PrintEscapeReply(s, reply, cut);
}

// Works from the bits of plan_flags, for the statement just prepared. Bit 8 asks for the thinking
// text and bits 1 and 2 for the plan; bit 4 is not used here but makes RunStatement stop before
// executing.
void print_query_plan(CliSession* s) {
    std::string reply;
    if (s->plan_flags & 8) {
        if (SQLGetInfoEsc(s, "ShowThinking;", &reply) == 0) std::fprintf(s->output, "%s\n", reply.c_str());
    }
    if (s->plan_flags & 3) {
        std::string cmd = "ShowQueryPlan;";
        // The level is added only when bit 2 is set: flags 1 send "ShowQueryPlan;", while flags 3
        // send "ShowQueryPlan;3;".
        if (s->plan_flags & 2) cmd += std::to_string(s->plan_flags & 3) + ";";
        if (SQLGetInfoEsc(s, cmd, &reply) != 0) return;
        // A reply that begins with the command itself carries no plan, so a plain message replaces
        // the echo.
        if (reply.rfind("ShowQueryPlan;", 0) == 0) reply = "No plan for this query";
        for (char& c : reply)
            if (c == '\r') c = ' ';
        std::fprintf(s->output, "Query Plan\n----------\n%s\n", reply.c_str());
    }
}

// A line from the running script or the terminal, trailing white space removed; false at the
// terminal's end of input.
bool get_line(CliSession* s, std::string* line) {
    line->clear();
    if (s->script) {
        std::string l;
        int c;
        bool any = false;
        while ((c = std::fgetc(s->script)) != EOF) {
            any = true;
            if (c == '\n') break;
            l.push_back(static_cast<char>(c));
        }
        // Nothing read at all means the script has ended. It is closed and an empty line is
        // returned with true, so the caller goes on and the next line comes from the terminal. A
        // last line without a newline still counts, because any was set.
        if (!any) {
            std::fclose(s->script);
            s->script = nullptr;
        }
        *line = l;
    } else if (!ReadAnswer(s, line)) {
        return false;
    }
    while (!line->empty() && std::strchr(" \t\f\r\n", line->back())) line->pop_back();
    return true;
}

// Follows links but accepts regular files only, so a directory whose name ends in ".sql" is not
// taken for a script.
bool ReadableFile(const std::string& name) {
    struct stat st{};
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(name.c_str(), R_OK) == 0;
}

bool AskYes(CliSession* s, const char* question) {
    std::fputs(question, s->prompt);
    std::fflush(s->prompt);
    std::string a;
    // End of input and an empty line both count as no; a[0] of an empty string is the null
    // character and matches neither letter.
    return ReadAnswer(s, &a) && (a[0] == 'Y' || a[0] == 'y');
}

void Pager(const std::string& file) {
    // Flushes every output stream before the fork, so that earlier text appears ahead of the
    // pager's and the child does not inherit unwritten buffers.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The file name is the pager's one argument: no shell reads it.
        execlp("more", "more", file.c_str(), static_cast<char*>(nullptr));
        // Reached only when "more" could not be started. _exit leaves without running the parent's
        // exit handlers or flushing its copied streams.
        _exit(127);
    }
    if (pid > 0) {
        int st = 0;
        // Waits until the pager has ended, since the question that follows reads from the same
        // terminal. A signal that interrupts the wait only repeats it.
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }
}

void CatalogPrompt(CliSession* s, const char* prompt, std::string* out, bool upper) {
    std::fputs(prompt, s->prompt);
    std::fflush(s->prompt);
    ReadAnswer(s, out);
    *out = trim(*out);
    // An empty answer, or end of input, becomes the pattern "%", which matches everything, so
    // pressing Enter at each prompt lists all.
    if (out->empty()) *out = "%";
    if (upper) *out = str_toupper(*out);
}

// Runs one catalog function and shows the columns of its result numbered in cols. The numbers in
// pre and post are handed over apart from the texts; for SCOLS the type goes in pre and {2, 1} in
// post.
void RunCatalog(CliSession* s, uint16_t id, std::vector<std::string> texts, std::vector<uint16_t> pre,
                std::vector<uint16_t> post, std::vector<int> cols) {
    const char* t[4] = {};
    int16_t l[4] = {-3, -3, -3, -3};
    // The qualifier is never asked: none is given (NULL).
    std::vector<std::string> all;
    // A placeholder that keeps the positions aligned: the loop starts at 1, so t[0] stays null for
    // the qualifier. With {o, t} the arguments become null, owner, table and n is 3.
    all.push_back("");
    for (auto& x : texts) all.push_back(x);
    // These pointers refer to the strings inside all, so it must not grow or change between here
    // and the call.
    for (size_t i = 1; i < all.size() && i < 4; ++i) t[i] = all[i].c_str();
    const int n = id == ID_GETTYPEINFO ? 0 : static_cast<int>(std::min<size_t>(all.size(), 4));
    const int16_t rc = Catalog(s->statement, id, t, l, n, pre.data(), static_cast<int>(pre.size()), post.data(),
                               static_cast<int>(post.size()));
    if (rc != 0 && rc != 1) {
        print_sql_error(s);
        FreeStmt(s->statement, 0);
        return;
    }
    if (MiniSql(s, cols.data(), static_cast<int>(cols.size())) != 0) print_sql_error(s);
}

bool IsAdministrator(CliSession* s) {
    std::string reply;
    if (SQLGetInfoEsc(s, "GrantRevokeUser;", &reply) != 0) {
        if (s->connection) ClearErr(&s->connection->err);
        return true;
    }
    return reply.rfind("dba", 0) == 0;
}

// Exports one table by running a select on it with export_flag set, which must be on while MiniSql
// fetches the rows. The outcome is left in export_failed, where ExportAll looks for it.
void do_export1(CliSession* s, const std::string& table, const std::string& where) {
    std::string t = str_toupper(trim(table));
    if (t.rfind("GEN$$", 0) == 0) t = "'" + t + "'";
    s->export_table = t;
    s->export_flag = true;
    s->export_failed = false;
    // The tail is added as typed: "export orders where id > 5" selects from ORDERS with that
    // clause. With an empty tail the whole table is taken.
    const std::string sql = "select * from " + t + " " + where;
    const int16_t p = Prepare(s->statement, sql.c_str(), static_cast<int32_t>(sql.size()));
    // A failed prepare is carried into e, so Execute is not called and one test covers both steps.
    const int16_t e = p == 0 || p == 1 ? Execute(s->statement) : p;
    if (e != 0 && e != 1) {
        std::fprintf(s->errors, "\n*** Error: Unknown table '%s'.\n", t.c_str());
        FreeStmt(s->statement, 0);
        s->export_failed = true;
    } else if (MiniSql(s, nullptr, 0) != 0) {
        s->export_failed = true;
    }
    s->export_flag = false;
}

void ExportAll(CliSession* s) {
    static const char* skip[] = {"KPRTABLES", "KPRCOLUMNS", "KPRINDICES", "KPRSOURCES", "KPRVIEWS", "KPRTABAUTH",
                                 "KPRCOLAUTH", "ODBC_SPECIAL_COLUM", "ODBC_TYPES", "ODBC_STATISTICS",
                                 "DICTIONARY_REVISIO", "KPRUSER", "KPRAUTH", "KPRLOG", "KPRPROLOG", "KPRALTIND",
                                 "KPREXTTYPE"};
    // The name list needs a statement of its own, because do_export1 uses the session's statement
    // for each table.
    Stmtbuf* list = nullptr;
    if (AllocStmt(s->connection, &list) != 0) {
        print_sql_error(s);
        return;
    }
    const char* q = "select tabname from kprtables where tabtype = 'S'";
    std::vector<std::string> names;
    int16_t rc = Prepare(list, q, -3);
    if (rc == 0 || rc == 1) rc = Execute(list);
    while (rc == 0 || rc == 1) {
        rc = Fetch(list);
        if (rc != 0 && rc != 1) break;
        std::string v;
        bool null = false;
        if (GetWholeText(list, 1, &v, &null) != 0) break;
        // Trailing blanks must go first, since the skip list is compared by exact match. Its
        // entries therefore have to stay spelled as stored, even those that look cut short.
        v = trimr(v);
        bool skipped = null;
        for (const char* k : skip) skipped = skipped || v == k;
        if (!skipped) names.push_back(v);
    }
    // All names are in memory by now, so the list statement is released before the first export
    // begins.
    FreeStmt(list, 1);
    for (const std::string& n : names) {
        do_export1(s, n, "");
        if (s->export_failed) break;
    }
}

void ExportCommand(CliSession* s, const std::string& line, size_t pos) {
    if (!IsAdministrator(s)) {
        std::fputs("\n*** Error: User must be Database Administrator.\n", s->errors);
        return;
    }
    // The display mode is changed for this one export only and put back at the end, so a mode
    // chosen with "set delimited" survives.
    const int saved = s->display_mode;
    size_t p = pos;
    std::string w = get_word(line, &p);
    if (w == "delimited" || w == "delimited2") {
        s->display_mode = w == "delimited" ? 1 : 2;
        pos = p;
        w = get_word(line, &p);
    }
    // No table name means all tables: "export delimited" exports everything in mode 1, and "export
    // delimited2 orders" exports one table in mode 2.
    if (w.empty()) ExportAll(s);
    else do_export1(s, w, p < line.size() ? line.substr(p) : "");
    s->display_mode = saved;
}

void ImportCommand(CliSession* s, const std::string& file) {
    if (!IsAdministrator(s)) {
        std::fputs("\n*** Error: User must be Database Administrator.\n", s->errors);
        return;
    }
    FILE* f = std::fopen(file.c_str(), "re");
    if (!f) {
        std::fprintf(s->errors, "\n*** Error: Cannot open file '%s'.\n", file.c_str());
        return;
    }
    bool made_writable = false;
    // The read-only state is lifted only after the file has opened, so a wrong file name never
    // touches it. made_writable remembers that this command lifted it and must set it again once
    // loading is done.
    if (s->read_only) {
        std::string r;
        if (SQLGetInfoEsc(s, "ReadWrite;", &r) != 0) {
            // The server keeps its read-only floor: nothing is loaded.
            print_sql_error(s);
            std::fclose(f);
            return;
        }
        made_writable = true;
    }
    s->import_flag = true;
    load_from_file(s, f);
    s->import_flag = false;
    std::fclose(f);
    if (made_writable) {
        std::string r;
        if (SQLGetInfoEsc(s, "ReadOnly;", &r) != 0) print_sql_error(s);
    }
}

void ProfilerCommand(CliSession* s, const std::string& word, bool show) {
    std::string r;
    if (SQLGetInfoEsc(s, "GetQueryProfiler;", &r) != 0) {
        print_sql_error(s);
        return;
    }
    // State 0 means profiling is not available, 1 that logging is off and 2 that it is on, as the
    // tests below show.
    const int state = std::atoi(r.c_str());
    if (state == 0) {
        std::fputs("\n***Error:ProfilerTrace INI is not set.\n", s->errors);
        return;
    }
    if (show) {
        if (state == 1) {
            std::fputs("\n***Error:Profiler logging is not ON.\n", s->errors);
            return;
        }
        const char* q = "select  *  from  kprprolog";
        int16_t rc = Prepare(s->statement, q, -3);
        if (rc == 0 || rc == 1) rc = Execute(s->statement);
        if ((rc != 0 && rc != 1) || MiniSql(s, nullptr, 0) != 0) {
            print_sql_error(s);
            FreeStmt(s->statement, 0);
        }
        return;
    }
    const bool on = strcasecmp(word.c_str(), "on") == 0, off = strcasecmp(word.c_str(), "off") == 0;
    // The command sent names no direction, so it goes out only when the present state differs from
    // the wanted one. "prolog on" in state 2 does nothing.
    if ((on && state == 1) || (off && state == 2)) {
        if (SQLGetInfoEsc(s, "SetQueryProfiler;", &r) != 0)
            std::fputs(on ? "\n***Error:Failed to set profiler logging ON.\n" : "\n***Error:Failed to set profiler logging OFF.\n",
                       s->errors);
    }
}

void Help(CliSession* s) {
    std::fputs("\n<SQL statement>;\n<filename>[.sql]\n! [<unix command>]\nexport [delimited|delimited2]\n"
               "export [delimited|delimited2] <table> [<where clause>]\nimport <filename>\nhelp\nrev\n"
               "info <table>\noutput [<filename>]\nquit\nstart <filename>[.sql]\ntabs\ncols\nscols\ntypes\nstats\n"
               "set delimited [0|1|2]\nshowplan [0|1]\nprolog [on|off]\nshowprolog\nresults [on|off]\n",
               s->output);
}

// Accepts plain digits only, so a sign, a letter or an empty word gives 0, and so does a number
// outside lo to hi. With limits 0 and 2, "2" gives 2 but "3" and "-1" give 0.
int NumberOr0(const std::string& w, int lo, int hi) {
    if (w.empty() || w.find_first_not_of("0123456789") != std::string::npos) return 0;
    const long v = std::atol(w.c_str());
    return v >= lo && v <= hi ? static_cast<int>(v) : 0;
}

// What the command loop keeps between lines. default_out is the stream that a bare "output"
// returns to, and the comparisons with it keep that stream from being closed while commands still
// run.
struct Program {
    FILE* default_out;
    bool quit = false;
};

// 1 when the line was a command.
int run_command(CliSession* s, Program& prog, const std::string& line) {
    // Three views of the same line: word is its first word, arg the second, and rest everything
    // after the first, trimmed. Commands whose argument may hold blanks, such as file names, use
    // rest.
    size_t pos = 0;
    const std::string word = get_word(line, &pos);
    // The whole first word must match, in any case. "commit;" is not COMMIT and goes on as an SQL
    // statement, while "commit work;" is handled here and passed on with its semicolon.
    const std::string cmd = str_toupper(word);
    size_t p2 = pos;
    const std::string arg = get_word(line, &p2);
    const std::string rest = pos < line.size() ? trim(line.substr(pos)) : "";
    if (cmd == "QUIT") {
        std::fputs("\n\n", s->output);
        prog.quit = true;
    } else if (cmd == "OUTPUT") {
        if (rest.empty()) {
            if (s->output != prog.default_out) std::fclose(s->output);
            s->output = prog.default_out;
        } else {
            struct stat st{};
            if (stat(rest.c_str(), &st) == 0) {
                std::fprintf(s->prompt, "\nFile %s already exists. Overwrite (Y/N) [N]: ", rest.c_str());
                std::fflush(s->prompt);
                std::string a;
                if (!ReadAnswer(s, &a) || (a != "Y" && a != "y")) return 1;
            }
            // The new file is opened before the old one is closed, so a failed open leaves output
            // going where it went.
            if (FILE* f = OpenPrivate(rest)) {
                if (s->output != prog.default_out) std::fclose(s->output);
                s->output = f;
            } else {
                std::fprintf(s->errors, "\n*** Error: Cannot open file '%s'.\n", rest.c_str());
            }
        }
    } else if (cmd == "START") {
        const std::string f = SqlFileName(rest);
        FILE* in = std::fopen(f.c_str(), "re");
        if (!in) {
            std::fprintf(s->errors, "\n*** Error: File '%s' not found.\n", f.c_str());
        } else {
            // Scripts do not nest: starting one from within another closes the first, and its
            // remaining lines are not run.
            if (s->script) std::fclose(s->script);
            s->script = in;
        }
    } else if (cmd == "INFO") {
        show_info(s, rest);
    } else if (cmd == "COLS") {
        std::string o, t, c;
        CatalogPrompt(s, "Owner: ", &o, false);
        CatalogPrompt(s, "Table Name: ", &t, true);
        CatalogPrompt(s, "Column Name: ", &c, true);
        RunCatalog(s, ID_COLUMNS, {o, t, c}, {}, {}, {2, 3, 4, 5, 7});
    } else if (cmd == "SCOLS") {
        std::string o, t, ty;
        CatalogPrompt(s, "Owner: ", &o, false);
        CatalogPrompt(s, "Table Name: ", &t, true);
        CatalogPrompt(s, "Type: ", &ty, false);
        RunCatalog(s, ID_SPECIALCOLUMNS, {o, t}, {static_cast<uint16_t>(std::atoi(ty.c_str()))}, {2, 1},
                   {2, 3, 5, 6, 7});
    } else if (cmd == "TABS") {
        std::string o, t, ty;
        CatalogPrompt(s, "Owner: ", &o, false);
        CatalogPrompt(s, "Table Name: ", &t, true);
        CatalogPrompt(s, "Table Type: ", &ty, true);
        RunCatalog(s, ID_TABLES, {o, t, ty}, {}, {}, {2, 3, 4});
    } else if (cmd == "STATS") {
        std::string o, t;
        CatalogPrompt(s, "Owner: ", &o, false);
        CatalogPrompt(s, "Table Name: ", &t, true);
        RunCatalog(s, ID_STATISTICS, {o, t}, {}, {1, 0}, {3, 4, 6, 7, 8, 9, 11});
    } else if (cmd == "TYPES") {
        std::string ty;
        std::fputs("Type: ", s->prompt);
        std::fflush(s->prompt);
        ReadAnswer(s, &ty);
        RunCatalog(s, ID_GETTYPEINFO, {}, {static_cast<uint16_t>(std::atoi(ty.c_str()))}, {}, {1, 2});
    } else if (cmd == "SET" && strcasecmp(arg.c_str(), "delimited") == 0) {
        // Reads on from the second word: "set delimited 1 200" sets mode 1 and width 200. Without
        // a mode the result is 0, and without a width the old one stays.
        const std::string n = get_word(line, &p2);
        s->display_mode = NumberOr0(n, 0, 2);
        const std::string w = get_word(line, &p2);
        if (!w.empty()) s->line_width = NumberOr0(w, 0, 1 << 30);
    } else if (cmd == "SHOWPLAN") {
        s->plan_flags = NumberOr0(arg, 0, 15);
    } else if (cmd == "EXPORT") {
        ExportCommand(s, line, pos);
    } else if (cmd == "IMPORT") {
        ImportCommand(s, rest);
    } else if (cmd == "HELP") {
        Help(s);
    } else if (cmd == "REV") {
        std::fputc('\n', s->output);
        version_info(s);
        std::fputc('\n', s->output);
    } else if (cmd == "TRANSACTION" || cmd == "COMMIT" || cmd == "ROLLBACK") {
        Escape(s, "TransProc;" + line, true);
    } else if (cmd == "GRANT" || cmd == "REVOKE" || cmd == "USER") {
        Escape(s, "GrantRevoke;" + line, true);
    } else if (cmd == "DETAIL") {
        s->detail = std::atoi(arg.c_str());
    } else if (cmd == "JDBC") {
        Escape(s, "SetJDBCConnection;", true);
    } else if (cmd == "USE") {
        // The option value is a 64-bit number, so the name travels as the address of arg's text,
        // which lives until this function returns.
        if (SetConnectOption(s->connection, 109, reinterpret_cast<uint64_t>(arg.c_str())) != 0) print_sql_error(s);
    } else if (cmd == "RESULTS") {
        set_display_results(arg);
    } else if (cmd == "SHOWPROLOG") {
        ProfilerCommand(s, "", true);
    } else if (cmd == "PROLOG") {
        ProfilerCommand(s, arg, false);
    } else if (word == "!") {
        // Empties the streams first, so that what the program has written so far comes before the
        // shell's output.
        std::fflush(nullptr);
        // The user's own shell runs the user's own command line.
        const std::string c = pos < line.size() ? line.substr(pos) : "";
        if (c.empty()) {
            const char* sh = getenv("SHELL");
            std::system(sh && *sh ? sh : "/bin/sh");
        } else {
            std::system(c.c_str());
        }
    } else if (!word.empty() && (ReadableFile(SqlFileName(trim(line))) || ReadableFile(SqlFileName(word)))) {
        // The whole line names the script when it can (a name may hold blanks), else its first word.
        const std::string f = ReadableFile(SqlFileName(trim(line))) ? SqlFileName(trim(line)) : SqlFileName(word);
        // The script is shown first and run only after a yes. Files are looked for after all
        // command words have failed, so "help" is the command while "help.sql" can name a script.
        Pager(f);
        if (AskYes(s, "\nExecute this script (Y/N): ")) {
            if (FILE* in = std::fopen(f.c_str(), "re")) {
                if (s->script) std::fclose(s->script);
                s->script = in;
            }
        }
    } else {
        return 0;
    }
    return 1;
}

void RunStatement(CliSession* s, std::string& sql) {
    std::string r;
    // Sent before every prepare, so the server's setting follows bit 8 of plan_flags in both
    // directions and switching it off takes effect with the next statement.
    SQLGetInfoEsc(s, std::string("SetThinking;") + ((s->plan_flags & 8) ? "1" : "0") + ";", &r);
    int16_t rc = Prepare(s->statement, sql.c_str(), static_cast<int32_t>(sql.size()));
    if (rc != 0 && rc != 1) {
        print_sql_error(s);
        FreeStmt(s->statement, 0);
        return;
    }
    print_query_plan(s);
    // With bit 4 the plan has been shown and the statement is not executed: "showplan 5" prints
    // plans only.
    if (s->plan_flags & 4) return;
    rc = Execute(s->statement);
    if ((rc != 0 && rc != 1) || MiniSql(s, nullptr, 0) != 0) {
        print_sql_error(s);
        FreeStmt(s->statement, 0);
    }
}

// One statement or command; false when the program is to end.
bool run_query(CliSession* s, Program& prog) {
    FreeStmt(s->statement, 3);
    std::string sql, line;
    int n = 0;
    for (;;) {
        // Looked up anew for each line, because a script can end in the middle of a statement; the
        // terminal then supplies the rest, with numbered prompts.
        const bool from_script = s->script != nullptr;
        if (!from_script) {
            if (n == 0) std::fputs("\nOrvex> ", s->prompt);
            else std::fprintf(s->prompt, "%4d ", n + 1);
            std::fflush(s->prompt);
        }
        if (!get_line(s, &line)) {
            if (n == 0) return false;
            return false;
        }
        if (line.empty()) {
            // An empty line before any text just starts a new round, which is also how the end of
            // a script passes. Inside a statement it is ignored.
            if (n == 0) return true;
            continue;
        }
        if (n == 0) {
            if (run_command(s, prog, line) != 0) return !prog.quit;
            size_t p = 0;
            if (get_word(line, &p) == "//") return true;
        }
        ++n;
        if (!sql.empty()) sql += '\n';
        sql += line;
        // Only a semicolon at the end of a line closes the statement; one in the middle is kept as
        // text. get_line has removed trailing blanks, so "select 1;  " ends here too.
        if (sql.back() == ';') break;
    }
    sql.pop_back();
    RunStatement(s, sql);
    return true;
}

}  // namespace

// Returns true for an empty line and false only when input ended before any character, so callers
// can tell Enter from end of input. A carriage return before the newline is dropped.
bool ReadAnswer(CliSession* s, std::string* out) {
    out->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(s->input)) != EOF) {
        any = true;
        if (c == '\n') break;
        out->push_back(static_cast<char>(c));
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return any;
}

// Unlike CatalogPrompt, it leaves an empty answer empty instead of turning it into "%".
void CatalogPromptUpper(CliSession* s, const char* prompt, std::string* out) {
    std::fputs(prompt, s->prompt);
    std::fflush(s->prompt);
    ReadAnswer(s, out);
    *out = str_toupper(trim(*out));
}

// Returns the next blank-separated word and moves *pos behind it, or an empty string at the end of
// the line. Repeated calls with the same pos walk through the line.
std::string get_word(const std::string& line, size_t* pos) {
    size_t i = *pos;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string w;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
        w += line[i++];
        // An exclamation mark ends the word at once and the blanks after it are skipped, so "!ls
        // -l" and "! ls -l" both give "!" with pos at "ls -l".
        if (w.back() == '!') {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            break;
        }
    }
    *pos = i;
    return w;
}

// Adds the ending only when it is missing: "report" becomes "report.sql" and "report.sql" stays.
// The comparison is case-sensitive, so "report.SQL" becomes "report.SQL.sql".
std::string SqlFileName(const std::string& name) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".sql") == 0) return name;
    return name + ".sql";
}

int IsqlMain(int argc, char** argv, FILE* in, FILE* prompt, FILE* out, FILE* err) {
    CliSession s;
    s.input = in;
    s.prompt = prompt;
    s.output = out;
    s.errors = err;
    s.interactive = true;
    Options o;
    // The exit status becomes 255. Nothing has been opened yet, so this return needs no clean-up.
    if (ParseArgs(argc, argv, &o, err) != 0) return -1 & 0xff;
    if (!o.out_file.empty())
        if (FILE* f = OpenPrivate(o.out_file)) s.output = f;
    if (!o.err_file.empty())
        if (FILE* f = OpenPrivate(o.err_file)) s.errors = f;
    // Must follow the handling of -o, so that a bare "output" returns to that file and not to the
    // caller's stream.
    Program prog{s.output};
    // The common way out from here on. It closes what the program opened but not the caller's
    // streams, then releases statement, connection and environment in that order, each before the
    // one it depends on. It also runs after early failures, when some of these were never made.
    auto finish = [&](int status) {
        if (s.script) std::fclose(s.script);
        std::fflush(s.output);
        std::fflush(s.errors);
        if (s.output != out && s.output != prog.default_out) std::fclose(s.output);
        if (prog.default_out != out) std::fclose(prog.default_out);
        if (s.errors != err) std::fclose(s.errors);
        destroy_stmt(&s);
        ds_disconnect(&s);
        destroy_env(&s);
        return status;
    };
    std::fputs("\nInteractive Orvex Utility.", s.output);
    std::fflush(s.output);
    if (o.dictionary.empty()) {
        std::fputs("\nEnter KPR Name: ", prompt);
        std::fflush(prompt);
        ReadAnswer(&s, &o.dictionary);
        o.dictionary = trim(o.dictionary);
    }
    std::string server, port;
    get_server_port(o.dictionary.c_str(), &server, &port, nullptr);
    // The server is asked for when -s demands it or when the dictionary name yields no server or
    // no port. Both values are then asked for, even if one was known.
    if (o.ask_server || server.empty() || port.empty()) {
        std::fputs("\nNo server connection specified", s.output);
        std::fputs("\nEnter server name: ", prompt);
        std::fflush(s.output);
        std::fflush(prompt);
        ReadAnswer(&s, &server);
        std::fputs("Enter port number: ", prompt);
        std::fflush(prompt);
        ReadAnswer(&s, &port);
        server = trim(server);
    }
    if (create_env(&s) != 0) {
        std::fputs("\nFailed to get environment handle. Aborting...\n", s.output);
        return finish(1);
    }
    if (ds_connect(&s, o, server, std::atoi(port.c_str())) != 0) {
        std::fputs(o.create ? "\nFailed to create data dictionary. Aborting...\n" : "\nFailed to connect. Aborting...\n",
                   s.output);
        return finish(1);
    }
    // Connecting in mode 'C' has already done the creating, so no statement is needed and the
    // program ends here.
    if (o.create) {
        std::fprintf(s.output, "\nData dictionary: '%s' has been created.\n", o.dictionary.c_str());
        return finish(0);
    }
    if (create_stmt(&s) != 0) {
        std::fputs("\nFailed to get statement handle. Aborting...\n", s.output);
        return finish(1);
    }
    get_engine_info(&s);
    get_dsd_info(&s, "DataSourceDisplayInfo;36");
    std::fputs("\nConnected to server: ", s.output);
    if (!o.no_rev) version_info(&s);
    std::fprintf(s.output, "\nOpened: '%s'\n", o.dictionary.c_str());
    get_dsd_info(&s, "DataSourceInfo;36");
    if (o.update) return finish(do_update_dict(&s, o.tables) == 0 ? 0 : 1);
    if (o.types) {
        prepare_dict_type(&s);
        show_dict_type(&s);
        return finish(0);
    }
    if (!o.in_file.empty()) {
        const std::string f = SqlFileName(o.in_file);
        // The script is only the first source of lines. When it ends, or cannot be opened, the
        // loop below goes on with the terminal until "quit" or the end of input.
        s.script = std::fopen(f.c_str(), "re");
        if (!s.script) std::fprintf(s.errors, "\n*** Error: File '%s' not found.\n", f.c_str());
    }
    while (run_query(&s, prog)) {}
    return finish(0);
}

}  // namespace qncli
