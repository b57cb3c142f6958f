/*
 * Runs a link's life on two threads. Open stores the settings, opens the device, starts a receive
 * thread and waits until it runs or is gone. That thread feeds the ring through PushRx while the
 * main thread drains it with Read and WaitRx. The ring, the running flag, wakeRequested and the
 * thread state are guarded by lock and signalled on changed, while writes handed to the receive
 * thread use writeLock and writeChanged apart. Close counts users down, and only the last one
 * stops the thread and closes the device. OweAnswer and TakeOwed keep a note of one answer whose
 * wait was cut short.
 */
#include "links/CConnect.h"

#include <cstring>
#include <strings.h>

#include "links/CConnectList.h"
#include "platform/pinterrupt.h"
#include "platform/ptime.h"

namespace {
// Receive thread start states.
enum : int32_t { THREAD_STARTING = 0, THREAD_STARTED = 1, THREAD_FAILED = 2, THREAD_ENDED = 3 };
}

// The ring gets LINK_RING_SIZE bytes; the settings start unset and the statistics at zero.
CConnect::CConnect(uint8_t type) : CByteList(LINK_RING_SIZE), linkType(type) {
    ResetParams();
    ClearStats();
}

CConnect::~CConnect() {
    // The kinds close an open link in their own destructors, while their
    // device operations still exist; here the link is closed already.
    useCount = 0;
    // useCount is forced to 0 first so that Close shuts the link down instead of only counting one
    // user off.
    Close();
    Free();
}

int CConnect::IsRunning() {
    std::lock_guard<std::mutex> hold(lock);
    return running != 0 ? 1 : 0;
}

void CConnect::SetRunning(int32_t value) {
    {
        std::lock_guard<std::mutex> hold(lock);
        running = value;
    }
    changed.notify_all();
}

void CConnect::WaitRunning(int32_t value) {
    const int want = value != 0 ? 1 : 0;
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] {
        // A thread that could not begin, or whose loop has already ended,
        // does not run (again): stop waiting for it.
        return (running != 0 ? 1 : 0) == want || (want == 1 && ReceiverGone());
    });
}

void CConnect::SetThreadDone(int32_t value) {
    {
        std::lock_guard<std::mutex> hold(lock);
        // threadDone is written under lock so that a WaitRunning predicate reading it cannot miss
        // the change between its check and its wait.
        threadDone.store(value);
    }
    changed.notify_all();
    // A hand-over that waits for this thread sees it gone (the lock is taken
    // so that the change cannot slip between its check and its wait).
    { std::lock_guard<std::mutex> hold(writeLock); }
    writeChanged.notify_all();
}

int CConnect::ReceiverGone() const {
    const int32_t done = threadDone.load();
    // THREAD_STARTING and THREAD_STARTED both count as present.
    return done == THREAD_FAILED || done == THREAD_ENDED ? 1 : 0;
}

// Only the name (case-insensitive) and the channel decide the result, and a requested channel of 0
// matches any. For example, the same name, channel 0 and another baud, with every other setting
// equal, returns 1 with all flags set except MATCH_BAUD.
int CConnect::Matches(LinkParams& asked) {
    ValidateLinkParams(asked);
    int result;
    // A null requested name compares as an empty string.
    if (strcasecmp(asked.name ? asked.name : "", nameBuffer) == 0) {
        asked.matchFlags = MATCH_NAME;
        result = 1;
    } else {
        asked.matchFlags = 0;
        result = 0;
    }
    if (asked.channel == 0 || asked.channel == params.channel)
        asked.matchFlags |= MATCH_CHANNEL;
    else
        result = 0;
    if (asked.baud == params.baud)
        asked.matchFlags |= MATCH_BAUD;
    if (asked.parity == params.parity)
        asked.matchFlags |= MATCH_PARITY;
    if (asked.dataBits == params.dataBits)
        asked.matchFlags |= MATCH_DATA;
    if (asked.stopBits == params.stopBits)
        asked.matchFlags |= MATCH_STOP;
    return result;
}

