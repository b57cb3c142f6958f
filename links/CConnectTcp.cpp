/*
 * Links to the host in nameBuffer on the port in params.channel. The socket, ioStopped, inRecv and
 * sockGeneration are shared under sockLock. Every change notifies sockChanged, so the receive
 * thread, CloseDevice and Connect can wait on one another. ReceiveLoop gathers bytes in buffer
 * and, once FindFrame sees a whole frame, pushes it from its start byte; a full buffer is trimmed
 * by DiscardStale. StopIo and CloseDevice shut the socket down to end a blocked receive.
 */
#include "links/CConnectTcp.h"

#include <cerrno>
#include <cstring>

#include "platform/pnote.h"
#include "platform/plimits.h"
#include "platform/psocket.h"
#include "platform/ptime.h"

namespace {
// A frame begins with STX, ACK, NAK or EOT, and its body ends with ETX.
enum : uint8_t { STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, NAK = 0x15 };

bool IsStartByte(uint8_t b) { return b == STX || b == ACK || b == NAK || b == EOT; }
}  // namespace

CConnectTcp::CConnectTcp() : CConnect(LINK_TCP) { std::memset(buffer, 0, sizeof buffer); }

CConnectTcp::~CConnectTcp() {
    useCount = 0;
    Close();
}

int CConnectTcp::Matches(LinkParams& asked) {
    const int result = CConnect::Matches(asked);
    // Any set bit of asked.validFlags within 0xC3 rules this link out, whatever the base
    // comparison found.
    return (asked.validFlags & 0xC3) == 0 ? result : 0;
}

// Sockets need no start-up here; the count keeps the pairing of Begin and End.
int CConnectTcp::Begin() {
    beginCount.fetch_add(1);
    return 1;
}

// Ignored at zero; while closing, the count drops to zero at once instead of by one.
void CConnectTcp::End() {
    if (beginCount.load() == 0)
        return;
    if (closing)
        beginCount.store(0);
    else
        beginCount.fetch_sub(1);
}

int CConnectTcp::OpenDevice(LinkParams&) {
    if (!Begin())
        return 0;
    if (!Connect()) {
        End();
        return 0;
    }
    return 1;
}

// Makes two attempts; any connect error retries, while a socket that cannot be opened fails at
// once. After a first timeout of 2600 ms, the notice says 3 s waited, rounded as (2600 + 500) /
// 1000, and up to 3 s more.
int CConnectTcp::Connect() {
    constexpr int kAttempts = 2;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int err = 0;
        const int fd = plat::SocketOpen(err);
        if (fd < 0) {
            lastError.store(err);
            plat::NoteFailure("cannot open a socket: %s%s", std::strerror(err), plat::OpenFileLimitText(err).c_str());
            return 0;
        }
        const uint32_t began = GetTickCount();
        err = plat::SocketConnect(fd, nameBuffer, params.channel);
        if (err == ETIMEDOUT && attempt + 1 < kAttempts) {
            const unsigned waited = (GetTickCount() - began + 500) / 1000;
            plat::TellWaitGoesOn("no connection in %u s; now attempt %d of %d, for at most %u s more (Ctrl+C to stop)",
                                 waited, attempt + 2, kAttempts, waited * (kAttempts - attempt - 1));
        }
        if (err == 0) {
            {
                std::lock_guard<std::mutex> hold(sockLock);
                // A new socket clears ioStopped and bumps the generation, which wakes a
                // ReceiveLoop parked in WaitSocketChange.
                sock = fd;
                ioStopped = 0;
                ++sockGeneration;
            }
            sockChanged.notify_all();
            return 1;
        }
        lastError.store(err);
        plat::SocketClose(fd);
    }
    plat::NoteFailure("cannot connect: %s", std::strerror(lastError.load()));
    return 0;
}

int CConnectTcp::WriteDevice(const uint8_t* data, uint32_t n, uint32_t& written) {
    written = 0;
    int fd;
    {
        std::lock_guard<std::mutex> hold(sockLock);
        // The socket is read under the lock but used outside it, so a send never holds sockLock.
        fd = sock;
    }
    if (fd < 0) {
        // sendError is kept for SendWasReset, which Broadcast checks before reconnecting.
        sendError = ENOTCONN;
        return 0;
    }
    // All of it or a failure: a short send is never reported as written.
    const int err = plat::SocketSendAll(fd, data, n, written);
    Sleep(0);
    if (err != 0) {
        sendError = err;
        plat::NoteFailure("could not send to %s port %d: %s", nameBuffer, static_cast<int>(params.channel),
                          std::strerror(err));
        return 0;
    }
    return 1;
}

int CConnectTcp::SendWasReset() const { return plat::IsConnectionReset(sendError) ? 1 : 0; }

// Marks input stopped and bumps the generation so a waiting ReceiveLoop wakes. It shuts the socket
// down only while the link is running, which ends a blocked receive; the socket itself stays for
// CloseDevice to close.
void CConnectTcp::StopIo() {
    int fd;
    {
        std::lock_guard<std::mutex> hold(sockLock);
        ioStopped = 1;
        ++sockGeneration;
        fd = sock;
    }
    sockChanged.notify_all();
    if (fd >= 0 && IsRunning()) {
        const int err = plat::SocketShutdown(fd);
        if (err != 0)
            lastError.store(err);
    }
}

