#include "PtyProcess.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::vector<std::string> BuildEnv(const std::vector<std::string>& setEnv) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.push_back(*e);
    for (const std::string& s : setEnv) {
        std::string name = s.substr(0, s.find('=') + 1);
        bool replaced = false;
        for (std::string& e : env)
            if (e.compare(0, name.size(), name) == 0) {
                e = s;
                replaced = true;
            }
        if (!replaced)
            env.push_back(s);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts)
        p.push_back(&t[0]);
    p.push_back(nullptr);
    return p;
}

// A program's arguments and environment made ready before a fork, so that
// the child has only to exec it.
class PreparedExec {
public:
    PreparedExec(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv)
        : args(argv), env(BuildEnv(setEnv)), argp(Pointers(args)), envp(Pointers(env)) {}
    // In the child: runs the program, or ends with 127.
    // heldBack, when given, is the one signal that it starts with blocked,
    // as a parent that blocks it passes it on through exec.
    [[noreturn]] void Run(int heldBack = 0) {
        // As a user's shell starts it: no signal ignored or blocked, whatever
        // the test process has set (an ignored signal stays ignored across
        // exec).
        struct sigaction plain;
        std::memset(&plain, 0, sizeof plain);
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        if (heldBack > 0)
            sigaddset(&none, heldBack);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }

private:
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argp;
    std::vector<char*> envp;
};

void KillAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int DecodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

enum AwaitOutcome { kEnded, kStopped, kTimedOut };

// Waits until the child ends (its decoded status goes to *status) or, when
// asked, stops, or the time is up.
AwaitOutcome AwaitChild(pid_t pid, bool orStopped, int timeoutMs, int* status) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG | (orStopped ? WUNTRACED : 0));
        if (r == pid && WIFSTOPPED(st))
            return kStopped;
        if (r == pid) {
            *status = DecodeStatus(st);
            return kEnded;
        }
        if (Remaining(deadline) == 0)
            return kTimedOut;
        usleep(2000);
    }
}

// Waits until the child stops; false when it ended (its status recorded) or
// did not stop in time.
bool AwaitStop(pid_t pid, int timeoutMs, int& status, bool& exited) {
    if (pid <= 0 || exited)
        return false;
    AwaitOutcome outcome = AwaitChild(pid, true, timeoutMs, &status);
    exited = outcome == kEnded;
    return outcome == kStopped;
}

// A program waits for a key in its console by polling standard input for
// input in turns of this many ms; no other wait of the main thread looks
// like it (the rest of an escape sequence is waited for longer, links wait
// on their own descriptors).
const int kKeyWaitMs = 50;

// The first read of the program's files that was refused: its path and
// errno (0 while none was).
struct Refusal {
    std::string path;
    int error = 0;
    void Note(const std::string& p, int e) {
        if (error == 0 && (e == EACCES || e == EPERM)) {
            path = p;
            error = e;
        }
    }
};

bool ReadWhole(const std::string& path, std::string& text, Refusal& refusal) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refusal.Note(path, errno);
        return false;
    }
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        refusal.Note(path, errno);
    close(fd);
    text.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
}

bool ReadMemory(pid_t pid, unsigned long long address, void* out, size_t size, Refusal& refusal) {
    const std::string path = "/proc/" + std::to_string(pid) + "/mem";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refusal.Note(path, errno);
        return false;
    }
    ssize_t n = pread(fd, out, size, static_cast<off_t>(address));
    if (n < 0)
        refusal.Note(path, errno);
    close(fd);
    return n == static_cast<ssize_t>(size);
}

std::string TaskFile(pid_t pid, const char* name) {
    std::string id = std::to_string(pid);
    return "/proc/" + id + "/task/" + id + "/" + name;
}

