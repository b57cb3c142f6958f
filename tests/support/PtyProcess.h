// Runs a program for a test: on a pseudo-terminal, so that a test can wait
// for its prompts and type keys as an operator would, with its standard
// input fed from a text (or closed) and its output collected, or as a child
// that the test steers with signals and starts together with others.
#pragma once
#include <string>
#include <csignal>
#include <sys/types.h>
#include <termios.h>
#include <vector>

class PtyProcess {
public:
    PtyProcess() {}
    ~PtyProcess();
    // Starts argv[0] with the arguments on a new pseudo-terminal (80x24).
    // setEnv holds "NAME=value" entries set on top of this process's
    // environment; cwd, when not empty, is the child's current folder.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv = {},
               const std::string& cwd = std::string());
    // Before Start: the program's descriptor fd (1, standard output, or 2,
    // standard error) goes to the file at path (made anew) instead of the
    // terminal, so that a test sees which of the two a line went to.
    void StreamTo(int fd, const std::string& path) {
        streamFd = fd;
        streamPath = path;
    }
    // Waits until the program has read every key typed so far and waits in
    // its console for the next one, so that a key typed now is not flushed
    // (a menu drops the keys typed before it asks for one). It looks at the
    // program's main thread through /proc, which takes ptrace access to it.
    // False when the program ended or did not come to wait in time, and at
    // once when that access is refused (Unseen then tells why).
    bool WaitUntilReading(int timeoutMs = 30000);
    // Why the program's key waits cannot be seen (the file whose reading was
    // refused, and the settings that refuse it); empty while they can.
    const std::string& Unseen() const { return unseen; }
    // Types bytes on the terminal once the program waits for them (see
    // WaitUntilReading); false, with nothing typed, when it did not. Keys
    // that the terminal turns into a signal (Ctrl+C) are never read: type
    // nothing after them.
    bool Send(const std::string& bytes, int timeoutMs = 30000);
    // Types bytes at once, for a program other than ours (a shell) whose
    // key waits cannot be seen: type only once it has shown that it reads,
    // by its prompt. False when they could not all be written.
    bool TypeNow(const std::string& bytes);
    // Waits until text appears in the output after the point the last
    // successful WaitFor stopped at; on success that point moves past text.
    // False when the time runs out or the program has ended without it.
    bool WaitFor(const std::string& text, int timeoutMs = 30000);
    // Types keys as Send does, then waits for text as WaitFor does; shown
    // gets what the program wrote from the point the last WaitFor stopped at
    // up to the end of text (all that came, when text did not).
    bool Type(const std::string& keys, const std::string& text, std::string& shown, int timeoutMs = 30000);
    // Waits for the program to end: its exit code, 128 + the signal when a
    // signal ended it, or -1 when it did not end in time (it is then killed).
    int Wait(int timeoutMs = 30000);
    // Waits until the program has stopped (SIGSTOP and its kin); false when
    // it ended or did not stop in time.
    bool WaitStopped(int timeoutMs = 30000);
    // Closes the master side of the terminal, as a terminal window or an ssh
    // session that goes away does: the terminal hangs up (the kernel sends
    // SIGHUP to the session's leader), and the program's writes to it fail
    // from then on. Nothing written after this is read.
    void HangUp();
    // Everything written to the terminal so far, with carriage returns taken
    // out (the terminal turns every "\n" into "\r\n").
    std::string Screen() const;
    // The output after the point that the last WaitFor stopped at (no CR).
    std::string Rest() const;
    // Raw bytes written to the terminal so far.
    const std::string& Raw() const { return raw; }
    pid_t Pid() const { return pid; }
    // The terminal settings as the program sees them (the test keeps its own
    // handle on the terminal, so they can be read after the program ended).
    bool Settings(struct termios* t);