// An open link only compares the request and, on a match, counts one more user. A closed one is
// opened by the steps below and counts its first user.
int CConnect::Open(CConnectList* list, LinkParams& asked) {
    int result = 0;
    if (IsOpen()) {
        result = Matches(asked);
    } else {
        if (!storage || !list || !asked.name)
            return 0;
        // strnlen stops at LINK_NAME_MAX + 1, so an over-long name is seen as too long without
        // being read past that; names of 1 to LINK_NAME_MAX characters pass.
        const size_t length = strnlen(asked.name, LINK_NAME_MAX + 1);
        if (length < 1 || length > static_cast<size_t>(LINK_NAME_MAX))
            return 0;
        StoreParams(asked);
        params.matchFlags = MATCH_NAME | MATCH_CHANNEL | MATCH_BAUD | MATCH_PARITY | MATCH_DATA |
                            MATCH_STOP;
        asked.matchFlags = params.matchFlags;
        if (!OpenDevice(asked)) {
            ResetParams();
        } else {
            // open is set before the thread starts, since its receive loop runs only while the
            // link is open. Setting running to 0 and the start state to THREAD_STARTING clears
            // what an earlier open left.
            open.store(1);
            SetRunning(0);
            list->Add(this);
            ClearStats();
            SetThreadDone(THREAD_STARTING);
            // When the thread cannot be created, WaitRunning is skipped; IsRunning then reads 0
            // and the open is undone.
            if (thread.Start(&CConnect::ThreadProc, this))
                WaitRunning(1);
            if (IsRunning()) {
                result = 1;
            } else {
                // No receive thread (it could not begin, or its loop has
                // ended already): undo the open so that the line can delete
                // the link.
                Shutdown();
                ResetParams();
            }
        }
        ClearStats();
    }
    if (result == 1)
        ++useCount;
    return result;
}

// Order matters here. Running is set before THREAD_STARTED, so a waiter woken by either change
// sees running as 1. At the end, End runs before running drops to 0, so Shutdown's WaitRunning(0)
// returns only after End has finished.
void CConnect::ThreadProc(void* argument) {
    CConnect* link = static_cast<CConnect*>(argument);
    if (!link->Begin()) {
        link->SetRunning(0);
        link->SetThreadDone(THREAD_FAILED);
        return;
    }
    int saved = 0;
    // The priority is raised for every kind except USB, and it is restored only if raising it
    // succeeded.
    const int raised = link->linkType != LINK_USB && plat::RaiseThreadPriority(saved);
    link->SetRunning(1);
    link->SetThreadDone(THREAD_STARTED);
    link->ReceiveLoop(1);
    if (raised)
        plat::RestoreThreadPriority(saved);
    link->End();
    link->SetRunning(0);
    link->SetThreadDone(THREAD_ENDED);
}

// Counts another user only on an open link; each such user needs its own Close.
int CConnect::AddRef() {
    if (!IsOpen())
        return 0;
    ++useCount;
    return 1;
}

// Example: with useCount 2, the first Close leaves 1 and returns 0, and the second leaves 0 and
// shuts the link down. On a closed link it still counts down and returns 1.
int CConnect::Close() {
    if (useCount > 0)
        --useCount;
    if (!IsOpen())
        return 1;
    if (useCount > 0)
        return 0;
    Shutdown();
    return 1;
}

// open goes to 0 first so the receive loop ends after its pass. WakeWaits frees the thread from
// PushRx or IdleWait and StopIo frees it from a device wait; the thread is then awaited and joined
// before the device is closed under it.
void CConnect::Shutdown() {
    open.store(0);
    WakeWaits();
    StopIo();
    WaitRunning(0);
    thread.Join();
    CloseDevice();
    if (owner)
        owner->Remove(this);
    closing = 1;
    End();
    closing = 0;
}

// Takes bytes under lock until n are taken or the ring is empty. With none taken, it yields the
// processor and returns 0.
int CConnect::Read(uint8_t* buffer, uint32_t n, uint32_t& count) {
    count = 0;
    if (!buffer || !storage)
        return 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        while (count < n && Get(buffer[count]))
            ++count;
    }
    if (count == 0) {
        Sleep(0);
        return 0;
    }
    // Room for a receive thread that waits for it.
    changed.notify_all();
    return 1;
}

// The predicate is checked under lock, so a PushRx notify between the check and the wait cannot be
// lost. The result reads Count afresh, so a timed-out wait with bytes present still returns 1.
int CConnect::WaitRx(uint32_t ms) {
    if (!storage)
        return 0;
    // An interrupt ends the wait at once.
    plat::InterruptWake interrupt(&CConnect::WakeReader, this);
    std::unique_lock<std::mutex> hold(lock);
    plat::WaitWithin(changed, hold, ms, [this] { return Count() > 0 || plat::InterruptPending() != 0; });
    return Count() > 0 ? 1 : 0;
}