// Bytes read so far by the program's main thread (its link threads and
// their reads are not counted).
bool MainThreadRead(pid_t pid, unsigned long long& bytes, Refusal& refusal) {
    std::string text;
    if (!ReadWhole(TaskFile(pid, "io"), text, refusal))
        return false;
    size_t at = text.find("rchar:");
    if (at == std::string::npos)
        return false;
    bytes = std::strtoull(text.c_str() + at + 6, nullptr, 10);
    return true;
}

// True while the program's main thread is blocked in the console's wait for
// a key: a poll of standard input alone, for input, with the time-out of a
// key wait, seen alike before and after its descriptor was read.
bool InKeyWait(pid_t pid, Refusal& refusal) {
    std::string call;
    if (!ReadWhole(TaskFile(pid, "syscall"), call, refusal))
        return false;
    unsigned long long args[4] = {0, 0, 0, 0};
    long nr = -1;
    if (std::sscanf(call.c_str(), "%ld %llx %llx %llx", &nr, &args[0], &args[1], &args[2]) != 4 ||
        args[1] != 1)
        return false;
    bool timeoutFits = false;
#ifdef SYS_poll
    if (nr == SYS_poll)
        timeoutFits = static_cast<int>(args[2]) == kKeyWaitMs;
#endif
#ifdef SYS_ppoll
    struct timespec limit;
    if (nr == SYS_ppoll && args[2] != 0 && ReadMemory(pid, args[2], &limit, sizeof limit, refusal))
        timeoutFits = limit.tv_sec == 0 && limit.tv_nsec == kKeyWaitMs * 1000000L;
#endif
    struct pollfd watched;
    std::string again;
    return timeoutFits && ReadMemory(pid, args[0], &watched, sizeof watched, refusal) && watched.fd == 0 &&
           (watched.events & POLLIN) && ReadWhole(TaskFile(pid, "syscall"), again, refusal) && again == call;
}

// Why a refused read leaves the tests blind to the program's key waits.
std::string RefusalText(const Refusal& refusal) {
    std::string yama;
    std::string scope;
    Refusal ignored;
    if (ReadWhole("/proc/sys/kernel/yama/ptrace_scope", scope, ignored))
        yama = "kernel.yama.ptrace_scope is " + scope.substr(0, scope.find('\n')) +
               " (2 asks for CAP_SYS_PTRACE, 3 refuses it to all)";
    else
        yama = "there is no kernel.yama.ptrace_scope";
    return "cannot read " + refusal.path + " of the program (" + std::strerror(refusal.error) +
           "): ptrace access to it is refused (" + yama +
           "; a program of another user, or one that may not be dumped, asks for CAP_SYS_PTRACE); "
           "the menu tests need it to see when a program waits for a key";
}

}  // namespace

PtyProcess::~PtyProcess() {
    if (pid > 0 && !exited)
        KillAndReap(pid);
    if (slave >= 0)
        close(slave);
    if (master >= 0)
        close(master);
}

bool PtyProcess::Settings(struct termios* t) {
    if (slave < 0 && master >= 0) {
        const char* name = ptsname(master);
        if (name)
            slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    return slave >= 0 && tcgetattr(slave, t) == 0;
}

bool PtyProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv,
                       const std::string& cwd) {
    if (pid > 0 || argv.empty())
        return false;
    PreparedExec program(argv, setEnv);
    struct winsize ws;
    std::memset(&ws, 0, sizeof ws);
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (streamFd >= 0) {
            int fd = open(streamPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, streamFd) < 0)
                _exit(126);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        program.Run();
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return true;
}

void PtyProcess::HangUp() {
    if (master >= 0)
        close(master);
    master = -1;
    eof = true;
}

