#include "platform/ptime.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {
namespace {
std::atomic<TimeSource*> g_source{nullptr};
}

void SetTimeSource(TimeSource* source) { g_source.store(source); }

uint32_t RealTick() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealSleep(uint32_t ms) {
    // A zero sleep gives the core away once; every loop that waits for
    // something blocks on it or sleeps for a time instead.
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TimeInjected() { return g_source.load() != nullptr; }

void RealSleepMicros(uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

}  // namespace plat

uint32_t GetTickCount() {
    plat::TimeSource* s = plat::g_source.load();
    return s ? s->Tick() : plat::RealTick();
}

void Sleep(uint32_t ms) {
    plat::TimeSource* s = plat::g_source.load();
    if (s)
        s->Sleep(ms);
    else
        plat::RealSleep(ms);
}
