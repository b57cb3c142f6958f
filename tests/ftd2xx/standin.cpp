// Stand-in for the FTDI D2XX driver library, built as libftd2xx.so for the
// tests. It emulates USB serial adapters by serial number, records the
// setting calls made on them, can make an entry point fail with a given
// status, and carries bytes both ways.
//
// Devices:
//   - Bridged: FTD2XX_STANDIN_DEVICES lists "SERIAL=127.0.0.1:PORT" entries
//     separated by ';' (or ','). Opening such a device connects to that TCP
//     port on the loopback; what the link writes is sent there and what the
//     peer sends is what the link reads. A simulated scale listening on TCP is
//     thereby reached "over USB". The variable is read at every open. Only
//     loopback addresses (127.x.x.x, localhost) are accepted.
//   - In memory: an entry without "=..." in the variable, or a device added
//     with StandinAddDevice(serial, 0). The test gives it bytes to read with
//     StandinInject and takes what was written with StandinTakeWritten.
// Any other serial number is not found (FT_DEVICE_NOT_FOUND).
//
// With FTD2XX_STANDIN_THREAD set, an open starts a thread of the library's
// own, named "standin-read", that waits until the device is closed, as a
// driver's read thread does; it is started on the caller's thread, with the
// signal mask that it has.
//
// Test-only functions (look them up with dlsym, see tests/ftd2xx/README.md):
//   void     StandinReset(void);
//   void     StandinAddDevice(const char* serial, int port);
//   int      StandinInject(const char* serial, const void* data, unsigned n);
//   unsigned StandinTakeWritten(const char* serial, void* buffer, unsigned size);
//   unsigned StandinCallLog(char* buffer, unsigned size);
//   void     StandinFail(const char* entry, unsigned status);
//   void     StandinSetWriteLimit(int bytesPerCall);
//   int      StandinOpenCount(void);
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <condition_variable>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "links/D2xx.h"

using namespace d2xx;

namespace {

struct Device {
    std::string serial;
    int port = 0;  // 0: in memory
    bool open = false;
    int sock = -1;
    std::string rx;       // bytes waiting to be read
    std::string written;  // bytes written (in-memory devices)
};

std::mutex mutex;
std::condition_variable closed;
std::map<std::string, std::unique_ptr<Device>>& Devices() {
    static std::map<std::string, std::unique_ptr<Device>> devices;
    return devices;
}
std::string callLog;
std::map<std::string, FT_STATUS> failures;
int writeLimit = -1;
int openCount = 0;

void Log(const std::string& line) { callLog += line + "\n"; }

FT_STATUS Failure(const char* entry) {
    auto it = failures.find(entry);
    return it == failures.end() ? FT_OK : it->second;
}

// Adds the devices the environment lists; existing ones keep their state.
void ReadEnvironment() {
    const char* list = std::getenv("FTD2XX_STANDIN_DEVICES");
    if (!list)
        return;
    std::string text(list);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(";,", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        if (entry.empty())
            continue;
        const size_t eq = entry.find('=');
        const std::string serial = entry.substr(0, eq);
        int port = 0;
        if (eq != std::string::npos) {
            const std::string target = entry.substr(eq + 1);
            const size_t colon = target.rfind(':');
            const std::string host = target.substr(0, colon);
            if (colon == std::string::npos || (host.compare(0, 4, "127.") != 0 && host != "localhost"))
                continue;
            port = std::atoi(target.c_str() + colon + 1);
        }
        auto& slot = Devices()[serial];
        if (!slot) {
            slot.reset(new Device);
            slot->serial = serial;
        }
        if (!slot->open)
            slot->port = port;
    }
}

Device* FromHandle(FT_HANDLE handle) {
    for (auto& entry : Devices())
        if (entry.second.get() == handle && entry.second->open)
            return entry.second.get();
    return nullptr;
}

// Moves what the bridge peer has sent into the device's receive queue.
void PullBridge(Device* d) {
    if (d->sock < 0)
        return;
    char chunk[4096];
    for (;;) {
        const ssize_t k = recv(d->sock, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k <= 0)
            break;
        d->rx.append(chunk, static_cast<size_t>(k));
    }
}

int ConnectLoopback(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The library's own thread of an open device: waits until it is closed.
void* ReadThread(void* arg) {
    Device* d = static_cast<Device*>(arg);
    pthread_setname_np(pthread_self(), "standin-read");
    std::unique_lock<std::mutex> hold(mutex);
    closed.wait(hold, [d] { return !d->open; });
    return nullptr;
}

void StartReadThread(Device* d) {
    if (!std::getenv("FTD2XX_STANDIN_THREAD"))
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ReadThread, d) == 0)
        pthread_detach(thread);
}