bool ChildEnded(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // Left unreaped, for its Wait.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

bool PtyProcess::Ended() { return exited || ChildEnded(pid); }

bool PtyProcess::WaitUntilReading(int timeoutMs) {
    if (pid <= 0)
        return false;
    // A key typed reaches the program's terminal only a moment after it was
    // written, so an empty input queue and a program in its key wait may
    // still mean that the key is on its way and will meet the next flush.
    // The main thread reads nothing while it waits for a key: once it has
    // read as many bytes as were typed since it last waited, every key is
    // taken, and a key wait seen with no read around it comes after them.
    if (!unseen.empty())
        return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Ended())
            return false;
        unsigned long long before = 0, after = 0;
        Refusal refusal;
        if (MainThreadRead(pid, before, refusal) && before - readAtWait >= typedSinceWait &&
            InKeyWait(pid, refusal) && MainThreadRead(pid, after, refusal) && after == before) {
            readAtWait = after;
            typedSinceWait = 0;
            return true;
        }
        // Refused while the program runs, the reads will never be allowed:
        // no use waiting.
        if (refusal.error != 0 && !Ended()) {
            unseen = RefusalText(refusal);
            return false;
        }
        if (Remaining(deadline) == 0)
            return false;
        if (!ReadSome(2) && eof)
            usleep(2000);
    }
}

char ProcState(const std::string& statPath) {
    std::string text;
    Refusal ignored;
    if (!ReadWhole(statPath, text, ignored))
        return 0;
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : 0;
}

bool SessionOf(pid_t pid, long& session, long& terminal) {
    std::string text;
    Refusal ignored;
    if (!ReadWhole("/proc/" + std::to_string(pid) + "/stat", text, ignored))
        return false;
    const size_t name = text.rfind(')');  // after the program's name, which may hold anything
    if (name == std::string::npos)
        return false;
    char state = 0;
    long parent = 0, group = 0;
    return std::sscanf(text.c_str() + name + 1, " %c %ld %ld %ld %ld", &state, &parent, &group, &session,
                       &terminal) == 5;
}

