/*
 * Runs a simulated scale on its own thread: it accepts one TCP connection at a time, or reads a
 * pseudo-terminal, feeds each received byte to the platform's parser, and writes the answers the
 * parser queues once their due tick of GetTickCount has come. Faults, replies, recorded frames,
 * queued answers and byte counts sit behind one mutex, so a test thread can configure and inspect
 * them while the loop runs. Received judges each frame against the faults and keeps acknowledged
 * data blocks as a load that later queries return. SimPlatE, below, is the platform E parser,
 * whose frames carry a sequence number.
 */
#include "SimScale.h"

#include "SimPlatD.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/ptime.h"
#include "protocol/ControlBytes.h"

namespace {

// This set adds 'd' and 's' to platform D's query letters. The c != 0 test excludes NUL, which
// strchr would otherwise find.
bool IsQueryLetter(char c) { return std::strchr("DFGRdNLSVs", c) != nullptr && c != 0; }

// The kinds of load that the scale keeps: the command letters that load
// one, and the query letters that unload it.
struct LoadKindRow {
    const char* loads;
    const char* unloads;
};
// A row's index is its load kind. A command letter in loads stores the data blocks that follow
// under that index, and a query letter in unloads returns them.
const LoadKindRow kLoadKinds[] = {{"U", "DF"}, {"n", "d"}, {"IQ", "N"}};

// Control bytes become their names in angle brackets and bytes from 127 up become hex, so STX 'A'
// ETX prints as <STX>A<ETX>.
std::string Printable(const std::string& bytes) {
    static const char* names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
                                    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 32) {
            out += '<';
            out += names[c];
            out += '>';
        } else if (c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The scale

SimScale::SimScale(SimPlatform platform) {
    // Every platform other than D gets the platform E parser.
    if (platform == SimPlatform::D)
        protocol.reset(new SimPlatD(*this));
    else
        protocol.reset(new SimPlatE(*this));
    // Stop wakes the loop's blocking poll through this eventfd. If it could not be made (-1), the
    // loop falls back to polls with short time-outs.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SimScale::~SimScale() {
    Stop();
    if (listenFd >= 0)
        close(listenFd);
    if (ptyFd >= 0)
        close(ptyFd);
    if (watchFd >= 0)
        close(watchFd);
    if (wakeFd >= 0)
        close(wakeFd);
}

bool SimScale::ListenTcp(uint16_t wanted, const char* address) {
    // Only an address whose first octet is 127 is accepted. A wanted port of 0 lets the kernel
    // choose one, which getsockname reads back into port.
    in_addr loopback{};
    if (inet_pton(AF_INET, address ? address : "127.0.0.1", &loopback) != 1 || (ntohl(loopback.s_addr) >> 24) != 127)
        return false;
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0)
        return false;
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = loopback;
    // htons puts the port in network byte order.
    addr.sin_port = htons(wanted);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd, 4) != 0)
        return false;
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return true;
}

bool SimScale::OpenPty() {
    // The scale keeps the controller side; the host opens the terminal side named by ptyPath.
    ptyFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (ptyFd < 0)
        return false;
    if (grantpt(ptyFd) != 0 || unlockpt(ptyFd) != 0)
        return false;
    char name[128];
    if (ptsname_r(ptyFd, name, sizeof name) != 0)
        return false;
    ptyPath = name;
    watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // If inotify is unavailable, watchFd stays -1, no opening is noticed, and the byte counts are
    // not reset between openings.
    if (watchFd >= 0)
        inotify_add_watch(watchFd, name, IN_OPEN);
    // Raw bytes both ways: no echo, no line editing, no translation.
    termios t{};
    if (tcgetattr(ptyFd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(ptyFd, TCSANOW, &t);
    }
    return true;
}

bool SimScale::Start() {
    if (thread.joinable() || (listenFd < 0 && ptyFd < 0))
        return false;
    // Draining the count an earlier Stop left in the eventfd keeps the new thread's first poll
    // from returning at once.
    stopping = false;
    uint64_t stale;
    while (wakeFd >= 0 && read(wakeFd, &stale, sizeof stale) > 0) {
    }
    thread = std::thread([this] { Loop(); });
    return true;
}

void SimScale::Stop() {
    stopping = true;
    const uint64_t one = 1;
    // stopping is set before the wake, so the loop sees it once poll returns. A failed write is
    // ignored, and a loop without the eventfd still ends through its timed polls.
    if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
    }
    if (thread.joinable())
        thread.join();
    CloseConnection();
}

