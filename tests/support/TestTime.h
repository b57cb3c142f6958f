// Time sources for tests: long protocol time-outs run in milliseconds.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ptime.h"

// A virtual millisecond clock. Every Sleep(ms) moves it on by ms (at least
// 1) and sleeps a few real microseconds, so that waiting loops expire
// quickly while other threads still get to run. Installed for the lifetime
// of the object.
class ManualTime : public plat::TimeSource {
public:
    explicit ManualTime(uint32_t start = 1000, uint32_t realMicrosPerSleep = 50);
    ~ManualTime() override;
    uint32_t Tick() override { return now.load(); }
    void Sleep(uint32_t ms) override;
    void Advance(uint32_t ms) { now.fetch_add(ms); }
    void Set(uint32_t tick) { now.store(tick); }

private:
    std::atomic<uint32_t> now;
    uint32_t realMicros;
};

// Real time sped up by a factor: Tick runs factor times faster than the real
// clock and Sleep(ms) sleeps ms/factor real time. For runs against a real
// peer where replies come in real time but time-outs should be short.
class FastTime : public plat::TimeSource {
public:
    explicit FastTime(uint32_t factor = 20, uint32_t start = 0);
    ~FastTime() override;
    uint32_t Tick() override;
    void Sleep(uint32_t ms) override;

private:
    uint32_t factor;
    uint32_t base;
    uint32_t realStart;
};
