#include "links/CConnectLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include "links/CConnectCom.h"
#include "links/CConnectTcp.h"
#include "links/CConnectUsb.h"
#include "platform/console.h"
#include "platform/pfile.h"
#include "platform/pinterrupt.h"
#include "platform/psignals.h"
#include "platform/ptime.h"
#include "platform/pwritten.h"
#include "platform/startup.h"

const char* const kTraceFileName = "LogBuffer.txt";
uint8_t traceEnabled = 0;
uint8_t traceConceal = 0;

CConnectLine theConnectLine STARTUP_ORDER(STARTUP_CONNECT_LINE);

namespace {
// Reconnects one broadcast makes for one TCP link whose peer keeps resetting
// the connection; after them the link counts as failed.
constexpr int kMaxReconnects = 3;

// The trace file, open from the line's start to its end, and the records
// that wait to go in. Records are written together, in one append under the
// file's lock: the RX records of an answer with the TX records of the next
// frame, once it was written to every link; what is left when the line lets
// go of a link or ends, and when an ending signal ends the program. A record
// keeps the time it was made at, and its place among the others.
struct Trace {
    std::mutex lock;
    plat::AppendingFile file;
    std::string pending;
};

// Records waiting beyond this are written at once; while another program
// holds the file, they wait for the next write, and they are dropped beyond
// kMostWaiting, as a record that the file refused always was.
constexpr size_t kMostPending = 1024 * 1024;
constexpr size_t kMostWaiting = 4 * 1024 * 1024;
// At the end, how often and how long a file that another holds is waited for.
constexpr int kEndTries = 50;
constexpr uint32_t kEndTryMs = 2;

Trace& TheTrace() {
    static Trace trace;
    return trace;
}

// Writes the waiting records (trace.lock held). A file that another holds
// keeps them waiting, unless atEnd, which waits a little for it; a file
// that refused them drops them.
void WritePending(Trace& trace, bool atEnd) {
    if (trace.pending.empty() || !trace.file.IsOpen())
        return;
    for (int tries = 0;; ++tries) {
        if (trace.file.Append(trace.pending.data(), trace.pending.size(), false))
            break;
        if (errno != EWOULDBLOCK)
            break;
        if (!atEnd) {
            if (trace.pending.size() > kMostWaiting)
                break;
            return;
        }
        if (tries + 1 >= kEndTries)
            break;
        Sleep(kEndTryMs);
    }
    trace.pending.clear();
}

void WriteTrace(bool atEnd) {
    Trace& trace = TheTrace();
    std::lock_guard<std::mutex> hold(trace.lock);
    WritePending(trace, atEnd);
}

// An ending signal ends the program: the records made so far go in, unless
// the main thread is writing them itself. A thread that is adding a record
// lets go of them in a moment; one that a file system holds in its write is
// not waited for beyond a moment.
void WriteTraceAtSignal(void*) {
    Trace& trace = TheTrace();
    std::unique_lock<std::mutex> hold(trace.lock, std::defer_lock);
    for (int tries = 0; !hold.try_lock(); ++tries) {
        if (tries + 1 >= kEndTries)
            return;
        Sleep(kEndTryMs);
    }
    WritePending(trace, true);
}

// Adds a record; bytes from secretFrom up to secretTo are written as '*'.
void WriteRecord(const char* direction, const uint8_t* data, uint32_t n, bool labelled, uint32_t secretFrom,
                 uint32_t secretTo) {
    Trace& trace = TheTrace();
    std::lock_guard<std::mutex> hold(trace.lock);
    if (!trace.file.IsOpen())
        return;
    int hours, minutes, seconds, millis;
    plat::LocalTimeOfDay(hours, minutes, seconds, millis);
    char header[40];
    std::snprintf(header, sizeof header, "%2.2d:%2.2d:%2.2d:%2.2d - %s:", hours, minutes, seconds,
                  millis / 10, direction);
    std::string& record = trace.pending;
    record += header;
    for (uint32_t i = 0; i < n; ++i) {
        const char* label = nullptr;
        if (labelled) {
            switch (data[i]) {
            case 0x00: label = "NULL"; break;
            case 0x01: label = "SOH"; break;
            case 0x02: label = "STX"; break;
            case 0x03: label = "ETX"; break;
            case 0x06: label = "ACK"; break;
            case 0x15: label = "NAK"; break;
            default: break;
            }
        }
        if (i >= secretFrom && i < secretTo)
            record += '*';
        else if (label)
            record += label;
        else
            record += static_cast<char>(data[i]);
    }
    record += "\r\n";
    if (trace.pending.size() >= kMostPending)
        WritePending(trace, false);
}
}  // namespace

