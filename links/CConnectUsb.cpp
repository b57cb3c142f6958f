/*
 * Drives a USB serial adapter through a driver library that is loaded when the link is built and
 * bound entry by entry into the entries table. Every driver call goes through a Call wrapper that
 * returns 1 instead of calling when its entry is unbound, and the public setters keep the last
 * result in status. OpenDevice opens the adapter by serial number and sets it up. The receive
 * thread then runs ReceiveLoop, which polls the receive queue, pushes what it reads, and performs
 * the writes that WriteDevice hands over, through DoWrite. Begin and End keep a count that each
 * failed open gives back.
 */
#include "links/CConnectUsb.h"

#include <cstring>

#include "platform/pdll.h"
#include "platform/pnote.h"
#include "platform/ptime.h"

using namespace d2xx;

// Shown from the constructor when the driver library cannot be loaded or bound.
const char* const kUsbDriverMessage = "Erro: A DLL n\xE3o pode ser utilizada!";
const char* const kUsbDriverTitle = "Ftd2xx.dll";

namespace {
// A closed device handle: all bits set.
FT_HANDLE ClosedHandle() { return reinterpret_cast<FT_HANDLE>(~static_cast<uintptr_t>(0)); }

// Turns a bound entry, stored untyped, into the function pointer type of its signature; the entry
// must come from the matching kEntryNames position.
template <typename Fn>
Fn As(void* entry) {
    return reinterpret_cast<Fn>(entry);
}
}  // namespace

// The handle starts as the all-bits-set value, so HandleOpen is false until an open succeeds. A
// link whose library fails to load is still built, with every entry null.
CConnectUsb::CConnectUsb() : CConnect(LINK_USB), handle(ClosedHandle()) {
    std::memset(buffer, 0, sizeof buffer);
    std::memset(entries, 0, sizeof entries);
    if (!LoadDriver())
        plat::MessageBox(kUsbDriverMessage, kUsbDriverTitle);
}

// useCount is zeroed before Close, and the library is unloaded last, after Close.
CConnectUsb::~CConnectUsb() {
    useCount = 0;
    Close();
    UnloadDriver();
}

// Returns 1 only when the library loads and every entry binds. A partial bind unloads the library
// again, which also clears the entries already found.
int CConnectUsb::LoadDriver() {
    library = plat::LoadLibrary(d2xx::LibraryName());
    if (!library)
        return 0;
    if (!BindEntries()) {
        UnloadDriver();
        return 0;
    }
    return 1;
}

int CConnectUsb::BindEntries() { return d2xx::BindEntries(library, entries, plat::GetProcAddress); }

// Clearing entries makes every later Call wrapper return 1 instead of calling into the freed
// library.
void CConnectUsb::UnloadDriver() {
    if (!library)
        return;
    plat::FreeLibrary(library);
    std::memset(entries, 0, sizeof entries);
    library = nullptr;
}

bool CConnectUsb::HandleOpen() const { return handle != ClosedHandle(); }

// Returns 1 when the entry is unbound, which OpenDevice treats like any other failure. On success
// the driver writes the new handle into handle.
uint8_t CConnectUsb::CallOpenEx(const char* serial) {
    if (!entries[E_OpenEx])
        return 1;
    return static_cast<uint8_t>(
        As<FnOpenEx>(entries[E_OpenEx])(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &handle));
}

uint8_t CConnectUsb::CallClose() {
    return entries[E_Close] ? static_cast<uint8_t>(As<FnClose>(entries[E_Close])(handle)) : 1;
}

uint8_t CConnectUsb::CallWrite(const uint8_t* data, DWORD n, DWORD& count) {
    count = 0;
    if (!entries[E_Write])
        return 1;
    return static_cast<uint8_t>(As<FnWrite>(entries[E_Write])(handle, const_cast<uint8_t*>(data), n, &count));
}

// The count read is left in bytesRead. It is set to 0 when the entry is unbound, so the caller
// sees nothing read.
uint8_t CConnectUsb::CallRead(DWORD n) {
    if (!entries[E_Read]) {
        bytesRead = 0;
        return 1;
    }
    return static_cast<uint8_t>(As<FnRead>(entries[E_Read])(handle, buffer, n, &bytesRead));
}

uint8_t CConnectUsb::CallResetDevice() {
    return entries[E_ResetDevice] ? static_cast<uint8_t>(As<FnResetDevice>(entries[E_ResetDevice])(handle)) : 1;
}