void SimScale::SetScaleId(int32_t id) {
    std::lock_guard<std::mutex> g(mutex);
    scaleId = id;
}

void SimScale::SetReply(char letter, const std::vector<std::string>& blocks) {
    std::lock_guard<std::mutex> g(mutex);
    replies[letter] = blocks;
}

void SimScale::SetStatus(const std::string& block) {
    std::lock_guard<std::mutex> g(mutex);
    status = block;
}

void SimScale::SetFaults(const SimFaults& f) {
    std::lock_guard<std::mutex> g(mutex);
    faults = f;
    // Restarting the count makes closeOnFrame and faultFrom count only the frames answered after
    // this call.
    answeredFrames = 0;
}

void SimScale::SetLog(FILE* out) {
    std::lock_guard<std::mutex> g(mutex);
    log = out;
}

void SimScale::SetKeepFrames(bool keep) {
    std::lock_guard<std::mutex> g(mutex);
    keepFrames = keep;
    if (!keep) {
        // Swapping with empty vectors also frees their memory, which matters for long runs with
        // keeping switched off.
        std::vector<SimFrame>().swap(frames);
        std::vector<std::string>().swap(dataBlocks);
    }
}

std::vector<SimFrame> SimScale::Frames() const {
    std::lock_guard<std::mutex> g(mutex);
    return frames;
}

size_t SimScale::FrameCount() const {
    std::lock_guard<std::mutex> g(mutex);
    return frames.size();
}

std::vector<std::string> SimScale::DataBlocks() const {
    std::lock_guard<std::mutex> g(mutex);
    return dataBlocks;
}

int SimScale::CountFrames(uint8_t lead, char letter) const {
    std::lock_guard<std::mutex> g(mutex);
    // counted keeps counting even when frames are not kept. A letter of 0 matches every letter of
    // the lead byte.
    int n = 0;
    for (const auto& c : counted)
        if (c.first.first == lead && (!letter || c.first.second == letter))
            n += c.second;
    return n;
}

void SimScale::ClearFrames() {
    std::lock_guard<std::mutex> g(mutex);
    // The kept data blocks and the loads survive this.
    frames.clear();
    counted.clear();
}

namespace {

// Waits in real time until done() holds; false after realMs.
bool WaitRealTime(uint32_t realMs, const std::function<bool()>& done) {
    uint32_t start = plat::RealTick();
    // These waits use the real tick, so a SettledTime clock neither speeds them up nor freezes
    // them; the unsigned difference survives the tick wrapping.
    while (!done()) {
        if (plat::RealTick() - start > realMs)
            return false;
        plat::RealSleep(1);
    }
    return true;
}

}  // namespace

bool SimScale::WaitFrames(size_t n, uint32_t realMs) const {
    return WaitRealTime(realMs, [&] { return FrameCount() >= n; });
}

bool SimScale::WaitConnectionsClosed(uint32_t realMs) const {
    // The wait is over once every connection accepted has been closed.
    return WaitRealTime(realMs, [&] { return connectionsClosed.load() >= connections.load(); });
}

void SimScale::SetRecording(bool on) {
    std::lock_guard<std::mutex> g(mutex);
    recording = on;
    if (on) {
        // Starting a recording discards the previous one.
        exchanges.clear();
        unanswered.clear();
    }
}

std::vector<SimExchange> SimScale::Exchanges() const {
    std::lock_guard<std::mutex> g(mutex);
    // Bytes the host sent that have not yet been answered are added as a final exchange with an
    // empty answer.
    std::vector<SimExchange> all = exchanges;
    if (!unanswered.empty())
        all.push_back({unanswered, std::string()});
    return all;
}