void CConnectTcp::CloseDevice() {
    int fd;
    int busy;
    {
        std::lock_guard<std::mutex> hold(sockLock);
        ioStopped = 1;
        fd = sock;
        busy = inRecv;
    }
    if (fd < 0)
        return;
    // A receive in progress is ended by the shutdown, so the wait below can finish.
    if (busy)
        plat::SocketShutdown(fd);
    {
        std::unique_lock<std::mutex> hold(sockLock);
        // The socket is closed only once no receive uses it, and sock is cleared under the lock,
        // so ReceiveLoop cannot take it up again.
        sockChanged.wait(hold, [this] { return inRecv == 0; });
        sock = -1;
    }
    plat::SocketClose(fd);
}

// Finds the last ETX with at least two bytes after it, then the nearest start byte at or before
// it. For example, 02 41 03 7F 03 has its last ETX at index 4 with nothing after it. Two back,
// index 2 is an ETX with two bytes after it, and the start search finds STX at 0.
int CConnectTcp::FindFrame(const uint8_t* held, int32_t count, int32_t& start) {
    start = 0;
    int32_t etx = -1;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (held[i] == ETX) {
            etx = i;
            break;
        }
    }
    if (etx < 0)
        return 0;
    if (count - 1 - etx < 2) {
        // The last 0x03 may be a check byte of a frame whose ETX stands one
        // or two bytes before it.
        int32_t earlier = -1;
        for (int32_t back = 2; back >= 1; --back) {
            const int32_t i = etx - back;
            if (i >= 0 && held[i] == ETX && count - 1 - i >= 2) {
                earlier = i;
                break;
            }
        }
        if (earlier < 0)
            return 0;
        etx = earlier;
    }
    for (int32_t i = etx; i >= 0; --i) {
        if (IsStartByte(held[i])) {
            start = i;
            return 1;
        }
    }
    return 0;
}

// Keeps the bytes from the last start byte after index 0 to the end, moved to the front, and
// zeroes the rest. Count 8 with a start byte at 5 keeps 3 bytes. Excluding index 0 makes a full
// buffer always shrink; with no such start byte everything is cleared and 0 returned.
int32_t CConnectTcp::DiscardStale(uint8_t* held, int32_t count) {
    int32_t keep = -1;
    for (int32_t i = count - 1; i > 0; --i) {
        if (IsStartByte(held[i])) {
            keep = i;
            break;
        }
    }
    if (keep < 0) {
        std::memset(held, 0, static_cast<size_t>(count));
        return 0;
    }
    const int32_t kept = count - keep;
    std::memmove(held, held + keep, static_cast<size_t>(kept));
    std::memset(held + kept, 0, static_cast<size_t>(count - kept));
    return kept;
}

void CConnectTcp::WaitSocketChange(uint32_t seen) {
    std::unique_lock<std::mutex> hold(sockLock);
    // Returns when the socket changed since seen, or when the link is no longer open.
    sockChanged.wait(hold, [&] { return sockGeneration != seen || !IsOpen(); });
}

int CConnectTcp::ReceiveLoop(int) {
    int32_t held = 0;
    int32_t start = 0;
    bool complete = false;
    int pushed = 0;
    for (;;) {
        if (complete) {
            std::memset(buffer, 0, sizeof buffer);
            held = 0;
            complete = false;
        }
        if (!IsOpen())
            break;
        Sleep(0);
        if (held == TCP_BUFFER_SIZE)
            held = DiscardStale(buffer, held);
        int fd = -1;
        uint32_t seen;
        {
            std::lock_guard<std::mutex> hold(sockLock);
            // The generation is read under the same lock as the socket, so a change made after
            // this pass still ends WaitSocketChange.
            seen = sockGeneration;
            if (!ioStopped && sock >= 0) {
                fd = sock;
                // Set under the lock so that CloseDevice knows a receive is running and waits for
                // it.
                inRecv = 1;
            }
        }
        if (fd >= 0) {
            received = plat::SocketRecv(fd, buffer + held, static_cast<uint32_t>(TCP_BUFFER_SIZE - held));
            {
                std::lock_guard<std::mutex> hold(sockLock);
                inRecv = 0;
            }
            sockChanged.notify_all();
        }
        if (fd < 0 || received <= 0) {
            // Input stopped (closing or reconnecting), or the peer closed the
            // connection or it failed: nothing arrives until the line
            // reconnects or the link closes, so wait for that.
            WaitSocketChange(seen);
            continue;
        }
        held += received;
        if (FindFrame(buffer, held, start)) {
            complete = true;
            if (IsOpen()) {
                // Bytes before the frame's start are dropped; the buffer is cleared on the next
                // pass.
                PushRx(buffer + start, static_cast<uint32_t>(held - start));
                pushed = 1;
            }
        }
    }
    return pushed;
}
