// A TCP peer on the loopback for link tests and simulated scales: listens on
// 127.0.0.1 at a free port, accepts connections one after the other (a new
// one replaces the current one) and records what it receives. An optional
// handler sees every received chunk on the peer's own thread and may answer.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LoopbackPeer {
public:
    using Handler = std::function<void(LoopbackPeer& peer, const std::string& chunk)>;

    LoopbackPeer();
    ~LoopbackPeer();

    uint16_t Port() const { return port; }
    // Installed before the link connects; called on the peer thread.
    void SetHandler(Handler h);

    // Number of connections accepted so far.
    int Accepted();
    // Waits (real time, generous limit) until at least count connections were
    // accepted; false on the limit.
    bool WaitAccepted(int count, int limitMs = 20000);
    // Waits until at least n bytes were received in all; false on the limit.
    bool WaitReceived(size_t n, int limitMs = 20000);
    // Everything received so far, over every connection.
    std::string Received();
    void ClearReceived();

    // Waits until the current connection has ended (the link closed it).
    bool WaitDisconnected(int limitMs = 20000);
    // Sends to the current connection; false when there is none or it fails.
    bool Send(const std::string& bytes);
    // Ends the current connection with a reset (RST) or an orderly close.
    void ResetConnection();
    void CloseConnection();
    // Resets every connection as soon as it is accepted (a scale that keeps
    // dropping its clients).
    void SetResetOnAccept(bool on);
    // Stops accepting: later connects are refused.
    void StopListening();

private:
    void Run();
    // Asks the peer's thread to end the current connection and waits until
    // it has.
    void DropConnection(bool reset);
    // Closes a connection, with a reset when asked.
    static void Drop(int fd, bool reset);

    int listener = -1;
    uint16_t port = 0;
    int conn = -1;
    int accepted = 0;
    std::string received;
    Handler handler;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop{false};
    bool stopListen = false;
    bool resetOnAccept = false;
    enum { DROP_NONE, DROP_CLOSE, DROP_RESET };
    int dropRequest = DROP_NONE;
    std::thread worker;
};
