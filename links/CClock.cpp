/*
 * Times one interval at a time: Start records the tick and the length, Expired and Remaining
 * measure the ticks spent since then against it, and only Expired stops the clock once it has run
 * out.
 */
#include "links/CClock.h"

#include "platform/ptime.h"

void CClock::Clear() {
    startTick = 0;
    duration = 0;
    elapsed = 0;
    running = 0;
}

void CClock::Start(uint32_t ms) {
    duration = ms;
    startTick = GetTickCount();
    running = 1;
}

int CClock::Expired() {
    if (!running)
        return -1;
    elapsed = GetTickCount() - startTick;  // unsigned: right across the wrap
    if (elapsed < duration)
        return 0;
    running = 0;
    return 1;
}

void CClock::Stop() {
    duration = 0;
    running = 0;
}

uint32_t CClock::Remaining() const {
    if (!running)
        return 0;
    // The unsigned difference holds across the wrap: started at 0xFFFFFFF0 and now 0x10 gives 32
    // spent.
    const uint32_t spent = GetTickCount() - startTick;
    return spent < duration ? duration - spent : 0;
}
