// Millisecond interval timer on the system tick count.
#pragma once
#include <cstdint>

class CClock {
public:
    CClock() { Clear(); }
    virtual ~CClock() {}
    virtual void Hook() {}

    void Clear();
    void Start(uint32_t ms);
    // -1 when not running; 0 while the interval runs; 1 once it has run out
    // (the clock then stops).
    int Expired();
    void Stop();
    // Milliseconds left of a running interval; 0 when it has run out or the
    // clock is not running. Changes nothing.
    uint32_t Remaining() const;

    uint32_t Elapsed() const { return elapsed; }
    uint32_t Duration() const { return duration; }
    bool Running() const { return running != 0; }

private:
    uint32_t startTick = 0;
    uint32_t duration = 0;
    uint32_t elapsed = 0;
    int32_t running = 0;
};