uint8_t CConnectUsb::CallSetTimeouts(ULONG readMs, ULONG writeMs) {
    return entries[E_SetTimeouts]
               ? static_cast<uint8_t>(As<FnSetTimeouts>(entries[E_SetTimeouts])(handle, readMs, writeMs))
               : 1;
}

uint8_t CConnectUsb::CallGetQueueStatus(DWORD& waiting) {
    return entries[E_GetQueueStatus]
               ? static_cast<uint8_t>(As<FnGetQueueStatus>(entries[E_GetQueueStatus])(handle, &waiting))
               : 1;
}

uint8_t CConnectUsb::CallSetBaudRate(ULONG baud) {
    return entries[E_SetBaudRate] ? static_cast<uint8_t>(As<FnSetBaudRate>(entries[E_SetBaudRate])(handle, baud))
                                  : 1;
}

uint8_t CConnectUsb::CallSetDataCharacteristics(uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
    return entries[E_SetDataCharacteristics]
               ? static_cast<uint8_t>(As<FnSetDataCharacteristics>(entries[E_SetDataCharacteristics])(
                     handle, wordLength, stopBits, parity))
               : 1;
}

uint8_t CConnectUsb::CallSetFlowControl(uint16_t flow, uint8_t xon, uint8_t xoff) {
    return entries[E_SetFlowControl]
               ? static_cast<uint8_t>(As<FnSetFlowControl>(entries[E_SetFlowControl])(handle, flow, xon, xoff))
               : 1;
}

uint8_t CConnectUsb::CallSetChars(uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar, uint8_t errorEnable) {
    return entries[E_SetChars] ? static_cast<uint8_t>(As<FnSetChars>(entries[E_SetChars])(
                                     handle, eventChar, eventEnable, errorChar, errorEnable))
                               : 1;
}

uint8_t CConnectUsb::CallSetEventNotification(DWORD mask, void* parameter) {
    return entries[E_SetEventNotification]
               ? static_cast<uint8_t>(
                     As<FnSetEventNotification>(entries[E_SetEventNotification])(handle, mask, parameter))
               : 1;
}

uint8_t CConnectUsb::ResetDevice() { return status = CallResetDevice(); }

// Only rates listed in kUsbBaudTable reach the driver. For example, 14400 is passed on, while 2000
// is refused with FT_INVALID_PARAMETER and no driver call is made.
uint8_t CConnectUsb::SetBaudRate(const LinkParams& p) {
    for (int32_t rate : kUsbBaudTable)
        if (rate == p.baud)
            return status = CallSetBaudRate(static_cast<ULONG>(p.baud));
    return status = FT_INVALID_PARAMETER;
}

// stopBits values 10, 15 and 20 become 0, 1 and 2, and parity is counted from PARITY_NONE. For
// example, 8 data bits, stopBits 15 and PARITY_NONE are sent as 8, 1, 0. Any other value is
// refused before the driver is called.
uint8_t CConnectUsb::SetDataCharacteristics(const LinkParams& p) {
    const int wordOk = p.dataBits >= 5 && p.dataBits <= 8;
    const int stop = p.stopBits == 10 ? 0 : p.stopBits == 15 ? 1 : p.stopBits == 20 ? 2 : -1;
    const int parity = p.parity >= PARITY_NONE && p.parity <= PARITY_SPACE ? p.parity - PARITY_NONE : -1;
    if (!wordOk || stop < 0 || parity < 0)
        return status = FT_INVALID_PARAMETER;
    return status = CallSetDataCharacteristics(p.dataBits, static_cast<uint8_t>(stop), static_cast<uint8_t>(parity));
}

uint8_t CConnectUsb::SetFlowNone() { return status = CallSetFlowControl(0, 0, 0); }

uint8_t CConnectUsb::ClearChars() { return status = CallSetChars(0, 0, 0, 0); }

// The channel is forced to 0 before the base match. The match result stands only when no validity
// bit other than 0x02 is set.
int CConnectUsb::Matches(LinkParams& asked) {
    asked.channel = 0;
    const int result = CConnect::Matches(asked);
    return (asked.validFlags & 0xFD) == 0 ? result : 0;
}

int CConnectUsb::Begin() {
    ++beginCount;
    return 1;
}

void CConnectUsb::End() {
    if (beginCount > 0)
        --beginCount;
}

