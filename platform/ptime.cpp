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
    // A zero sleep still gives the core away for a moment, so that a polling
    // loop never spins.
    if (ms == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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
