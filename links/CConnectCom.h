// Serial link: a scale on a COM port, directly or behind a four-channel
// multiplexer whose channel is chosen with DTR and RTS. The receive thread
// does all port input and output (it also performs the writes handed over by
// the main thread); two port operations are always at least 10 ms apart.
#pragma once
#include <cstddef>
#include <cstdint>

#include "links/CClock.h"
#include "links/CConnect.h"
#include "platform/pserial.h"

// Error recorded for a name that is no COM port.
constexpr uint32_t COM_BAD_DEVICE = 1200;
// Size of the serial link's receive buffer.
constexpr uint32_t COM_BUFFER_SIZE = 4097;
// Passes of a handed-over write in a row that may write nothing before the
// write gives up.
constexpr int COM_WRITE_STALL_PASSES = 20;

class CConnectCom : public CConnect {
public:
    CConnectCom();
    ~CConnectCom() override;

    int Matches(LinkParams& params) override;
    int Begin() override;
    void End() override;
    int OpenDevice(LinkParams& params) override;
    int ReceiveLoop(int keepGoing) override;
    int WriteDevice(const uint8_t* data, uint32_t n, uint32_t& written) override;
    // Wakes a read that waits for bytes, so that the loop sees the link closing.
    void StopIo() override;
    void CloseDevice() override;

    // Appends the port settings (" baud=... parity=... data=... stop=...")
    // to the text in the buffer; 1 when they fitted.
    static int BuildDcbText(char* text, size_t size, const LinkParams& params);
    // Switches DTR and RTS for the stored multiplexer channel; 1 on success.
    int SelectChannel();
    void WaitPacing();

    uint32_t LastError() const { return lastError; }
    int32_t BeginCount() const { return beginCount; }
    const plat::CommTimeouts& Timeouts() const { return timeouts; }

protected:
    int DoWrite() override;
    void WakeReceiver() override;

private:
    int32_t beginCount = 0;
    uint32_t lastError = 0;
    int handle = plat::INVALID_PORT;
    uint32_t bytesRead = 0;
    uint8_t buffer[COM_BUFFER_SIZE];
    plat::PortState savedState;
    plat::CommTimeouts timeouts;
    plat::ComStat comStat;
    uint32_t commErrors = 0;
    CClock pacing;
    int wake = -1;
};