void CConnect::WakeReader(void* link) {
    CConnect* self = static_cast<CConnect*>(link);
    { std::lock_guard<std::mutex> hold(self->lock); }
    self->changed.notify_all();
}

// Only the bytes actually written enter the statistics, and a write of 0 bytes counts nothing.
int CConnect::Write(const uint8_t* data, uint32_t n, uint32_t& written) {
    written = 0;
    if (!IsOpen() || !data || n == 0)
        return 0;
    const int result = WriteDevice(data, n, written);
    CountTx(written);
    return result;
}

// Notifies after clearing so that a receive thread waiting in PushRx for room can go on.
int CConnect::FlushRx() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!storage)
            return 0;
        Clear();
    }
    changed.notify_all();
    return 1;
}

int32_t CConnect::Held() {
    std::lock_guard<std::mutex> hold(lock);
    return Count();
}

// The tick is stored before the count rises, so a reader that sees the new count reads this tick
// or a later one.
void CConnect::NoteBytesCame() {
    bytesCameAt.store(GetTickCount());
    bytesCame.fetch_add(1);
}

// Example: 100 bytes with room for 60 puts 60 and notifies; then, while the link is open, it
// serves any handed-over write and waits for room or a wake, and the next pass puts the rest. It
// returns fewer than n only when the link closes meanwhile, and 0 without storage or data.
int32_t CConnect::PushRx(const uint8_t* data, uint32_t n) {
    if (!storage || !data)
        return 0;
    if (n > 0)
        NoteBytesCame();
    // Counted before any of it can be read: a reader that has taken every
    // byte then finds every chunk in the statistics.
    CountRx(n);
    uint32_t put = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            while (put < n && Put(data[put]))
                ++put;
        }
        changed.notify_all();
        if (put == n)
            break;
        // The ring is full: wait for the main thread to read or flush,
        // performing a write that it hands over meanwhile. Nobody reads a
        // link that is being closed, so the rest is dropped then.
        if (!IsOpen())
            break;
        // Serving here lets a main thread that waits in HandOverWrite, instead of reading, finish
        // its write while the ring is full.
        ServeHandedWrite();
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return Count() < capacity || wakeRequested != 0 || !IsOpen(); });
        // The request is consumed, so one WakeWaits ends one wait.
        wakeRequested = 0;
    }
    return static_cast<int32_t>(put);
}

// Tick comparisons use signed differences so they hold across the wrap: an until of 0x10 is later
// than an owedUntil of 0xFFFFFFF0, because the difference is 32.
void CConnect::OweAnswer(uint32_t waitMs, uint32_t quietMs, std::unique_ptr<CAnswerEnd> end,
                          std::optional<uint32_t> cameAt) {
    const uint32_t until = GetTickCount() + waitMs;
    if (owed) {
        if (static_cast<int32_t>(until - owedUntil) > 0)
            owedUntil = until;
        if (quietMs > owedQuietMs)
            owedQuietMs = quietMs;
        if (cameAt && (!owedCameAt || static_cast<int32_t>(*cameAt - *owedCameAt) > 0))
            owedCameAt = cameAt;
        owedEnd.reset();
        return;
    }
    owedUntil = until;
    owedQuietMs = quietMs;
    owedEnd = std::move(end);
    owedCameAt = cameAt;
    owed = 1;
}

// The end finder is moved out only when end is given; otherwise it is dropped with the rest.
int CConnect::TakeOwed(uint32_t& until, uint32_t& quietMs, std::unique_ptr<CAnswerEnd>* end,
                       std::optional<uint32_t>* cameAt) {
    if (!owed)
        return 0;
    until = owedUntil;
    quietMs = owedQuietMs;
    if (end)
        *end = std::move(owedEnd);
    if (cameAt)
        *cameAt = owedCameAt;
    owedEnd.reset();
    owedCameAt.reset();
    owed = 0;
    return 1;
}