CConnectLine::CConnectLine() {
    // Opened as for a record, and kept open for the records. A file that
    // another program holds for its record at this moment traces all the
    // same: its lock is had for each write.
    static std::once_flag hooked;
    std::call_once(hooked, [] { plat::AddEndingHook(WriteTraceAtSignal, nullptr); });
    int file = plat::OpenExistingExclusive(kTraceFileName);
    if (file < 0)
        file = plat::OpenWrittenFile(kTraceFileName, O_RDWR, 0);
    traceEnabled = file >= 0 ? 1 : 0;
    if (file < 0) {
        // A trace file that is there but may not be written (a link that is
        // not followed, no file) is told to a person at a terminal.
        const std::string refused = plat::WrittenRefusal(errno);
        if (!refused.empty() && plat::StreamIsTerminal(stderr))
            std::fprintf(stderr, "%s: %s; no trace is written\n", program_invocation_short_name,
                         plat::TerminalPlainText(refused).c_str());
    }
    Trace& trace = TheTrace();
    std::lock_guard<std::mutex> hold(trace.lock);
    trace.file.Adopt(file, kTraceFileName);
}

CConnectLine::~CConnectLine() {
    ReleaseAll();
    list.DeleteAll();
    WriteTrace(true);
}

uint32_t CConnectLine::Validate(LinkParams& params) { return ValidateLinkParams(params); }

CConnect* CConnectLine::Attach(uint32_t& status, LinkParams& params) {
    status = 0;
    for (CConnect* link = list.First(); link; link = list.Next()) {
        if (link->IsType(params.linkType) && link->Matches(params)) {
            status |= ATTACH_SHARED;
            link->AddRef();
            return link;
        }
    }
    if (!params.name || params.name[0] == '\0') {
        status |= ATTACH_NO_NAME | ATTACH_FAILED;
        return nullptr;
    }
    status |= ATTACH_NEW;
    CConnect* link = nullptr;
    bool known = true;
    switch (params.linkType) {
    case LINK_TCP: link = new (std::nothrow) CConnectTcp(); break;
    case LINK_USB: link = new (std::nothrow) CConnectUsb(); break;
    case LINK_COM: link = new (std::nothrow) CConnectCom(); break;
    default: known = false; break;
    }
    if (known && !link)
        status |= ATTACH_NO_MEMORY;
    if (!link) {
        status |= ATTACH_FAILED;
        return nullptr;
    }
    if (link->Open(&list, params))
        return link;
    status |= ATTACH_FAILED;
    delete link;
    return nullptr;
}

int CConnectLine::Release(CConnect* link) {
    if (!link)
        return 1;
    WriteTrace(false);
    const int closed = link->Close();
    if (closed == 1)
        delete link;
    return closed;
}

void CConnectLine::ReleaseAll() {
    while (CConnect* link = list.First())
        Release(link);
}

int CConnectLine::Read(CConnect* link, uint8_t* buffer, uint32_t n, uint32_t& count, bool trace) {
    count = 0;
    if (!link)
        return 0;
    const int result = link->Read(buffer, n, count);
    if (trace && traceEnabled && count > 0)
        TraceRx(buffer, count);
    return result;
}

int CConnectLine::WaitRead(CConnect* link, uint32_t ms) { return link ? link->WaitRx(ms) : 0; }

int CConnectLine::Broadcast(const uint8_t* data, uint32_t n, uint32_t& count, uint32_t secretFrom,
                            uint32_t secretTo) {
    count = 0;
    int result = 0;
    int failures = 0;
    for (CConnect* link = list.First(); link; link = list.Next()) {
        int reconnects = 0;
        for (;;) {
            if (traceEnabled)
                TraceTx(data, n, secretFrom, secretTo);
            result = link->Write(data, n, count);
            if (result)
                break;
            // Only a send that was made and failed tells of a reset.
            if (link->IsType(LINK_TCP) && failures == 0 && reconnects < kMaxReconnects && data && n > 0 &&
                static_cast<CConnectTcp*>(link)->SendWasReset()) {
                ++reconnects;
                link->StopIo();
                link->CloseDevice();
                if (link->OpenDevice(link->Params()))
                    continue;
            }
            ++failures;
            break;
        }
    }
    if (failures > 0 && result)
        result = 0;
    WriteTrace(false);
    return result;
}

