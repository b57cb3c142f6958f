// Millisecond tick count and sleeping, replaceable so that tests can run
// long time-outs without waiting for them.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Monotonic milliseconds, cut to 32 bits (wraps after about 49.7 days).
uint32_t GetTickCount();
// Sleeps for at least the given milliseconds; 0 gives the processor away
// once (a yield) and returns.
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

// True while a time source is installed.
bool TimeInjected();

// Waits on cv, whose mutex lk holds, until ready() holds or ms pass; returns
// ready(). An installed time source cannot be waited on in real time: then
// it returns ready() at once, and the caller's loop moves that time on with
// its own sleeps, as a polling loop does.
template <class Ready>
bool WaitWithin(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, uint32_t ms, Ready ready) {
    if (TimeInjected())
        return ready();
    return cv.wait_for(lk, std::chrono::milliseconds(ms), ready);
}

}  // namespace plat