void SimScale::Counts(uint32_t& in, uint32_t& out) const {
    std::lock_guard<std::mutex> g(mutex);
    in = bytesIn;
    out = bytesOut;
}

bool SimScale::AnswerDue() const {
    std::lock_guard<std::mutex> g(mutex);
    // The signed difference keeps wrap-around right: with now 5 and due 0xFFFFFFF0, now - due is
    // 21, so the answer is due.
    uint32_t now = GetTickCount();
    for (const Pending& p : pending)
        if (static_cast<int32_t>(now - p.due) >= 0)
            return true;
    return false;
}

bool SimScale::Quiet() const {
    // handling is checked before and after the FIONREAD look. Bytes the loop has just read leave
    // the socket's count at zero, but they keep handling set until they are fed and counted.
    if (handling.load())
        return false;
    int unread = 0;
    const int fd = readFd.load();
    if (fd >= 0 && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
        return false;
    if (handling.load())
        return false;
    std::lock_guard<std::mutex> g(mutex);
    return pending.empty();
}

void SimScale::Answer(const std::string& bytes) {
    std::lock_guard<std::mutex> g(mutex);
    // Noise goes in front of the answer.
    const uint32_t due = GetTickCount() + faults.replyDelayMs;
    const std::string all = faults.noise + bytes;
    // With a late last byte, the final byte is queued on its own. An answer queued at tick 1000
    // with a delay of 100 and a lateness of 50 sends all but its last byte at 1100 and the last
    // byte at 1150. Answers shorter than two bytes are never split.
    if (faults.lastByteLateMs == 0 || all.size() < 2) {
        pending.push_back({due, all});
        return;
    }
    pending.push_back({due, all.substr(0, all.size() - 1)});
    pending.push_back({due + faults.lastByteLateMs, all.substr(all.size() - 1)});
}

SimScale::Verdict SimScale::Received(const SimFrame& frame) {
    std::lock_guard<std::mutex> g(mutex);
    // Every frame is counted, addressed or not.
    ++counted[{frame.lead, frame.Letter()}];
    if (keepFrames) {
        frames.push_back(frame);
        // answerDue records whether an earlier answer was still queued when this frame arrived.
        frames.back().answerDue = !pending.empty();
    }
    // A command that is not a query starts a new exchange: dataBlocks restarts, the load kind
    // follows its letter (-1 when it loads nothing), and the next accepted block begins that load
    // afresh.
    if (frame.lead == SOH && !IsQueryLetter(frame.Letter())) {
        dataBlocks.clear();
        loadKind = LoadKind(frame.Letter(), false);
        loadTaken = false;
    }
    if (frame.lead == STX && frame.addressed && keepFrames)
        dataBlocks.push_back(frame.body);
    if (log)
        std::fprintf(log, "RX %s\n", Printable(frame.raw).c_str()), std::fflush(log);
    Verdict v = Judge(frame);
    // A data block is taken when the scale acknowledges it (or, in the
    // broadcast state, takes it without an answer): one refused, or left
    // unanswered, comes again.
    if (frame.lead == STX && frame.addressed && frame.checksOk && !v.close && !v.silent && !v.nak &&
        loadKind >= 0) {
        // loadTaken makes the first accepted block replace the kept load. A command whose blocks
        // are all refused leaves the earlier load in place.
        std::vector<std::string>& blocks = loaded[loadKind];
        if (!loadTaken)
            blocks.clear();
        loadTaken = true;
        blocks.push_back(frame.body);
    }
    return v;
}

// A letter of 0 gives -1, since strchr would otherwise find the string's terminating NUL.
int SimScale::LoadKind(char letter, bool unload) {
    for (size_t k = 0; letter && k < sizeof kLoadKinds / sizeof kLoadKinds[0]; ++k)
        if (std::strchr(unload ? kLoadKinds[k].unloads : kLoadKinds[k].loads, letter))
            return static_cast<int>(k);
    return -1;
}

SimScale::Verdict SimScale::Judge(const SimFrame& frame) {
    // Unaddressed frames take no fault and are not counted. The closeOnFrame count comes first,
    // then the faults for 'M', and only from frame faultFrom on the rest. For example, with
    // faultFrom 3 and nakFirst 1, frames 1 and 2 are answered normally and frame 3 gets NAK.
    Verdict v;
    if (!frame.addressed)
        return v;
    ++answeredFrames;
    if (faults.closeOnFrame > 0 && answeredFrames == faults.closeOnFrame) {
        v.close = true;
        closeRequested = true;
    } else if (frame.Letter() == 'M' && faults.silentLeaves > 0) {
        --faults.silentLeaves;
        v.silent = true;
    } else if (frame.Letter() == 'M' && faults.nakLeaves > 0) {
        --faults.nakLeaves;
        v.nak = true;
    } else if (answeredFrames < faults.faultFrom) {
    } else if (faults.silentAll) {
        v.silent = true;
    } else if (faults.silentFirst > 0) {
        --faults.silentFirst;
        v.silent = true;
    } else if (faults.nakFirst > 0) {
        --faults.nakFirst;
        v.nak = true;
    }
    return v;
}

bool SimScale::TakeCounted(int SimFaults::*counter) {
    std::lock_guard<std::mutex> g(mutex);
    // The pointer to member picks which count to use. It goes down only when a fault is actually
    // taken, and only from frame faultFrom on, as in Judge.
    int& left = faults.*counter;
    if (left <= 0 || answeredFrames < faults.faultFrom)
        return false;
    --left;
    return true;
}

bool SimScale::TakeWrongSeq() { return TakeCounted(&SimFaults::wrongSeqFirst); }

bool SimScale::TakeBadBcc() { return TakeCounted(&SimFaults::badBccFirst); }

bool SimScale::TakeBadXor() { return TakeCounted(&SimFaults::badXorFirst); }

bool SimScale::TakeStatusEot() { return TakeCounted(&SimFaults::statusEotFirst); }

bool SimScale::TakeDataInAck() { return TakeCounted(&SimFaults::dataInAckFirst); }

bool SimScale::ScaleIdMatches(const std::string& id) const {
    std::lock_guard<std::mutex> g(mutex);
    if (scaleId < 0)
        return true;
    char mine[16];
    // A negative id answers every address. Otherwise the id is zero-padded to six digits, so 42
    // matches only "000042".
    std::snprintf(mine, sizeof mine, "%6.6ld", static_cast<long>(scaleId));
    return id == mine;
}

std::vector<std::string> SimScale::ReplyBlocks(char letter) const {
    std::lock_guard<std::mutex> g(mutex);
    // The order is: a reply set with SetReply, then the load kept for the kind that the letter
    // unloads, then the defaults.
    auto it = replies.find(letter);
    if (it != replies.end())
        return it->second;
    auto kept = loaded.find(LoadKind(letter, true));
    if (kept != loaded.end())
        return kept->second;
    // Defaults: two blocks for the multi-block queries, one for the others.
    std::string base = std::string(1, letter) + " reply";
    if (SimPlatE::IsMultiBlockQuery(letter))
        return {base + " 0", base + " 1"};
    return {base};
}

std::string SimScale::StatusBlock() const {
    std::lock_guard<std::mutex> g(mutex);
    // An empty status falls back to eight zero digits.
    return status.empty() ? std::string("00000000") : status;
}

SimFaults SimScale::Faults() const {
    std::lock_guard<std::mutex> g(mutex);
    return faults;
}

void SimScale::Log(const char* what, const std::string& bytes) {
    std::lock_guard<std::mutex> g(mutex);
    if (log)
        std::fprintf(log, "%s %s\n", what, Printable(bytes).c_str()), std::fflush(log);
}

bool SimScale::WriteAll(const std::string& bytes) {
    int fd = connFd >= 0 ? connFd : ptyFd;
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // A socket uses send with MSG_NOSIGNAL, so a peer that has gone yields an error rather
        // than SIGPIPE. Partial writes loop until every byte is out, and EINTR is retried.
        ssize_t n = connFd >= 0 ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                : write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SimScale::FlushDue() {
    std::lock_guard<std::mutex> g(mutex);
    uint32_t now = GetTickCount();
    while (!pending.empty() && static_cast<int32_t>(now - pending.front().due) >= 0) {
        const std::string& bytes = pending.front().bytes;
        // Runs with the mutex held. Entries go out in queue order while their tick has come. Only
        // written bytes count toward bytesOut, and while recording, each answer is paired with the
        // bytes the host sent since the previous answer.
        if (WriteAll(bytes)) {
            bytesOut += static_cast<uint32_t>(bytes.size());
            if (recording) {
                exchanges.push_back({unanswered, bytes});
                unanswered.clear();
            }
            if (log)
                std::fprintf(log, "TX %s\n", Printable(bytes).c_str()), std::fflush(log);
        }
        // A write that fails still drops its entry, so the next entries are not held up behind it.
        pending.erase(pending.begin());
    }
}

void SimScale::CloseConnection() {
    const bool open = connFd >= 0;
    // Clearing readFd first stops Quiet from asking about a descriptor that is being closed.
    readFd = -1;
    if (open) {
        close(connFd);
        connFd = -1;
    }
    closeRequested = false;
    protocol->Reset();
    {
        std::lock_guard<std::mutex> g(mutex);
        // Answers queued for the old connection are dropped so that none reaches the next one.
        pending.clear();
    }
    if (open)
        ++connectionsClosed;
}

void SimScale::NewConnection() {
    protocol->Reset();
    // Zeroing the byte counts per connection lets SettledTime compare them with the counts of the
    // link's current life.
    ++connections;
    std::lock_guard<std::mutex> g(mutex);
    bytesIn = 0;
    bytesOut = 0;
    pending.clear();
}

// Every opening of the pty's terminal side starts a new connection. The
// opening is known before the opener can write, so the count starts before
// its first byte is read.
void SimScale::TakePtyOpens() {
    if (watchFd < 0)
        return;
    alignas(inotify_event) char events[1024];
    for (;;) {
        ssize_t n = read(watchFd, events, sizeof events);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
            // Each event is a header followed by e->len name bytes, which the next line steps
            // over.
            if (e->mask & IN_OPEN)
                NewConnection();
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

// The scale's thread blocks until a connection, bytes or Stop come; only
// while an answer is queued for later (a due tick of GetTickCount, which a
// test may drive) does it look again every millisecond.
void SimScale::Loop() {
    uint8_t buf[4096];
    while (!stopping) {
        int wait;
        {
            std::lock_guard<std::mutex> g(mutex);
            // With nothing queued the poll blocks until bytes, a connection or Stop arrive;
            // otherwise it wakes every millisecond so FlushDue runs close to the due tick.
            wait = pending.empty() ? -1 : 1;
        }
        if (listenFd >= 0 && connFd < 0) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(p, wakeFd >= 0 ? 2 : 1, wakeFd >= 0 ? -1 : 5) > 0 && (p[0].revents & POLLIN)) {
                int fd = accept(listenFd, nullptr, nullptr);
                if (fd >= 0) {
                    connFd = fd;
                    NewConnection();
                }
            }
            continue;
        }
        int fd = connFd >= 0 ? connFd : ptyFd;
        readFd = fd;
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // A pty reports its opening through inotify, looked at every pass.
        if (fd == ptyFd || wakeFd < 0)
            wait = 1;
        // On the pty, the 1 ms wait lets each pass look for new openings.
        int ready = poll(p, wakeFd >= 0 ? 2 : 1, wait);
        if (fd == ptyFd)
            TakePtyOpens();
        if (stopping)
            break;
        if (ready > 0 && (p[0].revents & POLLIN)) {
            // handling is set before the read takes the bytes out of the descriptor, and cleared
            // only after they are fed and counted.
            handling = true;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    protocol->Feed(buf[i]);
                std::lock_guard<std::mutex> g(mutex);
                bytesIn += static_cast<uint32_t>(n);
                if (recording)
                    unanswered.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
                handling = false;
            } else {
                handling = false;
                // A read of 0 or an error other than EINTR ends a TCP connection. On the pty, a
                // failed read while no terminal side is open leads to a 2 ms sleep so the loop
                // does not spin.
                if (connFd >= 0 && (n == 0 || errno != EINTR)) {
                    CloseConnection();  // the host closed the connection
                    continue;
                }
                if (n < 0)
                    plat::RealSleep(2);  // a pty without its other side
            }
        } else if (ready > 0 && p[0].revents) {
            // Hang-up or error without readable data.
            if (connFd >= 0)
                CloseConnection();
            else
                plat::RealSleep(2);  // the pty's other side is not open
        }
        // Judge sets closeRequested while the bytes are fed. The connection closes after the whole
        // read has been fed, and its queued answers are dropped rather than written.
        if (closeRequested) {
            CloseConnection();
            continue;
        }
        FlushDue();
    }
}

// ---------------------------------------------------------------------------
// Platform E, scale side

bool SimPlatE::IsMultiBlockQuery(char letter) { return letter && std::strchr("DFGRdNL", letter) != nullptr; }

// Lead byte, optional prefix, decimal sequence number, '*', data and ETX, with sum and XOR over
// all of them. An ACK numbered 3 with no data is ACK '3' '*' ETX plus the check bytes. badChecks
// corrupts both check bytes.
std::string SimPlatE::Frame(uint8_t lead, int64_t seq, const std::string& data, bool trail,
                            const std::string& seqPrefix, bool badChecks) {
    std::string f;
    f += static_cast<char>(lead);
    f += seqPrefix + std::to_string(seq);
    f += '*';
    f += data;
    f += static_cast<char>(ETX);
    uint32_t sum = 0;
    uint8_t x = 0;
    for (unsigned char c : f) {
        sum += c;
        x ^= c;
    }
    // Adding one to the sum and inverting the XOR means neither check byte can match.
    if (badChecks) {
        ++sum;
        x = static_cast<uint8_t>(~x);
    }
    f += static_cast<char>(static_cast<uint8_t>(0u - sum));
    f += static_cast<char>(x);
    if (trail)
        f += '\0';
    return f;
}

void SimPlatE::Reset() {
    stage = Stage::Idle;
    preambleRun = 0;
}

void SimPlatE::Feed(uint8_t b) {
    auto add = [&](uint8_t c) {
        sum += c;
        xorByte ^= c;
        cur.raw += static_cast<char>(c);
    };
    switch (stage) {
    case Stage::Idle:
        // SOH and ENQ are followed by a six-byte address. After the address, SOH needs an STX,
        // while ENQ goes straight to the sequence number.
        if (b == SOH || b == STX || b == EOT || b == ACK || b == ENQ) {
            cur = SimFrame();
            cur.lead = b;
            // A run of at least 12 bytes of 0x55 or 0xFF just before the lead byte marks the frame
            // as having a preamble; any other byte resets the run.
            cur.preamble = preambleRun >= 12;
            preambleRun = 0;
            sum = 0;
            xorByte = 0;
            add(b);
            stage = (b == SOH || b == ENQ) ? Stage::Id : Stage::Seq;
        } else if (b == 0x55 || b == 0xFF) {
            ++preambleRun;
        } else {
            preambleRun = 0;
        }
        break;
    case Stage::Id:
        add(b);
        cur.id += static_cast<char>(b);
        // Reaching six bytes ends the address.
        if (cur.id.size() == 6)
            stage = cur.lead == SOH ? Stage::AfterId : Stage::Seq;
        break;
    case Stage::AfterId:
        add(b);
        // An SOH address not followed by STX drops the frame without an answer.
        stage = b == STX ? Stage::Seq : Stage::Idle;
        break;
    case Stage::Seq:
        add(b);
        if (b == '*')
            stage = Stage::Body;
        else
            cur.seqText += static_cast<char>(b);
        break;
    case Stage::Body:
        add(b);
        if (b == ETX)
            stage = Stage::Bcc;
        else
            cur.body += static_cast<char>(b);
        break;
    case Stage::Bcc:
        bcc = b;
        cur.raw += static_cast<char>(b);
        stage = Stage::Xor;
        break;
    case Stage::Xor:
        cur.raw += static_cast<char>(b);
        cur.checksOk = bcc == static_cast<uint8_t>(0u - sum) && b == xorByte;
        stage = Stage::Idle;
        Complete();
        break;
    }
}

void SimPlatE::Complete() {
    int64_t v = 0;
    bool digits = !cur.seqText.empty();
    for (char c : cur.seqText) {
        // The check comes before each step, so v never exceeds about 10^13 and stays within int64.
        // A non-digit or an empty number gives -1.
        if (c < '0' || c > '9' || v > 1000000000000LL) {
            digits = false;
            break;
        }
        v = v * 10 + (c - '0');
    }
    cur.seq = digits ? v : -1;

    if (cur.lead == SOH || cur.lead == ENQ) {
        cur.addressed = scale.ScaleIdMatches(cur.id);
        exchangeAddressed = cur.addressed;
        char letter = cur.Letter();
        if (cur.lead == SOH && cur.addressed && (letter == 'E' || letter == 'M'))
            broadcastState = letter == 'E';
    } else {
        cur.addressed = exchangeAddressed;
    }
    // A scale in the broadcast state takes the load sent to another scale,
    // without answering it.
    bool takesData = cur.addressed || (broadcastState && cur.lead == STX);
    SimFrame recorded = cur;
    recorded.addressed = takesData;
    SimScale::Verdict verdict = scale.Received(recorded);
    // Unlike platform D, an addressed EOT from the host is answered here, with ACK.
    if (!cur.addressed || verdict.close || verdict.silent)
        return;
    if (!cur.checksOk || verdict.nak) {
        Send(NAK, cur.seq, "");
        return;
    }
    Handle(cur, true);
}

void SimPlatE::Handle(const SimFrame& f, bool) {
    switch (f.lead) {
    case SOH: {
        char letter = f.Letter();
        // The first reply block is sent at once, carrying the SOH's number. Only multi-block
        // queries stay open for the host's ACKs, and a multi-block query with no blocks answers
        // EOT straight away.
        if (IsQueryLetter(letter)) {
            queryBlocks = scale.ReplyBlocks(letter);
            queryMulti = IsMultiBlockQuery(letter);
            queryOpen = queryMulti;
            if (queryBlocks.empty() && queryMulti)
                Send(EOT, f.seq, "");
            else
                Send(STX, f.seq, queryBlocks.empty() ? std::string() : queryBlocks[0]);
        } else {
            queryOpen = false;
            Send(ACK, f.seq, "");
        }
        break;
    }
    case STX:
    case EOT:
        Send(ACK, f.seq, "");
        break;
    case ACK:
        // The host's ACK k asks for reply block k; after the last block the
        // EOT carries the ACK's number; the ACK of the EOT ends the query.
        if (queryOpen && f.seq >= 0) {
            // With blocks "a" and "b": ACK 1 sends "b", ACK 2 sends an EOT numbered 2, ACK 3
            // closes the query, and ACK 0 sends "a" again.
            size_t k = static_cast<size_t>(f.seq);
            if (k < queryBlocks.size())
                Send(STX, f.seq, queryBlocks[k]);
            else if (k == queryBlocks.size())
                Send(EOT, f.seq, "");
            else
                queryOpen = false;
        }
        break;
    case ENQ:
        // A status poll closes any open query.
        queryOpen = false;
        Send(STX, f.seq, scale.StatusBlock());
        break;
    default:
        break;
    }
}

void SimPlatE::Send(uint8_t lead, int64_t seq, const std::string& data) {
    // An unreadable number is answered as 0. The wrong-sequence fault adds 7 to it, and the
    // data-in-ACK fault puts "x" into an ACK.
    int64_t s = seq < 0 ? 0 : seq;
    if (scale.TakeWrongSeq())
        s += 7;
    std::string body = data;
    if (lead == ACK && scale.TakeDataInAck())
        body = "x";
    SimFaults f = scale.Faults();
    scale.Answer(Frame(lead, s, body, !f.dropTrail, f.seqPrefix, f.badChecks));
}
