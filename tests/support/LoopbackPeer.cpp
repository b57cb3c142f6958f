/*
 * One worker thread, started by the constructor, does all polling: at most every 10 ms it checks
 * the listening socket and the current connection, accepts, reads and hands chunks to the handler.
 * All shared fields are guarded by mutex, and each change a test may wait for is signalled on
 * changed, which the Wait methods and the drop and stop requests wait on. Closing the listener or
 * the connection is asked for through stopListen and dropRequest and carried out on the worker, so
 * a descriptor is never closed while the worker polls it.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

LoopbackPeer::LoopbackPeer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw std::runtime_error("socket failed");
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Started last, once listener and port are set.
    worker = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer() {
    // stop is atomic and read without the lock by the worker, which notices it within one 10 ms
    // poll or wait; only after the join are the descriptors closed here.
    stop = true;
    worker.join();
    std::lock_guard<std::mutex> hold(mutex);
    if (conn >= 0)
        close(conn);
    if (listener >= 0)
        close(listener);
}

void LoopbackPeer::SetHandler(Handler h) {
    std::lock_guard<std::mutex> hold(mutex);
    handler = std::move(h);
}

void LoopbackPeer::Run() {
    uint8_t chunk[4096];
    while (!stop) {
        pollfd fds[2];
        int n = 0;
        int lfd, cfd;
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (stopListen && listener >= 0) {
                close(listener);
                listener = -1;
                changed.notify_all();
            }
            // The connection is closed here, where it is polled and read,
            // so that its descriptor is never closed under a receive.
            if (dropRequest != DROP_NONE) {
                if (conn >= 0)
                    Drop(conn, dropRequest == DROP_RESET);
                conn = -1;
                dropRequest = DROP_NONE;
                changed.notify_all();
            }
            lfd = listener;
            cfd = conn;
        }
        if (lfd >= 0)
            fds[n++] = {lfd, POLLIN, 0};
        if (cfd >= 0)
            fds[n++] = {cfd, POLLIN, 0};
        if (n == 0) {
            // Nothing to poll: wait for a request instead of spinning.
            std::unique_lock<std::mutex> hold(mutex);
            changed.wait_for(hold, std::chrono::milliseconds(10));
            continue;
        }
        // A timeout or a failed poll just starts the next round, where stop and pending requests
        // are checked again.
        if (poll(fds, n, 10) <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            // Hang-up and error count too, so that a closed connection reaches recv and is cleared
            // there.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (fds[i].fd == lfd) {
                const int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    std::lock_guard<std::mutex> hold(mutex);
                    if (conn >= 0)
                        close(conn);
                    conn = c;
                    // Counted and signalled before a reset on accept, so WaitAccepted also sees
                    // connections that are dropped at once.
                    ++accepted;
                    changed.notify_all();
                    if (resetOnAccept) {
                        Drop(conn, true);
                        conn = -1;
                    }
                }
            } else {
                const ssize_t k = recv(cfd, chunk, sizeof chunk, 0);
                if (k <= 0) {
                    std::lock_guard<std::mutex> hold(mutex);
                    // Clears conn only if it is still the descriptor that was read, leaving a
                    // connection accepted meanwhile in place.
                    if (conn == cfd) {
                        close(conn);
                        conn = -1;
                        changed.notify_all();
                    }
                    continue;
                }
                std::string bytes(reinterpret_cast<char*>(chunk), static_cast<size_t>(k));
                Handler h;
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    received += bytes;
                    // The handler is copied under the lock and called outside it, so it can call
                    // Send, which takes the same non-recursive mutex.
                    h = handler;
                    changed.notify_all();
                }
                if (h)
                    h(*this, bytes);
            }
        }
    }
}

int LoopbackPeer::Accepted() {
    std::lock_guard<std::mutex> hold(mutex);
    return accepted;
}

bool LoopbackPeer::WaitAccepted(int count, int limitMs) {
    std::unique_lock<std::mutex> hold(mutex);
    // accepted counts every connection since construction, so count is a total, not an increase.
    return changed.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return accepted >= count; });
}

bool LoopbackPeer::WaitReceived(size_t n, int limitMs) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return received.size() >= n; });
}

bool LoopbackPeer::WaitDisconnected(int limitMs) {
    std::unique_lock<std::mutex> hold(mutex);
    // True at once while no connection exists, including before the first accept.
    return changed.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return conn < 0; });
}

std::string LoopbackPeer::Received() {
    std::lock_guard<std::mutex> hold(mutex);
    return received;
}

void LoopbackPeer::ClearReceived() {
    std::lock_guard<std::mutex> hold(mutex);
    received.clear();
}

bool LoopbackPeer::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mutex);
    if (conn < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a vanished client return an error instead of raising
        // SIGPIPE; the mutex stays held for the whole send.
        const ssize_t k = send(conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

void LoopbackPeer::Drop(int fd, bool reset) {
    if (reset) {
        linger lg;
        lg.l_onoff = 1;
        lg.l_linger = 0;
        // A zero linger time makes close discard unsent data and send a reset instead of an
        // orderly shutdown.
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    close(fd);
}

void LoopbackPeer::DropConnection(bool reset) {
    std::unique_lock<std::mutex> hold(mutex);
    if (conn < 0)
        return;
    dropRequest = reset ? DROP_RESET : DROP_CLOSE;
    // Waits up to 20 s for the worker to carry out the request and set it back to DROP_NONE.
    changed.wait_for(hold, std::chrono::seconds(20), [&] { return dropRequest == DROP_NONE; });
}

void LoopbackPeer::SetResetOnAccept(bool on) {
    std::lock_guard<std::mutex> hold(mutex);
    resetOnAccept = on;
}

void LoopbackPeer::ResetConnection() { DropConnection(true); }

void LoopbackPeer::CloseConnection() { DropConnection(false); }

void LoopbackPeer::StopListening() {
    std::unique_lock<std::mutex> hold(mutex);
    stopListen = true;
    // Once the worker has closed the listener, connects to the port find nobody listening and are
    // refused.
    changed.wait_for(hold, std::chrono::seconds(20), [&] { return listener < 0; });
}
