// USB link: a scale on an FTDI USB serial adapter, driven through the D2XX
// driver library, which every USB link loads for itself. The device is chosen
// by its serial number (the link name). The receive thread polls the
// device's receive queue, reads it, and performs the writes handed over by
// the main thread.
#pragma once
#include <cstdint>

#include "links/CConnect.h"
#include "links/D2xx.h"

constexpr uint32_t USB_BUFFER_SIZE = 4097;
// Passes of a handed-over write in a row that may write nothing before the
// write gives up.
constexpr int USB_WRITE_STALL_PASSES = 20;
// The message shown when the driver library cannot be used (code page 1252).
extern const char* const kUsbDriverMessage;
extern const char* const kUsbDriverTitle;

class CConnectUsb : public CConnect {
public:
    CConnectUsb();
    ~CConnectUsb() override;

    int Matches(LinkParams& params) override;
    int Begin() override;
    void End() override;
    int OpenDevice(LinkParams& params) override;
    int ReceiveLoop(int keepGoing) override;
    int WriteDevice(const uint8_t* data, uint32_t n, uint32_t& written) override;
    void StopIo() override {}
    void CloseDevice() override;

    int LoadDriver();
    int BindEntries();
    void UnloadDriver();
    bool DriverLoaded() const { return library != nullptr; }

    uint8_t ResetDevice();
    uint8_t SetBaudRate(const LinkParams& params);
    uint8_t SetDataCharacteristics(const LinkParams& params);
    uint8_t SetFlowNone();
    uint8_t ClearChars();

    uint8_t Status() const { return status; }
    int32_t BeginCount() const { return beginCount; }

protected:
    int DoWrite() override;

private:
    uint8_t CallOpenEx(const char* serial);
    uint8_t CallClose();
    uint8_t CallWrite(const uint8_t* data, d2xx::DWORD n, d2xx::DWORD& count);
    uint8_t CallRead(d2xx::DWORD n);
    uint8_t CallResetDevice();
    uint8_t CallSetTimeouts(d2xx::ULONG readMs, d2xx::ULONG writeMs);
    uint8_t CallGetQueueStatus(d2xx::DWORD& waiting);
    uint8_t CallSetBaudRate(d2xx::ULONG baud);
    uint8_t CallSetDataCharacteristics(uint8_t wordLength, uint8_t stopBits, uint8_t parity);
    uint8_t CallSetFlowControl(uint16_t flow, uint8_t xon, uint8_t xoff);
    uint8_t CallSetChars(uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar, uint8_t errorEnable);
    uint8_t CallSetEventNotification(d2xx::DWORD mask, void* parameter);
    bool HandleOpen() const;

    int32_t beginCount = 0;
    uint8_t status = 0;
    d2xx::FT_HANDLE handle;
    uint8_t buffer[USB_BUFFER_SIZE];
    d2xx::DWORD bytesRead = 0;
    void* entries[d2xx::ENTRY_COUNT];
    void* library = nullptr;
};
