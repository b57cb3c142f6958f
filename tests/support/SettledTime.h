// A virtual clock for runs against a real peer (a SimScale over a real
// link). The thread that creates it (the one that runs the protocol machine)
// moves the clock on with its sleeps only while everything is settled: the
// peer has handled every byte the host wrote, the host's link has received
// every byte the peer sent, and no answer of the peer is due. So a time-out
// expires only when nothing is on its way, however slow the machine is,
// while silence, retries and delayed answers take no real time. Sleeps of
// other threads (the links' receive threads) move the clock on by their
// length and take that long in real time. When nothing moves at all for a
// while (bytes that a link drops on purpose), the clock goes on regardless.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/ptime.h"

class CRequest;
class SimScale;

class SettledTime : public plat::TimeSource {
public:
    // settled: true while time may pass; progress: a value that changes
    // whenever bytes move (for the fallback).
    SettledTime(std::function<bool()> settled, std::function<uint64_t()> progress, uint32_t start = 1000);
    // Settled on the scale and the link of the request's bound machine: the
    // scale counts the bytes of each connection (each accepted TCP
    // connection, each opening of its pty), the link those of its own life.
    SettledTime(const SimScale& scale, const CRequest& request, uint32_t start = 1000);
    // The request whose machine's link is watched from now on (null: none;
    // do so before the request goes away while links are still open).
    void Watch(const CRequest* request) { watched.store(request); }
    ~SettledTime() override;
    uint32_t Tick() override { return now.load(); }
    void Sleep(uint32_t ms) override;
    void Advance(uint32_t ms) { now.fetch_add(ms); }
    // Real ms without any movement before time goes on regardless. Keep it
    // long where nothing is dropped on purpose, so that a machine stalled by
    // load never turns a late answer into a time-out.
    void SetStillMs(uint32_t ms) { stillMs = ms; }
    // Called on the owner thread at the start of each of its sleeps (none:
    // nothing): the point of a run at which a test acts, such as an
    // interrupt that comes once the scale has taken a frame.
    void OnSleep(std::function<void()> hook) { sleepHook = std::move(hook); }

private:
    std::function<bool()> settled;
    std::function<uint64_t()> progress;
    std::thread::id owner;
    std::atomic<const CRequest*> watched{nullptr};
    std::atomic<uint32_t> now;
    uint64_t lastProgress = ~0ull;
    uint32_t lastChange = 0;
    uint32_t stillMs = 2000;
    std::function<void()> sleepHook;
};