// Begin is counted first, and End gives it back on each failing path, so beginCount stays raised
// only after a successful open or reuse.
int CConnectUsb::OpenDevice(LinkParams& asked) {
    Begin();
    int result = Matches(asked);
    // An adapter that is already open is neither reopened nor set up again. The request is
    // accepted only when all bits of 0x3C are set in matchFlags.
    if (HandleOpen()) {
        if ((asked.matchFlags & 0x3C) != 0x3C)
            result = 0;
        if (!result)
            End();
        return result;
    }
    status = CallOpenEx(asked.name);
    if (status != FT_OK) {
        if (!DriverLoaded())
            plat::NoteFailure("the USB library %s could not be loaded", d2xx::LibraryName());
        else if (status == FT_DEVICE_NOT_FOUND)
            plat::NoteFailure("no adapter with this serial number is connected");
        else if (status == FT_DEVICE_NOT_OPENED)
            plat::NoteFailure("the adapter could not be opened (is another program using it?)");
        else
            plat::NoteFailure("cannot open the adapter (status %d)", static_cast<int>(status));
        // A failed open may have written the handle, so it is reset to the closed value.
        handle = ClosedHandle();
        End();
        return 0;
    }
    // The setup steps run in order and stop at the first failure, which leaves that step's result
    // in status. Event notification and timeouts are set afterwards without their results being
    // checked.
    if (ResetDevice() == FT_OK && SetBaudRate(asked) == FT_OK && SetDataCharacteristics(asked) == FT_OK &&
        SetFlowNone() == FT_OK && ClearChars() == FT_OK) {
        CallSetEventNotification(0, nullptr);
        CallSetTimeouts(params.readTimeout, params.writeTimeout);
        FlushRx();
        return 1;
    }
    plat::NoteFailure("cannot set up the adapter");
    // A setup failure closes the adapter it just opened before the handle is marked closed.
    CallClose();
    handle = ClosedHandle();
    End();
    return 0;
}

// Runs until the link or the handle closes, whatever its argument. Returns 1 when any bytes were
// pushed during the run.
int CConnectUsb::ReceiveLoop(int) {
    int pushed = 0;
    for (;;) {
        if (!IsOpen() || !HandleOpen())
            break;
        // Handed-over writes are performed here on the receive thread, between polls of the
        // receive queue.
        ServeHandedWrite();
        DWORD waiting = 0;
        CallGetQueueStatus(waiting);
        if (waiting == 0) {
            // Nothing waiting: look again in a moment, or at once when a
            // write is handed over.
            IdleWait(1);
            continue;
        }
        // A queue longer than the buffer is read only up to USB_BUFFER_SIZE; the rest stays queued
        // for the next pass.
        if (waiting > USB_BUFFER_SIZE)
            waiting = USB_BUFFER_SIZE;
        status = CallRead(waiting);
        if (bytesRead > 0) {
            PushRx(buffer, bytesRead);
            // Only the bytes that were read are cleared. bytesRead is reset so that a later pass
            // that reads nothing pushes nothing.
            std::memset(buffer, 0, bytesRead);
            bytesRead = 0;
            pushed = 1;
        }
    }
    return pushed;
}

int CConnectUsb::WriteDevice(const uint8_t* data, uint32_t n, uint32_t& count) {
    return HandOverWrite(data, n, count);
}

// Writes writeLength bytes from writeData and counts progress in writeDone. A driver error returns
// 0 at once. A pass that writes nothing counts toward USB_WRITE_STALL_PASSES and waits with
// Sleep(1), while any progress resets that count. Example: 10 bytes taken as 4 and then 6 return 1
// with writeDone at 10.
int CConnectUsb::DoWrite() {
    writeDone = 0;
    int result = 0;
    int stalled = 0;
    while (writeDone < writeLength) {
        DWORD k = 0;
        status = CallWrite(writeData + writeDone, writeLength - writeDone, k);
        if (status != FT_OK)
            return 0;
        result = 1;
        writeDone += k;
        if (k > 0) {
            stalled = 0;
            continue;
        }
        // Accepted without writing anything (its time-out ran out): give up
        // after a while with the count written so far.
        if (++stalled >= USB_WRITE_STALL_PASSES)
            return 0;
        Sleep(1);
    }
    return result;
}

// Does nothing when no adapter is open, so a second call returns at once. Pending input is flushed
// before the handle is closed.
void CConnectUsb::CloseDevice() {
    if (!HandleOpen())
        return;
    FlushRx();
    CallClose();
    handle = ClosedHandle();
}