private:
    bool ReadSome(int timeoutMs);
    bool Ended();
    int master = -1;
    int slave = -1;
    pid_t pid = -1;
    int status = -1;
    bool exited = false;
    bool eof = false;
    std::string raw;
    size_t cursor = 0;  // in Screen()
    // Bytes the main thread had read when it last waited for a key with
    // nothing typed, and bytes typed since.
    unsigned long long readAtWait = 0;
    size_t typedSinceWait = 0;
    std::string unseen;
    int streamFd = -1;
    std::string streamPath;

    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;
};

// Starts the program on a pseudo-terminal and waits until it waits for a
// key: PtyProcess::Unseen of that run, so empty where a test can see the key
// waits of its programs.
std::string KeyWaitUnseen(const std::vector<std::string>& argv);

// True once the child has ended (or cannot be waited for); it is left
// unreaped, for its Wait.
bool ChildEnded(pid_t pid);

// Waits until the program's main thread is blocked in the system call nr;
// when path is given, its first argument is a descriptor of the file at
// path. True once it is; false when it ended first or did not come to it in
// timeoutMs, and at once when /proc refuses to show its calls (unseen then
// tells why: it takes ptrace access to the program).
bool WaitsInCall(pid_t pid, long nr, const std::string& path, std::string& unseen, int timeoutMs = 30000);
// Whether the signal waits for the process as a whole (/proc shows it to
// anyone): sent, and taken by no thread yet.
bool PendingForProcess(pid_t pid, int sig);
// The state letter (R, S, D, Z...) in the stat file of a process or thread
// in /proc ("/proc/PID/stat", "/proc/PID/task/TID/stat"), or 0 once it
// cannot be read: a thread or process that ends meanwhile fails the read.
char ProcState(const std::string& statPath);
// The session of a process and its controlling terminal (tty_nr in
// /proc/PID/stat: 0 where it has none); false when they cannot be read.
bool SessionOf(pid_t pid, long& session, long& terminal);
// The path of the setsid program (which runs a program in a session of its
// own), or empty where there is none.
std::string SetsidProgram();

struct PipedResult {
    int exitCode = -1;  // as PtyProcess::Wait
    std::string output;  // standard output and standard error
};

// Runs a program with standard input fed from input (closed at its end), or
// with no standard input at all when closeInput is true, and collects its
// output until it ends (killed after timeoutMs).
PipedResult RunPiped(const std::vector<std::string>& argv, const std::string& input,
                     bool closeInput = false, const std::vector<std::string>& setEnv = {},
                     int timeoutMs = 30000);

// A gate that children wait at before their program starts, so that many
// start at one moment: Open before starting them, Release to let them all go.
class StartGate {
public:
    StartGate() {}
    ~StartGate();
    bool Open();
    void Release();
    // In a started child: waits until the gate is released.
    void Pass() const;

private:
    int fds[2] = {-1, -1};

    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
};

// A program run as a child with no standard input and its output discarded,
// in the test's current folder. Killed and reaped by the destructor when it
// has not ended.
class ChildProcess {
public:
    ChildProcess() {}
    ~ChildProcess();
    // setEnv as for PtyProcess::Start; with a gate the program starts only
    // when the gate is released.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv = {},
               const StartGate* gate = nullptr);
    // Waits until the program has stopped (SIGSTOP and its kin); false when
    // it ended or did not stop in time.
    bool WaitStopped(int timeoutMs = 30000);
    // Waits for the program to end, as PtyProcess::Wait.
    int Wait(int timeoutMs = 30000);
    bool Signal(int sig) const { return pid > 0 && !exited && kill(pid, sig) == 0; }
    pid_t Pid() const { return pid; }
    bool Ended() const;
    // Before Start: the program's standard error goes to this file (made
    // anew) instead of being discarded.
    void ErrorTo(const std::string& path) { errorFile = path; }
    // Before Start: the program starts with this signal blocked, as a
    // parent that blocks it passes it on through exec.
    void HoldBack(int sig) { heldBack = sig; }

private:
    std::string errorFile;
    int heldBack = 0;
    pid_t pid = -1;
    int status = -1;
    bool exited = false;

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
};
