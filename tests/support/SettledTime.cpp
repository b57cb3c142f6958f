/*
 * Implements the virtual clock. Construction records the calling thread as the owner and installs
 * the object as the platform time source; the destructor removes it. Sleep then decides on each
 * call whether, and how far, the clock moves. The scale-based constructor builds its settled and
 * progress checks from the byte counts of the watched request's link and of the scale, read at
 * each owner sleep.
 */
#include "SettledTime.h"

#include "SimScale.h"
#include "links/CConnectLine.h"
#include "run/CRequest.h"

namespace {
// Least step of a settled owner sleep: a 0 or 3 ms sleep moves the clock 10 ms, while a 40 ms
// sleep moves it 40 ms.
constexpr uint32_t kPollStepMs = 10;
}

SettledTime::SettledTime(std::function<bool()> s, std::function<uint64_t()> p, uint32_t start)
    : settled(std::move(s)), progress(std::move(p)), owner(std::this_thread::get_id()), now(start) {
    // The stillness window is measured in real ticks, because the virtual clock stands still
    // exactly while it is being measured.
    lastChange = plat::RealTick();
    plat::SetTimeSource(this);
}

SettledTime::SettledTime(const SimScale& scale, const CRequest& request, uint32_t start)
    : SettledTime(nullptr, nullptr, start) {
    // The link is looked up through the watched request at each sleep, because the request's
    // machine and its link can change or vanish during the run.
    Watch(&request);
    // Only the owner thread calls these, from inside its own sleeps.
    auto linkCounts = [this](CConnect*& link, uint32_t& tx, uint32_t& rx) {
        const CRequest* request = watched.load();
        link = request && request->machine ? request->machine->Link() : nullptr;
        uint32_t a, b;
        theConnectLine.TxStats(link, a, b, tx);
        theConnectLine.RxStats(link, a, b, rx);
    };
    settled = [&scale, linkCounts]() {
        CConnect* link;
        uint32_t tx, rx, in, out;
        linkCounts(link, tx, rx);
        scale.Counts(in, out);
        // The scale has read every byte the link sent (in == tx), the link has received every byte
        // the scale wrote (out == rx), and no queued answer has reached its due tick.
        return in == tx && out == rx && !scale.AnswerDue();
    };
    progress = [&scale, linkCounts]() {
        CConnect* link;
        uint32_t tx, rx, in, out;
        linkCounts(link, tx, rx);
        scale.Counts(in, out);
        // The link total fills the upper 32 bits, the scale's in count is shifted by 16, and out
        // sits in the low bits, so one byte moving either way changes the value.
        return (static_cast<uint64_t>(tx + rx) << 32) ^ (static_cast<uint64_t>(in) << 16) ^ out;
    };
}

SettledTime::~SettledTime() { plat::SetTimeSource(nullptr); }

void SettledTime::Sleep(uint32_t ms) {
    // Sleeps of other threads never consult settled: they run at real pace.
    if (std::this_thread::get_id() != owner) {
        // A link's own thread: its sleeps pass at the speed of real time.
        now.fetch_add(ms);
        if (ms)
            plat::RealSleep(ms);
        else
            plat::RealSleepMicros(50);
        return;
    }
    // The hook runs before the settled check, so whatever a test does in it already counts for
    // this sleep.
    if (sleepHook)
        sleepHook();
    // With no settled function, every owner sleep counts as settled.
    if (!settled || settled()) {
        // A poll moves the clock by a step well below every time-out.
        now.fetch_add(ms > kPollStepMs ? ms : kPollStepMs);
        plat::RealSleepMicros(20);
        return;
    }
    // While bytes keep moving, lastChange follows them and the clock stands still. Once the
    // progress value has been unchanged for stillMs real ms (2000 by default), each sleep moves
    // the clock as if settled. For example, a frame that a link drops leaves tx ahead of in, and
    // about 2 s later the host's time-out can expire.
    uint32_t real = plat::RealTick();
    uint64_t p = progress ? progress() : 0;
    if (p != lastProgress) {
        lastProgress = p;
        lastChange = real;
    } else if (real - lastChange >= stillMs) {
        now.fetch_add(ms > kPollStepMs ? ms : kPollStepMs);
    }
    // A short real pause lets the link and scale threads move bytes before the next check.
    plat::RealSleepMicros(100);
}