std::string SetsidProgram() {
    for (const char* path : {"/usr/bin/setsid", "/bin/setsid"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

bool PendingForProcess(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 7, "ShdPnd:") == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

bool WaitsInCall(pid_t pid, long nr, const std::string& path, std::string& unseen, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Refusal refusal;
    // As the kernel shows the file: the path without links.
    char* real = path.empty() ? nullptr : realpath(path.c_str(), nullptr);
    const std::string file = real ? real : path;
    std::free(real);
    for (;;) {
        std::string call;
        long now = -1;
        unsigned long long first = 0;
        if (ReadWhole(TaskFile(pid, "syscall"), call, refusal) &&
            std::sscanf(call.c_str(), "%ld %llx", &now, &first) == 2 && now == nr) {
            if (path.empty())
                return true;
            char link[4096];
            const std::string fd = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(first);
            const ssize_t n = readlink(fd.c_str(), link, sizeof link);
            if (n < 0)
                refusal.Note(fd, errno);
            else if (std::string(link, static_cast<size_t>(n)) == file)
                return true;
        }
        if (refusal.error != 0) {
            unseen = RefusalText(refusal);
            return false;
        }
        if (ChildEnded(pid) || Remaining(deadline) == 0)
            return false;
        usleep(1000);
    }
}

std::string KeyWaitUnseen(const std::vector<std::string>& argv) {
    PtyProcess p;
    if (!p.Start(argv))
        return std::string();
    p.WaitUntilReading();
    return p.Unseen();
}

bool PtyProcess::Send(const std::string& bytes, int timeoutMs) {
    return WaitUntilReading(timeoutMs) && TypeNow(bytes);
}

bool PtyProcess::TypeNow(const std::string& bytes) {
    size_t done = 0;
    while (master >= 0 && done < bytes.size()) {
        ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    typedSinceWait += done;
    return done == bytes.size();
}

bool PtyProcess::ReadSome(int timeoutMs) {
    if (eof || master < 0)
        return false;
    struct pollfd p;
    p.fd = master;
    p.events = POLLIN;
    p.revents = 0;
    int r = poll(&p, 1, timeoutMs);
    if (r <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return false;
    if (n <= 0) {
        eof = true;  // EIO once the program has closed the terminal
        return false;
    }
    raw.append(buf, static_cast<size_t>(n));
    return true;
}

std::string PtyProcess::Screen() const {
    std::string s;
    s.reserve(raw.size());
    for (char c : raw)
        if (c != '\r')
            s += c;
    return s;
}

std::string PtyProcess::Rest() const { return Screen().substr(cursor); }

bool PtyProcess::WaitFor(const std::string& text, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string screen = Screen();
        size_t at = screen.find(text, cursor);
        if (at != std::string::npos) {
            cursor = at + text.size();
            return true;
        }
        if (eof || Remaining(deadline) == 0 || (exited && !ReadSome(0)))
            return false;
        ReadSome(Remaining(deadline) < 100 ? Remaining(deadline) : 100);
    }
}

bool PtyProcess::Type(const std::string& keys, const std::string& text, std::string& shown, int timeoutMs) {
    size_t from = cursor;
    bool ok = Send(keys, timeoutMs) && WaitFor(text, timeoutMs);
    shown = Screen().substr(from, ok ? cursor - from : std::string::npos);
    return ok;
}

bool PtyProcess::WaitStopped(int timeoutMs) { return AwaitStop(pid, timeoutMs, status, exited); }

int PtyProcess::Wait(int timeoutMs) {
    if (pid <= 0)
        return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited) {
        ReadSome(eof ? 0 : 20);
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            exited = true;
            status = DecodeStatus(st);
            break;
        }
        if (Remaining(deadline) == 0) {
            KillAndReap(pid);
            exited = true;
            status = -1;
            break;
        }
        if (eof)
            usleep(10000);
    }
    while (ReadSome(50)) {
    }
    return status;
}

PipedResult RunPiped(const std::vector<std::string>& argv, const std::string& input, bool closeInput,
                     const std::vector<std::string>& setEnv, int timeoutMs) {
    PipedResult result;
    if (argv.empty())
        return result;
    PreparedExec program(argv, setEnv);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (closeInput)
            close(0);
        else
            dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        program.Run();
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return result;
    }
    void (*oldPipe)(int) = signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (!closeInput && done < input.size()) {
        ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(in[1]);
    signal(SIGPIPE, oldPipe);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    for (;;) {
        struct pollfd p;
        p.fd = out[0];
        p.events = POLLIN;
        p.revents = 0;
        int left = Remaining(deadline);
        if (left == 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(&p, 1, left) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    result.exitCode = killed ? -1 : DecodeStatus(st);
    return result;
}

StartGate::~StartGate() {
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

bool StartGate::Open() { return fds[0] < 0 && pipe2(fds, O_CLOEXEC) == 0; }

void StartGate::Pass() const {
    // The child's own copy of the writing end would keep the gate shut.
    close(fds[1]);
    char byte;
    while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

void StartGate::Release() {
    if (fds[1] >= 0)
        close(fds[1]);  // every child's read ends at once
    fds[1] = -1;
}

ChildProcess::~ChildProcess() {
    if (pid > 0 && !exited)
        KillAndReap(pid);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv,
                         const StartGate* gate) {
    if (pid > 0 || argv.empty())
        return false;
    PreparedExec program(argv, setEnv);
    pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        int error = errorFile.empty() ? null : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(error < 0 ? null : error, 2);
        if (gate)
            gate->Pass();
        program.Run(heldBack);
    }
    return true;
}

bool ChildProcess::Ended() const { return exited || pid <= 0 || ChildEnded(pid); }

bool ChildProcess::WaitStopped(int timeoutMs) { return AwaitStop(pid, timeoutMs, status, exited); }

int ChildProcess::Wait(int timeoutMs) {
    if (pid <= 0 || exited)
        return status;
    if (AwaitChild(pid, false, timeoutMs, &status) == kTimedOut)
        KillAndReap(pid);
    exited = true;
    return status;
}
