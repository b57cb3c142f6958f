/*
 * Drives a serial link on a COM port. OpenDevice parses the COM number, opens the port and saves
 * its state. It then applies the settings built by BuildDcbText, sets read and write timeouts from
 * the stored params and switches the multiplexer lines with SelectChannel. ReceiveLoop runs on the
 * receive thread: each pass serves a handed-over write, which DoWrite performs, then reads into
 * buffer and pushes what came. Every port operation goes through WaitPacing on the shared pacing
 * clock. CloseDevice puts the saved state back before closing the handle.
 */
#include "links/CConnectCom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pnote.h"
#include "platform/ptime.h"

namespace {
// Least gap between two port operations; WaitPacing also sleeps in steps of this size.
constexpr uint32_t kPacingMs = 10;
}

CConnectCom::CConnectCom() : CConnect(LINK_COM) {
    std::memset(buffer, 0, sizeof buffer);
    std::memset(&savedState, 0, sizeof savedState);
    // Started here, so the first paced operation after construction waits out a full gap.
    pacing.Start(kPacingMs);
    // ReadPort waits on this handle, and StopIo and WakeReceiver signal it. The destructor closes
    // it after Close.
    wake = plat::CreateWake();
}

CConnectCom::~CConnectCom() {
    useCount = 0;
    Close();
    plat::CloseWake(wake);
}

// StopIo and WakeReceiver both signal the same wake handle, so either one ends a ReadPort that is
// waiting for bytes.
void CConnectCom::StopIo() { plat::SignalWake(wake); }

void CConnectCom::WakeReceiver() { plat::SignalWake(wake); }

int CConnectCom::Matches(LinkParams& asked) {
    const int result = CConnect::Matches(asked);
    // Any set bit of asked.validFlags within 0xFF rules this link out, whatever the base
    // comparison found.
    return (asked.validFlags & 0xFF) == 0 ? result : 0;
}

int CConnectCom::Begin() {
    ++beginCount;
    return 1;
}

// An End without a matching Begin is ignored, so the count never goes below zero; OpenDevice pairs
// its Begin with an End on every failing path.
void CConnectCom::End() {
    if (beginCount > 0)
        --beginCount;
}

// Sleeps until the clock expires, then restarts it, so the next operation again waits a full gap.
void CConnectCom::WaitPacing() {
    while (pacing.Expired() == 0)
        Sleep(kPacingMs);
    pacing.Start(kPacingMs);
}

// Appends after the text already there; a part that would leave no room for the terminator stops
// the build with 0, and the text keeps only the parts before it. For example, 9600 baud,
// PARITY_NONE, 8 data bits and stopBits 10 give " baud=9600 parity=N data=8 stop=1". A parity
// outside PARITY_NONE..PARITY_SPACE adds nothing. So does a stopBits other than 10, 15 or 20, and
// appending that empty part still succeeds.
int CConnectCom::BuildDcbText(char* text, size_t size, const LinkParams& p) {
    size_t used = std::strlen(text);
    auto append = [&](const char* part) {
        const size_t n = std::strlen(part);
        if (used + n >= size)
            return false;
        // Copies n + 1 bytes, so the text stays terminated after each part.
        std::memcpy(text + used, part, n + 1);
        used += n;
        return true;
    };
    char part[32];
    std::snprintf(part, sizeof part, " baud=%d", static_cast<int>(p.baud));
    if (!append(part))
        return 0;
    static const char* const kParity[] = {" parity=N", " parity=O", " parity=E", " parity=M", " parity=S"};
    if (p.parity >= PARITY_NONE && p.parity <= PARITY_SPACE && !append(kParity[p.parity - PARITY_NONE]))
        return 0;
    std::snprintf(part, sizeof part, " data=%d", static_cast<int>(p.dataBits));
    if (!append(part))
        return 0;
    const char* stop = p.stopBits == 10 ? " stop=1" : p.stopBits == 15 ? " stop=1.5" : p.stopBits == 20 ? " stop=2" : "";
    return append(stop) ? 1 : 0;
}

