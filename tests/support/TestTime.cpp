/*
 * Test clocks installed as the platform time source for their lifetime.
 */
#include "TestTime.h"

ManualTime::ManualTime(uint32_t start, uint32_t realMicrosPerSleep) : now(start), realMicros(realMicrosPerSleep) {
    plat::SetTimeSource(this);
}

ManualTime::~ManualTime() { plat::SetTimeSource(nullptr); }

void ManualTime::Sleep(uint32_t ms) {
    // A zero sleep still advances by 1 ms so waiting loops move on.
    now.fetch_add(ms ? ms : 1);
    plat::RealSleepMicros(realMicros);
}

FastTime::FastTime(uint32_t f, uint32_t start) : factor(f ? f : 1), base(start), realStart(plat::RealTick()) {
    plat::SetTimeSource(this);
}

FastTime::~FastTime() { plat::SetTimeSource(nullptr); }

uint32_t FastTime::Tick() { return base + (plat::RealTick() - realStart) * factor; }

void FastTime::Sleep(uint32_t ms) {
    // With factor 20, Sleep(20) sleeps 1000 µs; a result of 0 becomes 50 µs.
    uint32_t us = ms * 1000 / factor;
    plat::RealSleepMicros(us ? us : 50);
}