int CConnectLine::Flush(CConnect* link) {
    if (!link)
        return 0;
    WaitOutOwed(link);
    return link->FlushRx();
}

namespace {

// How long to wait for the owed answer at most now: 0 when it is over (its
// time passed, or the line has been quiet for its quiet time since its last
// byte came).
uint32_t OwedWaitLeft(uint32_t until, uint32_t quietMs, const std::optional<uint32_t>& lastCame) {
    const uint32_t now = GetTickCount();
    const int32_t left = static_cast<int32_t>(until - now);
    if (left <= 0)
        return 0;
    uint32_t ms = static_cast<uint32_t>(left);
    if (lastCame) {
        const uint32_t quiet = now - *lastCame;
        if (quiet >= quietMs)
            return 0;
        if (quietMs - quiet < ms)
            ms = quietMs - quiet;
    }
    return ms;
}

}  // namespace

bool CConnectLine::ReadOwed(CConnect* link, CAnswerEnd* end, std::optional<uint32_t>& lastCame,
                            uint32_t& seen) {
    // Bytes that the link holds back (the head of a frame without its tail)
    // came as well.
    if (link->BytesCameCount() != seen) {
        seen = link->BytesCameCount();
        const uint32_t at = link->BytesCameAt();
        if (!lastCame || static_cast<int32_t>(at - *lastCame) > 0)
            lastCame = at;
    }
    uint8_t buffer[64];
    uint32_t count = 0;
    while (Read(link, buffer, sizeof buffer, count) && count > 0) {
        lastCame = GetTickCount();
        // The answer is over with its last byte; what came after it goes
        // with the flush.
        for (uint32_t i = 0; end && i < count; ++i)
            if (end->Take(buffer[i]))
                return true;
    }
    return false;
}

int CConnectLine::LookAtOwed(CConnect* link, uint32_t& waitMs) {
    uint32_t until = 0, quietMs = 0;
    std::unique_ptr<CAnswerEnd> end;
    std::optional<uint32_t> lastCame;
    if (!link || !link->TakeOwed(until, quietMs, &end, &lastCame))
        return 1;
    uint32_t seen = link->BytesCameCount();
    if (ReadOwed(link, end.get(), lastCame, seen))
        return 1;
    waitMs = OwedWaitLeft(until, quietMs, lastCame);
    if (waitMs == 0)
        return 1;
    link->OweAnswer(static_cast<uint32_t>(until - GetTickCount()), quietMs, std::move(end), lastCame);
    return 0;
}

void CConnectLine::WaitOutOwed(CConnect* link) {
    uint32_t until = 0, quietMs = 0;
    std::unique_ptr<CAnswerEnd> end;
    // When the last byte of the answer came: the cut wait may have read its
    // first bytes already, and the line has been quiet since.
    std::optional<uint32_t> lastCame;
    if (!link->TakeOwed(until, quietMs, &end, &lastCame))
        return;
    uint32_t seen = link->BytesCameCount();
    for (;;) {
        const uint32_t ms = OwedWaitLeft(until, quietMs, lastCame);
        if (ms == 0)
            return;
        if (plat::InterruptPending()) {
            // Not waited out: the next flush waits for the rest.
            link->OweAnswer(static_cast<uint32_t>(until - GetTickCount()), quietMs, std::move(end), lastCame);
            return;
        }
        // Blocks until a byte comes or ms pass; under an installed time
        // source the Read without a byte moves time on instead.
        WaitRead(link, ms);
        if (ReadOwed(link, end.get(), lastCame, seen))
            return;
    }
}

void CConnectLine::TxStats(CConnect* link, uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    largest = smallest = total = 0;
    if (link)
        link->GetTxStats(largest, smallest, total);
}

void CConnectLine::RxStats(CConnect* link, uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    largest = smallest = total = 0;
    if (link)
        link->GetRxStats(largest, smallest, total);
}

void CConnectLine::TraceTx(const uint8_t* data, uint32_t n, uint32_t secretFrom, uint32_t secretTo) {
    if (traceEnabled)
        WriteRecord("TX", data, n, false, secretFrom, secretTo);
}

void CConnectLine::TraceRx(const uint8_t* data, uint32_t n) {
    if (traceEnabled)
        WriteRecord("RX", data, n, true, 0, 0);
}