// The name is copied into the link's own buffer, cut at LINK_NAME_MAX characters and
// NUL-terminated by the memset. params.name then points at that copy, not at the caller's string.
void CConnect::StoreParams(const LinkParams& source) {
    std::memset(nameBuffer, 0, sizeof nameBuffer);
    if (source.name)
        std::strncpy(nameBuffer, source.name, LINK_NAME_MAX);
    params.name = nameBuffer;
    params.channel = source.channel;
    params.readTimeout = source.readTimeout;
    params.writeTimeout = source.writeTimeout;
    params.baud = source.baud;
    params.parity = source.parity;
    params.dataBits = source.dataBits;
    params.stopBits = source.stopBits;
    params.linkType = linkType;
}

void CConnect::ResetParams() {
    std::memset(nameBuffer, 0, sizeof nameBuffer);
    params.name = nameBuffer;
    params.channel = 0;
    params.readTimeout = 0;
    params.writeTimeout = 0;
    params.baud = 0;
    params.parity = PARITY_UNSET;
    params.dataBits = 255;
    params.stopBits = -1;
    params.matchFlags = 0;
    params.linkType = linkType;
}

void CConnect::GetTxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) const {
    largest = txLargest;
    smallest = txSmallest;
    total = txTotal;
}

void CConnect::GetRxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) const {
    largest = rxLargest.load();
    smallest = rxSmallest.load();
    total = rxTotal.load();
}

void CConnect::ClearStats() {
    txLargest = txSmallest = txTotal = 0;
    rxLargest.store(0);
    rxSmallest.store(0);
    rxTotal.store(0);
}

void CConnect::CountTx(uint32_t n) {
    if (n == 0)
        return;
    if (n > txLargest)
        txLargest = n;
    if (txSmallest == 0 || n < txSmallest)
        txSmallest = n;
    txTotal += n;
}

// Chunks of 5, 3 and 8 bytes leave largest 8, smallest 3 and total 16. A smallest of 0 means no
// chunk has come yet, so the first chunk sets it.
void CConnect::CountRx(uint32_t n) {
    if (n == 0)
        return;
    if (n > rxLargest.load())
        rxLargest.store(n);
    const uint32_t smallest = rxSmallest.load();
    if (smallest == 0 || n < smallest)
        rxSmallest.store(n);
    rxTotal.fetch_add(n);
}

// The data and length are stored before writeState becomes 1 under writeLock, so the receive
// thread that sees 1 finds them set. The caller's buffer must stay valid until this returns.
int CConnect::HandOverWrite(const uint8_t* data, uint32_t n, uint32_t& count) {
    writeData = data;
    writeLength = n;
    writeDone = 0;
    writeResult = 0;
    {
        std::lock_guard<std::mutex> hold(writeLock);
        writeState = 1;
    }
    // Both wakes are needed: WakeWaits frees a receive thread waiting in PushRx or IdleWait, and
    // WakeReceiver frees one waiting in the device.
    WakeWaits();
    WakeReceiver();
    {
        std::unique_lock<std::mutex> hold(writeLock);
        // A write already at state 2 is always waited out, because ServeHandedWrite returns it to
        // 0 itself.
        writeChanged.wait(hold, [this] { return writeState == 0 || (writeState == 1 && ReceiverGone()); });
        if (writeState != 0) {
            // Nobody is left to perform it: take it back unwritten.
            writeState = 0;
            writeResult = 0;
            writeDone = 0;
        }
    }
    count = writeDone;
    return writeResult;
}

// Claims the write by moving the state from 1 to 2 under writeLock, so HandOverWrite cannot take
// it back while DoWrite runs outside the lock.
void CConnect::ServeHandedWrite() {
    {
        std::lock_guard<std::mutex> hold(writeLock);
        if (writeState != 1)
            return;
        writeState = 2;
    }
    const int result = DoWrite();
    {
        std::lock_guard<std::mutex> hold(writeLock);
        writeResult = result;
        writeState = 0;
    }
    writeChanged.notify_all();
}

void CConnect::WakeWaits() {
    {
        std::lock_guard<std::mutex> hold(lock);
        wakeRequested = 1;
    }
    changed.notify_all();
}

// With time injected, the wait is a plain Sleep, which WakeWaits cannot end early.
void CConnect::IdleWait(uint32_t ms) {
    if (plat::TimeInjected()) {
        Sleep(ms);
        return;
    }
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return wakeRequested != 0 || !IsOpen(); });
    wakeRequested = 0;
}
