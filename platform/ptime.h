// Millisecond tick count and sleeping, replaceable so that tests can run
// long time-outs without waiting for them.
#pragma once
#include <cstdint>

// Monotonic milliseconds, cut to 32 bits (wraps after about 49.7 days).
uint32_t GetTickCount();
// Sleeps for at least the given milliseconds; 0 gives the processor away briefly.
void Sleep(uint32_t ms);

namespace plat {

class TimeSource {
public:
    virtual ~TimeSource() {}
    virtual uint32_t Tick() = 0;
    virtual void Sleep(uint32_t ms) = 0;
};

// Installs a time source for GetTickCount and Sleep; null restores the real clock.
// The source must outlive every thread that may still call either function.
void SetTimeSource(TimeSource* source);

// The real clock, whatever source is installed.
uint32_t RealTick();
void RealSleep(uint32_t ms);
void RealSleepMicros(uint32_t us);

}  // namespace plat