int CConnectCom::OpenDevice(LinkParams& asked) {
    Begin();
    int result = Matches(asked);
    // A port that is already open is shared, not reopened: the request must also have every bit of
    // 0x3E in matchFlags.
    if (handle != plat::INVALID_PORT) {
        if ((asked.matchFlags & 0x3E) != 0x3E)
            result = 0;
        if (!result)
            End();
        return result;
    }
    int32_t number = 0;
    if (!ParseComNumber(asked.name, number)) {
        lastError = COM_BAD_DEVICE;
        End();
        return 0;
    }
    // The receive buffer doubles as the settings text "COM<n>:<settings>", which is why it is
    // zeroed again on both paths below.
    char* text = reinterpret_cast<char*>(buffer);
    std::snprintf(text, sizeof buffer, "COM%ld", static_cast<long>(number));
    char path[LINK_NAME_BUFFER + 64] = "";
    uint32_t err = 0;
    if (plat::ComPortPath(number, path, sizeof path))
        handle = plat::OpenComPort(path, err);
    else
        err = ENAMETOOLONG;
    if (handle == plat::INVALID_PORT) {
        plat::NoteFailure("cannot open %s: %s", path, std::strerror(static_cast<int>(err)));
        End();
        return 0;
    }
    std::strcat(text, ":");
    BuildDcbText(text, sizeof buffer, asked);
    // Saved before anything changes, so CloseDevice can put the port back as it was.
    plat::GetCommState(handle, savedState, err);
    plat::PortState state = savedState;
    if (!plat::BuildCommState(text, state, err) || !plat::SetCommState(handle, state, err)) {
        lastError = err;
        plat::NoteFailure("cannot set up %s: %s", path, std::strerror(static_cast<int>(err)));
        plat::CloseComPort(handle);
        handle = plat::INVALID_PORT;
        std::memset(buffer, 0, sizeof buffer);
        End();
        return 0;
    }
    std::memset(buffer, 0, sizeof buffer);
    timeouts = plat::CommTimeouts();
    // The timeouts come from the stored params, not from asked. A positive readTimeout becomes the
    // constant, with interval and multiplier of 1; otherwise only the interval is set, to
    // plat::kNoReadWait.
    if (params.readTimeout > 0) {
        timeouts.readInterval = 1;
        timeouts.readMultiplier = 1;
        timeouts.readConstant = params.readTimeout;
    } else {
        timeouts.readInterval = plat::kNoReadWait;
    }
    if (params.writeTimeout > 0) {
        timeouts.writeMultiplier = 1;
        timeouts.writeConstant = params.writeTimeout;
    }
    SelectChannel();
    FlushRx();
    pacing.Stop();
    ClearStats();
    return 1;
}

// Channel 0 is the port used directly and leaves both lines alone. Channels 1 to 4 set or clear
// DTR and RTS; any other value fails without touching them. Each line change is paced.
int CConnectCom::SelectChannel() {
    uint32_t dtr, rts;
    switch (params.channel) {
    case 0: return 1;
    case 1: dtr = plat::SETDTR; rts = plat::SETRTS; break;
    case 2: dtr = plat::SETDTR; rts = plat::CLRRTS; break;
    case 3: dtr = plat::CLRDTR; rts = plat::SETRTS; break;
    case 4: dtr = plat::CLRDTR; rts = plat::CLRRTS; break;
    default: return 0;
    }
    uint32_t err = 0;
    WaitPacing();
    if (!plat::EscapeCommFunction(handle, dtr, err))
        return 0;
    WaitPacing();
    if (plat::EscapeCommFunction(handle, rts, err)) {
        // Received bytes are flushed after a successful switch, so nothing that came before it is
        // read as the new channel's.
        FlushRx();
        return 1;
    }
    WaitPacing();
    // When RTS cannot be switched, DTR is driven to the opposite of what was just set.
    plat::EscapeCommFunction(handle, dtr == plat::SETDTR ? plat::CLRDTR : plat::SETDTR, err);
    return 0;
}

// Ends when the link closes or the handle is gone, returning 1 when any bytes were pushed.
int CConnectCom::ReceiveLoop(int) {
    int pushed = 0;
    for (;;) {
        if (!IsOpen() || handle == plat::INVALID_PORT)
            break;
        ServeHandedWrite();
        WaitPacing();
        bytesRead = 0;
        uint32_t err = 0;
        plat::ReadPort(handle, buffer, COM_BUFFER_SIZE, timeouts, bytesRead, err, wake);
        if (bytesRead > 0) {
            PushRx(buffer, bytesRead);
            // Only the bytes just read are cleared.
            std::memset(buffer, 0, bytesRead);
            pushed = 1;
        } else {
            // Nothing came: 10 ms until the next pass, cut short when a write
            // is handed over (its own pacing still applies).
            IdleWait(10);
        }
    }
    return pushed;
}

int CConnectCom::WriteDevice(const uint8_t* data, uint32_t n, uint32_t& count) {
    // The port is not touched here; the write is handed to the receive thread, which carries it
    // out through DoWrite.
    return HandOverWrite(data, n, count);
}

// Writes in paced passes from writeDone up to writeLength. A failed pass records lastError, and
// the next pass only clears the port errors before the write goes on. The result is that of the
// last write pass.
int CConnectCom::DoWrite() {
    if (!IsOpen() || handle == plat::INVALID_PORT)
        return 0;
    writeDone = 0;
    int result = 0;
    bool recover = false;
    int stalled = 0;
    while (writeDone < writeLength) {
        WaitPacing();
        if (recover) {
            plat::ClearCommError(handle, commErrors, comStat);
            recover = false;
            continue;
        }
        uint32_t k = 0;
        uint32_t err = 0;
        if (plat::WritePort(handle, writeData + writeDone, writeLength - writeDone, timeouts, k, err)) {
            result = 1;
        } else {
            result = 0;
            lastError = err;
            recover = true;
        }
        writeDone += k;
        // A write that keeps getting nowhere ends as a failure with the
        // count written so far.
        stalled = k > 0 ? 0 : stalled + 1;
        if (stalled >= COM_WRITE_STALL_PASSES && writeDone < writeLength)
            return 0;
    }
    return result;
}

// Does nothing when no port is open; otherwise restores the saved state and flushes received bytes
// before closing.
void CConnectCom::CloseDevice() {
    if (handle == plat::INVALID_PORT)
        return;
    WaitPacing();
    uint32_t err = 0;
    plat::SetCommState(handle, savedState, err);
    FlushRx();
    plat::CloseComPort(handle);
    handle = plat::INVALID_PORT;
    pacing.Stop();
}