void CloseDevice(Device* d) {
    if (d->sock >= 0)
        close(d->sock);
    d->sock = -1;
    d->open = false;
    d->rx.clear();
    closed.notify_all();
}

FT_STATUS Simple(const char* entry, FT_HANDLE handle, const std::string& args) {
    std::lock_guard<std::mutex> hold(mutex);
    Log(std::string(entry) + args);
    if (!FromHandle(handle))
        return FT_INVALID_HANDLE;
    return Failure(entry);
}

}  // namespace

extern "C" {

FT_STATUS FT_ListDevices(void*, void*, DWORD) { return FT_OK; }
FT_STATUS FT_Open(int, FT_HANDLE*) { return FT_DEVICE_NOT_FOUND; }

FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    std::lock_guard<std::mutex> hold(mutex);
    const std::string serial = arg ? static_cast<const char*>(arg) : "";
    Log("FT_OpenEx " + serial + " " + std::to_string(flags));
    if (FT_STATUS f = Failure("FT_OpenEx"))
        return f;
    ReadEnvironment();
    auto it = Devices().find(serial);
    if (flags != FT_OPEN_BY_SERIAL_NUMBER || it == Devices().end())
        return FT_DEVICE_NOT_FOUND;
    Device* d = it->second.get();
    if (d->open)
        return FT_DEVICE_NOT_OPENED;
    if (d->port > 0) {
        d->sock = ConnectLoopback(d->port);
        if (d->sock < 0)
            return FT_DEVICE_NOT_OPENED;
    }
    d->open = true;
    StartReadThread(d);
    ++openCount;
    *handle = d;
    return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    std::lock_guard<std::mutex> hold(mutex);
    Log("FT_Close");
    Device* d = FromHandle(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    CloseDevice(d);
    return Failure("FT_Close");
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD count, DWORD* written) {
    std::lock_guard<std::mutex> hold(mutex);
    *written = 0;
    Log("FT_Write " + std::to_string(count));
    Device* d = FromHandle(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (FT_STATUS f = Failure("FT_Write"))
        return f;
    DWORD n = count;
    if (writeLimit >= 0 && n > static_cast<DWORD>(writeLimit))
        n = static_cast<DWORD>(writeLimit);
    const char* bytes = static_cast<const char*>(buffer);
    if (d->sock >= 0) {
        DWORD sent = 0;
        while (sent < n) {
            const ssize_t k = send(d->sock, bytes + sent, n - sent, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return FT_IO_ERROR;
            sent += static_cast<DWORD>(k);
        }
    } else {
        d->written.append(bytes, n);
    }
    *written = n;
    return FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD count, DWORD* read) {
    std::lock_guard<std::mutex> hold(mutex);
    *read = 0;
    Log("FT_Read " + std::to_string(count));
    Device* d = FromHandle(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (FT_STATUS f = Failure("FT_Read"))
        return f;
    PullBridge(d);
    const DWORD n = count < d->rx.size() ? count : static_cast<DWORD>(d->rx.size());
    std::memcpy(buffer, d->rx.data(), n);
    d->rx.erase(0, n);
    *read = n;
    return FT_OK;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* waiting) {
    std::lock_guard<std::mutex> hold(mutex);
    *waiting = 0;
    Device* d = FromHandle(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (FT_STATUS f = Failure("FT_GetQueueStatus"))
        return f;
    PullBridge(d);
    *waiting = static_cast<DWORD>(d->rx.size());
    return FT_OK;
}

FT_STATUS FT_ResetDevice(FT_HANDLE h) { return Simple("FT_ResetDevice", h, ""); }
FT_STATUS FT_Purge(FT_HANDLE h, ULONG mask) { return Simple("FT_Purge", h, " " + std::to_string(mask)); }
FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG r, ULONG w) {
    return Simple("FT_SetTimeouts", h, " " + std::to_string(r) + " " + std::to_string(w));
}
FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG baud) { return Simple("FT_SetBaudRate", h, " " + std::to_string(baud)); }
FT_STATUS FT_SetDivisor(FT_HANDLE h, USHORT d) { return Simple("FT_SetDivisor", h, " " + std::to_string(d)); }
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR word, UCHAR stop, UCHAR parity) {
    return Simple("FT_SetDataCharacteristics", h,
                  " " + std::to_string(word) + " " + std::to_string(stop) + " " + std::to_string(parity));
}
FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) {
    return Simple("FT_SetFlowControl", h,
                  " " + std::to_string(flow) + " " + std::to_string(xon) + " " + std::to_string(xoff));
}
FT_STATUS FT_SetDtr(FT_HANDLE h) { return Simple("FT_SetDtr", h, ""); }
FT_STATUS FT_ClrDtr(FT_HANDLE h) { return Simple("FT_ClrDtr", h, ""); }
FT_STATUS FT_SetRts(FT_HANDLE h) { return Simple("FT_SetRts", h, ""); }
FT_STATUS FT_ClrRts(FT_HANDLE h) { return Simple("FT_ClrRts", h, ""); }
FT_STATUS FT_GetModemStatus(FT_HANDLE h, ULONG* s) {
    *s = 0;
    return Simple("FT_GetModemStatus", h, "");
}
FT_STATUS FT_SetChars(FT_HANDLE h, UCHAR ev, UCHAR evOn, UCHAR er, UCHAR erOn) {
    return Simple("FT_SetChars", h,
                  " " + std::to_string(ev) + " " + std::to_string(evOn) + " " + std::to_string(er) + " " +
                      std::to_string(erOn));
}
FT_STATUS FT_SetBreakOn(FT_HANDLE h) { return Simple("FT_SetBreakOn", h, ""); }
FT_STATUS FT_SetBreakOff(FT_HANDLE h) { return Simple("FT_SetBreakOff", h, ""); }
FT_STATUS FT_GetStatus(FT_HANDLE h, DWORD* rx, DWORD* tx, DWORD* ev) {
    *rx = *tx = *ev = 0;
    return Simple("FT_GetStatus", h, "");
}
FT_STATUS FT_SetEventNotification(FT_HANDLE h, DWORD mask, void*) {
    return Simple("FT_SetEventNotification", h, " " + std::to_string(mask));
}

// Test-only functions.

void StandinReset() {
    std::lock_guard<std::mutex> hold(mutex);
    for (auto& entry : Devices())
        CloseDevice(entry.second.get());
    Devices().clear();
    callLog.clear();
    failures.clear();
    writeLimit = -1;
    openCount = 0;
}

void StandinAddDevice(const char* serial, int port) {
    std::lock_guard<std::mutex> hold(mutex);
    auto& slot = Devices()[serial];
    if (!slot) {
        slot.reset(new Device);
        slot->serial = serial;
    }
    slot->port = port;
}

int StandinInject(const char* serial, const void* data, unsigned n) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = Devices().find(serial);
    if (it == Devices().end())
        return 0;
    it->second->rx.append(static_cast<const char*>(data), n);
    return 1;
}

unsigned StandinTakeWritten(const char* serial, void* buffer, unsigned size) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = Devices().find(serial);
    if (it == Devices().end())
        return 0;
    std::string& w = it->second->written;
    const unsigned n = size < w.size() ? size : static_cast<unsigned>(w.size());
    std::memcpy(buffer, w.data(), n);
    w.erase(0, n);
    return n;
}

unsigned StandinCallLog(char* buffer, unsigned size) {
    std::lock_guard<std::mutex> hold(mutex);
    if (buffer && size > 0) {
        const size_t n = callLog.size() < size - 1 ? callLog.size() : size - 1;
        std::memcpy(buffer, callLog.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<unsigned>(callLog.size());
}

void StandinFail(const char* entry, unsigned status) {
    std::lock_guard<std::mutex> hold(mutex);
    if (status == 0)
        failures.erase(entry);
    else
        failures[entry] = status;
}

void StandinSetWriteLimit(int bytesPerCall) {
    std::lock_guard<std::mutex> hold(mutex);
    writeLimit = bytesPerCall;
}

int StandinOpenCount() {
    std::lock_guard<std::mutex> hold(mutex);
    return openCount;
}

}  // extern "C"
