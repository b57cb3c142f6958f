// TCP link: a client connection to a scale's IPv4 address and port. Writes
// go out on the caller's thread; the receive thread collects bytes until a
// whole frame is held and delivers it to the ring in one piece.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "links/CConnect.h"

// Size of the TCP link's frame collection buffer.
constexpr int32_t TCP_BUFFER_SIZE = 4097;

class CConnectTcp : public CConnect {
public:
    CConnectTcp();
    ~CConnectTcp() override;

    int Matches(LinkParams& params) override;
    int Begin() override;
    void End() override;
    int OpenDevice(LinkParams& params) override;
    int ReceiveLoop(int keepGoing) override;
    int WriteDevice(const uint8_t* data, uint32_t n, uint32_t& written) override;
    void StopIo() override;
    void CloseDevice() override;

    // Connects to the stored address and port: two attempts.
    int Connect();

    // The last socket error recorded by socket, connect or shutdown.
    int32_t LastError() const { return lastError.load(); }
    // The error of the last failed send on the calling thread's side.
    int32_t SendError() const { return sendError; }
    // 1 when the last failed send found the connection reset by the peer.
    int SendWasReset() const;
    int32_t BeginCount() const { return beginCount.load(); }

    // Frame search over the held bytes: 1 when a whole frame is held, with
    // start at its first byte (STX, ACK, NAK or EOT). A frame is whole when
    // two check bytes follow its ETX; a check byte that happens to be 0x03 is
    // not taken for the ETX.
    static int FindFrame(const uint8_t* held, int32_t count, int32_t& start);
    // Makes room in a full collection buffer: keeps the bytes from the last
    // start byte after the first position, or none; returns the count kept.
    static int32_t DiscardStale(uint8_t* held, int32_t count);

private:
    std::atomic<int32_t> beginCount{0};
    int sock = -1;  // guarded by sockLock
    std::atomic<int32_t> lastError{0};
    uint8_t buffer[TCP_BUFFER_SIZE];
    int32_t received = 0;
    int32_t sendError = 0;

    // Hand-over of the socket between the main thread (connect, shut down,
    // close) and the receive thread: the receive thread takes the socket only
    // while input is not stopped, and the socket is closed only once the
    // receive thread has left its receive. sockGeneration counts the
    // changes of the socket (connected, input stopped); sockChanged is
    // signalled with each change and when the receive thread leaves its
    // receive.
    std::mutex sockLock;
    std::condition_variable sockChanged;
    int32_t ioStopped = 1;
    int32_t inRecv = 0;
    uint32_t sockGeneration = 0;

    // On the receive thread: waits until the socket changes from the
    // generation seen, or the link is closing.
    void WaitSocketChange(uint32_t seen);
};
