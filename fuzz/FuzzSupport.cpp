/*
 * Holds the helpers that every fuzz target shares: a failure report that aborts, a reader that
 * takes the input apart and gives zeros once it runs out, a once-per-process setup of a temporary
 * current folder and a report console that discards its lines, and small file helpers. StepTime
 * becomes the platform's time source when it is built and remembers the thread that built it. Only
 * that thread's sleeps move the virtual clock. ScriptedLink pairs each write with the answer of
 * the same index and pushes that answer into the receive side at once. Its ReceiveLoop sleeps on a
 * condition variable until StopIo wakes it and the link is no longer open.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

void FuzzFail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz property broken: %s (%s:%d)\n", what, file, line);
    // abort does not flush stdio streams, so the report is flushed first.
    std::fflush(stderr);
    std::abort();
}

uint8_t FuzzInput::Byte() {
    // Past the end the reader stays where it is and gives 0.
    if (left == 0)
        return 0;
    --left;
    return *p++;
}

uint16_t FuzzInput::Word() {
    // The high byte is read in its own statement because the order of the two calls inside one
    // expression would be unspecified. Bytes 0x12 0x34 give 0x1234.
    const uint16_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
}

std::string FuzzInput::Bytes(size_t n) {
    // The count is clamped to what is left. With 3 bytes left, Bytes(10) gives 3 bytes and leaves
    // 0.
    if (n > left)
        n = left;
    std::string out(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return out;
}

namespace {
TempDir* folder = nullptr;
FILE* discard = nullptr;
void RemoveFolder() {
    delete folder;
    folder = nullptr;
}
}  // namespace

void FuzzSetUp() {
    // Only the first call does anything, so every target can call this at the start of each input.
    if (folder)
        return;
    folder = new TempDir;
    // The current folder changes before any file is written. The atexit handler deletes the folder
    // at the end of the process.
    folder->ChangeTo();
    std::atexit(RemoveFolder);
    discard = std::fopen("/dev/null", "w");
    theInfo.SetConsole(discard, 0);
    theInfo.SetMode(REPORT_CONSOLE);
}

void FuzzWriteFile(const char* name, const std::string& bytes) {
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f << bytes;
}

bool FuzzReadFile(const char* name, std::string& bytes) {
    std::ifstream f(name, std::ios::binary);
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    bytes = ss.str();
    return true;
}

// ---------------------------------------------------------------------------

namespace {
std::thread::id timeOwner;
}

StepTime::StepTime(uint32_t step, uint32_t limit) : stepMs(step), limitMs(limit) {
    timeOwner = std::this_thread::get_id();
    plat::SetTimeSource(this);
}

StepTime::~StepTime() { plat::SetTimeSource(nullptr); }

void StepTime::Sleep(uint32_t ms) {
    // A thread other than the one that built the clock only yields, so its polls cost no virtual
    // time.
    if (std::this_thread::get_id() != timeOwner) {
        std::this_thread::yield();
        return;
    }
    // The clock moves by at least one step. With the default step of 100, Sleep(10) adds 100 and
    // Sleep(250) adds 250.
    now += ms > stepMs ? ms : stepMs;
    // The default limit is 86,400,000 ms, and only time inside StartRun/EndRun counts against it.
    if (inRun && now - runStart > limitMs)
        FuzzFail("the run ends within a day of virtual time", __FILE__, __LINE__);
    std::this_thread::yield();
}

// ---------------------------------------------------------------------------

ScriptedLink::~ScriptedLink() {
    useCount = 0;
    Close();
}

int ScriptedLink::ReceiveLoop(int) {
    std::unique_lock<std::mutex> hold(stopLock);
    // The loop also handles spurious wakeups. It returns only once the link reports that it is
    // closed.
    while (IsOpen())
        stopped.wait(hold);
    return 1;
}

void ScriptedLink::StopIo() {
    // StopIo notifies while holding the lock, so it cannot fall between ReceiveLoop's IsOpen check
    // and its wait.
    std::lock_guard<std::mutex> hold(stopLock);
    stopped.notify_all();
}

int ScriptedLink::WriteDevice(const uint8_t*, uint32_t n, uint32_t& written) {
    // Every write is taken whole.
    written = n;
    // The index is the count of writes so far, so the first write pushes answers[0]. An empty
    // answer, or a write past the last answer, pushes nothing but is still counted.
    if (writes < answerCount && !answers[writes].empty())
        PushRx(reinterpret_cast<const uint8_t*>(answers[writes].data()),
               static_cast<uint32_t>(answers[writes].size()));
    ++writes;
    return 1;
}

void ScriptedLink::AddAnswer(const std::string& bytes) {
    // At most 64 answers are kept, and any beyond that are dropped.
    if (answerCount < sizeof answers / sizeof answers[0])
        answers[answerCount++] = bytes;
}

// ---------------------------------------------------------------------------

namespace {
const int32_t kBauds[] = {50,   75,    110,   135,   150,   300,    600,    1200,   1800,  2000,
                          2400, 3600,  4800,  7200,  9600,  14400,  19200,  38400,  57600, 115200,
                          230400, 460800, 921600};

bool KnownBaud(int32_t baud) {
    for (int32_t b : kBauds)
        if (b == baud)
            return true;
    return false;
}

}  // namespace

void CheckRequestFields(const CRequest& r) {
    FUZZ_CHECK(r.addressLength >= 0 && r.addressLength < REQ_ADDRESS_SIZE);
    FUZZ_CHECK(std::strlen(r.address) == static_cast<size_t>(r.addressLength));
    FUZZ_CHECK(KnownBaud(r.link.baud));
    FUZZ_CHECK((r.link.parity >= PARITY_NONE && r.link.parity <= PARITY_SPACE) || r.link.parity == PARITY_UNSET);
    FUZZ_CHECK((r.link.dataBits >= 5 && r.link.dataBits <= 8) || r.link.dataBits == 255);
    FUZZ_CHECK(r.link.stopBits == 10 || r.link.stopBits == 15 || r.link.stopBits == 20 || r.link.stopBits == -1);
    FUZZ_CHECK(r.platform == PLAT_A || r.platform == PLAT_B || r.platform == PLAT_C || r.platform == PLAT_D ||
               r.platform == PLAT_E);
}

bool SameWrittenLink(const CRequest& a, const CRequest& b) {
    if (a.link.linkType != b.link.linkType || std::strcmp(a.address, b.address) != 0)
        return false;
    // The channel is not compared for USB, so two USB links that differ only in channel compare as
    // equal.
    if (a.link.linkType != LINK_USB && a.link.channel != b.link.channel)
        return false;
    if (a.link.linkType != LINK_TCP &&
        (a.link.baud != b.link.baud || a.link.parity != b.link.parity || a.link.dataBits != b.link.dataBits ||
         a.link.stopBits != b.link.stopBits))
        return false;
    return true;
}

