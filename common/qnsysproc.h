// qnsysproc.h - the system layer: processes, signals, time, identity and thread placeholders.
// Wrappers over fork/exec/kill, the time-out alarm used by blocking waits, sleeping, CPU times,
// the user's name and IPv4 address texts. Failures are reported through the callbacks of qnsys.h.
// Every program is single-threaded: the thread services are empty placeholders.
#pragma once
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

// Cuts a blocking call short: arms SIGALRM for seconds with a handler that does nothing,
// installed without SA_RESTART so the call fails with EINTR. On destruction the alarm is
// cancelled, the previous handler put back and an alarm armed before re-armed with what was
// left of it. seconds <= 0 arms nothing.
class QNAlarmScope {
public:
    explicit QNAlarmScope(int seconds);
    ~QNAlarmScope();
    QNAlarmScope(const QNAlarmScope&) = delete;
    QNAlarmScope& operator=(const QNAlarmScope&) = delete;
    bool fired() const;                                // the alarm went off during the scope
private:
    bool armed_ = false;
    unsigned previous_ = 0;                            // seconds left of the alarm armed before
    time_t started_ = 0;
    struct sigaction old_{};
};

// Processes.
pid_t QNfork();                                        // error "fork" on failure
int   QNChangeProcessGroup();                          // setpgrp
int   QNIgnoreHangUp();                                // SIGHUP ignored
int   QNexecv(const char* path, char* const argv[]);   // returns only on failure (warning "execv")
[[noreturn]] void QNexit(int status);
pid_t QNgetpid();
int   QNerrno();

// Signals. A pid of 0 or below is refused (-1, EINVAL): it would signal a process group.
int QNkill(pid_t pid, int sig);
int QNkill_sigusr1(pid_t pid);
int QNIsDead(pid_t pid);                               // 1 when no such process exists
int QNKillNice(pid_t pid, int* error);                 // SIGTERM; errno into *error on failure
int QNKillProc(pid_t pid, int* error);                 // SIGTERM likewise
int QNKillNasty(pid_t pid, int* error);                // SIGKILL likewise
void QNWexitStatus(int status);                        // describes a wait status on standard output
[[noreturn]] void QNabort();                           // warning, two seconds' pause, abort
void QNEnableSigs();                                   // nothing to do
long QNSetMaxFD(long n);                               // raises the open-file limit towards n

// Time and sleeping.
time_t     QNtime(time_t* out);
struct tm* QNlocaltime_r(const time_t* t, struct tm* out);
unsigned   QNsleep(unsigned seconds);
unsigned   qnsleep(unsigned seconds);
void       QNMSsleep(long milliseconds);
int64_t    QNCPUusertime();                            // user CPU time in milliseconds
int64_t    QNCPUsystime();                             // system CPU time in milliseconds

// Identity and addresses.
constexpr size_t QN_USERNAME_SIZE = 256;               // buffer size QNGetUserName fills at most
char*    QNGetUserName(char* buffer);                  // real user, else login name, else "Unknown_user"
constexpr size_t QN_IPADDR_SIZE = 16;                  // buffer size for a dotted IPv4 address
char*    QNStrIPaddr(uint32_t address, char* buffer);  // address in network byte order
uint32_t QNinet_addr(const char* text);                // network byte order; INADDR_NONE unless dotted
int      QNUnix();                                     // 1
void*    QNGetDesktopWindow();                         // none
// Messages for an operator: the title, then the text, each on its own line.
int QNMessageBox(void* ignored, const char* text, const char* title);                  // standard error
int QNMessageBoxSvc(void* ignored, const char* text, const char* title, int ignored2);  // standard error
int MessageBox(void* ignored, const char* text, const char* title, unsigned ignored2);  // standard output

// Thread placeholders: the programs are single-threaded.
struct QNCriticalSection {
    int unused = 0;
};
void QNInitializeCriticalSection(QNCriticalSection* cs);
void QNEnterCriticalSection(QNCriticalSection* cs);
void QNLeaveCriticalSection(QNCriticalSection* cs);
void QNDeleteCriticalSection(QNCriticalSection* cs);
long QNgetThreadId();                                  // 0
long QNbeginthread(void (*start)(void*), unsigned stack_size, void* arg);   // -1: no threads
void QNendthread();
