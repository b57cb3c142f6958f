// The link base and its list: opening rules, use counts, the ring, the
// statistics and the receive thread's life, on a small in-memory link kind.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "OwnedSignals.h"
#include "LinkTestUtil.h"
#include "TestTime.h"
#include "links/CConnect.h"
#include "links/CConnectLine.h"
#include "links/CConnectList.h"
#include "platform/pinterrupt.h"
#include "platform/ptime.h"

namespace {

// A device that accepts every write and delivers what the test queues for it.
class MemoryLink : public CConnect {
public:
    MemoryLink() : CConnect(LINK_COM) {}
    ~MemoryLink() override {
        useCount = 0;
        Close();
    }
    int Begin() override {
        ++begins;
        return threadBeginFails && begins > 1 ? 0 : 1;
    }
    void End() override { ++ends; }
    int OpenDevice(LinkParams&) override {
        ++opens;
        return Begin() && openSucceeds;
    }
    int ReceiveLoop(int) override {
        if (loopEndsAtOnce)
            return 0;
        while (IsOpen()) {
            std::string chunk;
            {
                std::lock_guard<std::mutex> hold(feedLock);
                chunk.swap(feed);
            }
            if (!chunk.empty())
                PushRx(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<uint32_t>(chunk.size()));
            // In real time: an injected clock moves only with the test's own
            // waits.
            plat::RealSleep(1);
        }
        return 1;
    }
    int WriteDevice(const uint8_t*, uint32_t n, uint32_t& written) override {
        written = n > writeLimit ? writeLimit : n;
        return written == n;
    }
    void StopIo() override {}
    void CloseDevice() override { ++closes; }
    void Feed(const std::string& bytes) {
        std::lock_guard<std::mutex> hold(feedLock);
        feed += bytes;
    }
    const char* StoredName() const { return nameBuffer; }

    std::atomic<int> begins{0};
    int ends = 0, opens = 0, closes = 0;
    bool openSucceeds = true;
    bool threadBeginFails = false;
    bool loopEndsAtOnce = false;
    uint32_t writeLimit = 0xFFFFFFFF;

private:
    std::mutex feedLock;
    std::string feed;
};


// Whether the thread sleeps (blocked in a wait): its state in /proc.
bool Sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// Waits (real time, generous limit) until the ring holds n bytes.
bool WaitHeld(CConnect& link, int32_t n, uint32_t limitMs = 30000) {
    const uint32_t start = plat::RealTick();
    while (link.Held() < n && plat::RealTick() - start < limitMs)
        plat::RealSleep(1);
    return link.Held() >= n;
}

// Reads until n bytes came or the real-time limit ran out.
std::string ReadAll(CConnect& link, size_t n, uint32_t limitMs = 30000) {
    std::string got;
    uint8_t buf[4096];
    uint32_t count;
    const uint32_t start = plat::RealTick();
    while (got.size() < n && plat::RealTick() - start < limitMs) {
        if (link.Read(buf, sizeof buf, count))
            got.append(reinterpret_cast<char*>(buf), count);
        else
            link.WaitRx(100);
    }
    return got;
}

}  // namespace

TEST(ConnectList, AddRemoveAndCursor) {
    CConnectList list, other;
    MemoryLink* a = new MemoryLink;
    MemoryLink* b = new MemoryLink;
    MemoryLink* c = new MemoryLink;
    EXPECT_EQ(0, list.Add(nullptr));
    EXPECT_EQ(1, list.Add(a));
    EXPECT_EQ(1, list.Add(a));  // already there: no change
    EXPECT_EQ(1, list.Add(b));
    EXPECT_EQ(1, list.Add(c));
    EXPECT_EQ(3, list.Count());
    EXPECT_EQ(0, other.Add(b));  // belongs to another list
    EXPECT_EQ(0, other.Remove(b));
    EXPECT_EQ(a, list.First());
    EXPECT_EQ(b, list.Next());
    EXPECT_EQ(1, list.Remove(b));  // the cursor moves to the successor
    EXPECT_EQ(c, list.Cursor());
    EXPECT_EQ(nullptr, b->owner);
    EXPECT_EQ(c, a->next);
    EXPECT_EQ(a, c->prev);
    EXPECT_EQ(0, list.Remove(b));
    EXPECT_EQ(1, list.Remove(a));
    EXPECT_EQ(1, list.Remove(c));
    EXPECT_EQ(nullptr, list.Cursor());
    EXPECT_EQ(nullptr, list.Head());
    EXPECT_EQ(nullptr, list.Tail());
    list.Add(a);
    list.Add(c);
    delete b;
    list.DeleteAll();  // deletes a and c
    EXPECT_EQ(0, list.Count());
}

TEST(ConnectBase, NameLengthAndMissingListOrName) {
    CConnectList list;
    MemoryLink link;
    std::string longName(513, '1');
    LinkParams p = ComLinkParams(&longName[0]);
    EXPECT_EQ(0, link.Open(&list, p));
    EXPECT_EQ(0, link.opens);
    longName.resize(512);
    p.name = &longName[0];
    EXPECT_EQ(1, link.Open(&list, p));
    EXPECT_EQ(1, link.opens);
    EXPECT_EQ(512u, std::strlen(link.StoredName()));
    EXPECT_EQ(1, link.Close());

    char empty[] = "";
    MemoryLink fresh;
    p = ComLinkParams(empty);
    EXPECT_EQ(0, fresh.Open(&list, p));
    char name[] = "COM1";
    p = ComLinkParams(name);
    EXPECT_EQ(0, fresh.Open(nullptr, p));
    EXPECT_EQ(0, fresh.opens);
    EXPECT_EQ(0, fresh.Params().baud);
}

TEST(ConnectBase, FailedOpenResetsSettings) {
    CConnectList list;
    MemoryLink link;
    link.openSucceeds = false;
    char name[] = "COM2";
    LinkParams p = ComLinkParams(name, 3);
    EXPECT_EQ(0, link.Open(&list, p));
    EXPECT_EQ(0u, link.UseCount());
    EXPECT_STREQ("", link.Params().name);
    EXPECT_EQ(0, link.Params().channel);
    EXPECT_EQ(0, link.Params().baud);
    EXPECT_EQ(PARITY_UNSET, link.Params().parity);
    EXPECT_EQ(255, link.Params().dataBits);
    EXPECT_EQ(-1, link.Params().stopBits);
    EXPECT_EQ(0, list.Count());
}

TEST(ConnectBase, ThreadThatCannotBeginLeavesTheLinkClosed) {
    CConnectList list;
    MemoryLink link;
    link.threadBeginFails = true;
    char name[] = "COM2";
    LinkParams p = ComLinkParams(name);
    EXPECT_EQ(0, link.Open(&list, p));
    EXPECT_EQ(0, link.IsOpen());
    EXPECT_EQ(0, link.IsRunning());
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(1, link.closes);
    EXPECT_EQ(0, link.Params().baud);
}

// A receive loop that returns at once leaves the link without a receiver:
// Open must not wait for a running thread for ever. When it finds the loop
// ended it fails, the link closed and its settings reset; when it sees the
// thread running for its moment (the loop ending just after), it succeeds
// and the link closes as any other. Which of the two happens depends on the
// threads' timing, so several opens are tried and each must return and
// leave the link in the state its result tells.
TEST(ConnectBase, ReceiveLoopThatEndsAtOnceLetsOpenReturn) {
    struct Attempt {
        CConnectList list;
        MemoryLink link;
        std::mutex lock;
        std::condition_variable returned;
        bool done = false;
        int result = -1;
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        // Shared with the thread that opens: should Open never return, that
        // thread is left behind with the link and the test fails instead of
        // hanging.
        auto a = std::make_shared<Attempt>();
        a->link.loopEndsAtOnce = true;
        std::thread opener([a] {
            char name[] = "COM1";
            LinkParams p = ComLinkParams(name);
            const int r = a->link.Open(&a->list, p);
            std::lock_guard<std::mutex> hold(a->lock);
            a->result = r;
            a->done = true;
            a->returned.notify_all();
        });
        bool done;
        {
            std::unique_lock<std::mutex> hold(a->lock);
            done = a->returned.wait_for(hold, std::chrono::seconds(30), [&] { return a->done; });
        }
        if (!done) {
            opener.detach();
            FAIL() << "Open did not return";
        }
        opener.join();
        if (a->result == 1) {
            EXPECT_EQ(1, a->link.IsOpen());
            EXPECT_EQ(1u, a->link.UseCount());
            EXPECT_EQ(1, a->list.Count());
            EXPECT_EQ(1, a->link.Close());
        } else {
            EXPECT_EQ(0, a->result);
            EXPECT_EQ(0u, a->link.UseCount());
            EXPECT_EQ(0, a->link.Params().baud);
        }
        EXPECT_EQ(0, a->link.IsOpen());
        EXPECT_EQ(0, a->link.IsRunning());
        EXPECT_EQ(0, a->list.Count());
        EXPECT_EQ(1, a->link.closes);
        EXPECT_EQ(a->link.begins.load(), a->link.ends);
    }
}

TEST(ConnectBase, UseCountAndClose) {
    CConnectList list;
    MemoryLink never;
    EXPECT_EQ(1, never.Close());
    EXPECT_EQ(0u, never.UseCount());
    EXPECT_EQ(0, never.AddRef());

    MemoryLink link;
    char name[] = "COM1";
    LinkParams p = ComLinkParams(name);
    ASSERT_EQ(1, link.Open(&list, p));
    EXPECT_EQ(0x3Fu, p.matchFlags);
    EXPECT_EQ(1, link.IsRunning());
    EXPECT_EQ(&list, link.owner);
    EXPECT_EQ(1, link.AddRef());
    EXPECT_EQ(0, link.Close());
    EXPECT_EQ(1, link.IsOpen());
    EXPECT_EQ(1, link.Close());
    EXPECT_EQ(0, link.IsOpen());
    EXPECT_EQ(0, link.IsRunning());
    EXPECT_EQ(nullptr, link.owner);
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(1, link.closes);
    // OpenDevice's begin and the thread's begin are both undone.
    EXPECT_EQ(link.begins.load(), link.ends);
}

TEST(ConnectBase, MatchesOnNameWithoutCaseAndOnChannel) {
    CConnectList list;
    MemoryLink link;
    char name[] = "COM1";
    LinkParams p = ComLinkParams(name, 3);
    ASSERT_EQ(1, link.Open(&list, p));
    char lower[] = "com1";
    LinkParams asked = ComLinkParams(lower, 0);
    asked.baud = 9600;
    EXPECT_EQ(1, link.Matches(asked));
    EXPECT_EQ(static_cast<uint32_t>(MATCH_NAME | MATCH_CHANNEL | MATCH_PARITY | MATCH_DATA | MATCH_STOP),
              asked.matchFlags);
    asked.channel = 2;
    EXPECT_EQ(0, link.Matches(asked));
    EXPECT_EQ(static_cast<uint32_t>(MATCH_NAME | MATCH_PARITY | MATCH_DATA | MATCH_STOP), asked.matchFlags);
    char other[] = "COM2";
    asked = ComLinkParams(other, 3);
    EXPECT_EQ(0, link.Matches(asked));
    link.Close();

    MemoryLink direct;
    p = ComLinkParams(name, 0);
    ASSERT_EQ(1, direct.Open(&list, p));
    asked = ComLinkParams(name, 3);
    EXPECT_EQ(0, direct.Matches(asked));
    direct.Close();
}

TEST(ConnectBase, ReadTakesWhatIsHeld) {
    CConnectList list;
    MemoryLink link;
    char name[] = "COM1";
    LinkParams p = ComLinkParams(name);
    ASSERT_EQ(1, link.Open(&list, p));
    uint8_t buf[8];
    uint32_t count = 99;
    EXPECT_EQ(0, link.Read(buf, 5, count));
    EXPECT_EQ(0u, count);
    link.Feed("abc");
    ASSERT_TRUE(WaitHeld(link, 3));
    EXPECT_EQ(1, link.Read(buf, 5, count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
    EXPECT_EQ(0, link.Read(nullptr, 5, count));
    link.Feed("xyz");
    ASSERT_TRUE(WaitHeld(link, 3));
    EXPECT_EQ(1, link.FlushRx());
    EXPECT_EQ(0, link.Held());
    uint32_t largest, smallest, total;
    link.GetRxStats(largest, smallest, total);
    EXPECT_EQ(3u, largest);
    EXPECT_EQ(6u, total);
    link.Close();
}

namespace {

// An open link; time is the clock installed for the test (none: real time).
struct OpenLink : ::testing::Test {
    std::unique_ptr<ManualTime> time;  // outlives the link's thread
    CConnectList list;
    MemoryLink link;
    void SetUp() override {
        char name[] = "COM1";
        LinkParams p = ComLinkParams(name);
        ASSERT_EQ(1, link.Open(&list, p));
    }
};

}  // namespace

// The waiting states of the machines block here instead of polling: the
// wait ends as soon as bytes come (its limit lies far beyond the test's
// time-out), at once when bytes are held, and empty when its time runs out.
TEST_F(OpenLink, WaitForBytesEndsWhenTheyCome) {
    EXPECT_EQ(0, link.WaitRx(5));
    std::thread feeder([this] {
        plat::RealSleep(20);
        link.Feed("q");
    });
    EXPECT_EQ(1, link.WaitRx(3600000));
    feeder.join();
    EXPECT_EQ(1, link.WaitRx(3600000));
    EXPECT_EQ(1, link.Held());
}

// Under an injected clock a wait cannot block in real time: it returns at
// once, and the caller's polling moves that clock on.
TEST_F(OpenLink, WaitForBytesUnderAnInjectedClockReturnsAtOnce) {
    time.reset(new ManualTime);
    EXPECT_EQ(0, link.WaitRx(3600000));
    link.Feed("q");
    while (link.WaitRx(3600000) == 0)
        Sleep(0);
    EXPECT_EQ(1, link.Held());
}

// An interrupt ends a wait at once, with nothing read (its limit lies far
// beyond the test's time-out); work that must be done whole waits as before.
TEST_F(OpenLink, WaitForBytesEndsOnAnInterrupt) {
    InterruptedInProcess inProcess;
    plat::InterruptScope interrupts;
    const pid_t waiterTid = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread signaller([waiterTid] {
        // Once the waiter sleeps (in its wait, or before it), the signal.
        const uint32_t start = plat::RealTick();
        while (!Sleeping(waiterTid) && plat::RealTick() - start < 30000)
            plat::RealSleep(1);
        kill(getpid(), SIGINT);
    });
    EXPECT_EQ(0, link.WaitRx(3600000));
    signaller.join();
    EXPECT_EQ(SIGINT, plat::InterruptPending());
    plat::InterruptShield whole;
    EXPECT_EQ(0, link.WaitRx(5));
    link.Feed("q");
    EXPECT_EQ(1, link.WaitRx(3600000));
}

// An answer owed on a link (its wait was cut short) is waited out by the
// flush before the next send, and thrown away: once bytes came and the line
// then stayed quiet for the quiet time, or once the wait is over when none
// come. A link that owes nothing is flushed at once. Bytes that come after
// the flush are kept for the next answer. The clock is injected: the
// flush's polling moves it on.
TEST_F(OpenLink, FlushWaitsOutAnOwedAnswer) {
    time.reset(new ManualTime);
    CConnectLine line;
    constexpr uint32_t kWaitMs = 300, kQuietMs = 100;
    const struct {
        const char* name;
        bool owed;
        const char* held;  // received before the flush
        uint32_t atLeastMs, belowMs;
    } cases[] = {
        {"nothing owed", false, "stale", 0, 1},
        {"the owed answer never comes", true, "", kWaitMs, kWaitMs + kQuietMs},
        {"the owed answer has come", true, "\x06" "0*\x03", kQuietMs, kWaitMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t held = static_cast<int32_t>(std::strlen(c.held));
        link.Feed(c.held);
        ASSERT_TRUE(WaitHeld(link, held));
        if (c.owed)
            link.OweAnswer(kWaitMs, kQuietMs);
        const uint32_t start = GetTickCount();
        EXPECT_EQ(1, line.Flush(&link));
        const uint32_t spent = GetTickCount() - start;
        EXPECT_GE(spent, c.atLeastMs);
        EXPECT_LT(spent, c.belowMs);
        EXPECT_EQ(0, link.Held());
        uint32_t until, quiet;
        EXPECT_EQ(0, link.TakeOwed(until, quiet));  // waited out
        link.Feed("next");
        EXPECT_TRUE(WaitHeld(link, 4));
        link.FlushRx();
    }
}

// An owed answer with an end (what tells that it has come whole) is over at
// its last byte: the flush does not wait for the line to stay quiet after
// it, and throws away what came after it. Bytes that are not a whole answer
// keep the wait going until the line has stayed quiet; so does a second
// answer owed before the first was taken, as neither end tells when both
// have come. The clock is injected: the flush's polling moves it on.
TEST_F(OpenLink, FlushEndsAnOwedAnswerOnceItHasComeWhole) {
    time.reset(new ManualTime);
    CConnectLine line;
    constexpr uint32_t kWaitMs = 300, kQuietMs = 100;
    // An answer is whole with its first '!'.
    struct EndAtMark : CAnswerEnd {
        bool Take(uint8_t b) override { return b == '!'; }
    };
    const struct {
        const char* name;
        const char* held;  // received before the flush
        int owed;          // answers owed
        uint32_t atLeastMs, belowMs;
    } cases[] = {
        {"the whole answer has come", "ab!", 1, 0, kQuietMs},
        {"more came after the whole answer", "a!next", 1, 0, kQuietMs},
        {"part of the answer has come", "ab", 1, kQuietMs, kWaitMs},
        {"two answers are owed", "a!", 2, kQuietMs, kWaitMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.Feed(c.held);
        ASSERT_TRUE(WaitHeld(link, static_cast<int32_t>(std::strlen(c.held))));
        for (int i = 0; i < c.owed; ++i)
            link.OweAnswer(kWaitMs, kQuietMs, std::unique_ptr<CAnswerEnd>(new EndAtMark));
        const uint32_t start = GetTickCount();
        EXPECT_EQ(1, line.Flush(&link));
        const uint32_t took = GetTickCount() - start;
        EXPECT_TRUE(took >= c.atLeastMs && took < c.belowMs) << took << " ms";
        // Nothing is left: neither what came nor an answer owed.
        uint32_t until, quiet;
        EXPECT_EQ(0, link.Held());
        EXPECT_EQ(0, link.TakeOwed(until, quiet));
    }
}

// A pending interrupt ends the wait for an owed answer at once, and the
// answer is then still owed: work that must be done whole (an
// InterruptShield) waits it out.
TEST_F(OpenLink, AnInterruptLeavesTheAnswerOwed) {
    time.reset(new ManualTime);
    CConnectLine line;
    InterruptedInProcess inProcess;
    plat::InterruptScope interrupts;
    SendToSelf(SIGINT);
    ASSERT_EQ(SIGINT, plat::InterruptPending());
    link.OweAnswer(300, 100);
    uint32_t start = GetTickCount();
    EXPECT_EQ(1, line.Flush(&link));
    EXPECT_EQ(0u, GetTickCount() - start);
    plat::InterruptShield whole;
    start = GetTickCount();
    EXPECT_EQ(1, line.Flush(&link));
    EXPECT_GE(GetTickCount() - start, 300u);
}

TEST(ConnectBase, WriteStatistics) {
    CConnectList list;
    MemoryLink link;
    char name[] = "COM1";
    LinkParams p = ComLinkParams(name);
    uint32_t written = 7;
    const uint8_t data[10] = {0};
    EXPECT_EQ(0, link.Write(data, 10, written));  // not open
    EXPECT_EQ(0u, written);
    ASSERT_EQ(1, link.Open(&list, p));
    EXPECT_EQ(0, link.Write(nullptr, 10, written));
    EXPECT_EQ(0, link.Write(data, 0, written));
    EXPECT_EQ(1, link.Write(data, 10, written));
    link.writeLimit = 0;
    EXPECT_EQ(0, link.Write(data, 10, written));
    link.writeLimit = 4;
    EXPECT_EQ(1, link.Write(data, 4, written));
    uint32_t largest, smallest, total;
    link.GetTxStats(largest, smallest, total);
    EXPECT_EQ(10u, largest);
    EXPECT_EQ(4u, smallest);
    EXPECT_EQ(14u, total);
    link.ClearStats();
    link.GetTxStats(largest, smallest, total);
    EXPECT_EQ(0u, largest + smallest + total);
    link.Close();
}

// A full ring holds the receive thread until the main thread reads; no byte
// is lost. Closing the link while the ring is full still ends the thread.
TEST(ConnectBase, FullRingWaitsAndClosingReleasesIt) {
    CConnectList list;
    MemoryLink link;
    char name[] = "COM1";
    LinkParams p = ComLinkParams(name);
    ASSERT_EQ(1, link.Open(&list, p));
    std::string big(LINK_RING_SIZE + 100, 'q');
    big[LINK_RING_SIZE + 99] = 'z';
    link.Feed(big);
    ASSERT_TRUE(WaitHeld(link, LINK_RING_SIZE));
    EXPECT_EQ(big, ReadAll(link, big.size()));

    link.Feed(big);
    ASSERT_TRUE(WaitHeld(link, LINK_RING_SIZE));
    EXPECT_EQ(1, link.Close());  // must not hang on the full ring
    EXPECT_EQ(0, link.IsRunning());
}

// A chunk is in the receive statistics before any of its bytes can be read:
// a reader that has taken every byte finds every chunk counted. A chunk
// larger than the room in the ring shows it, the receive thread waiting
// with the ring full and the rest of the chunk still to put.
TEST_F(OpenLink, ReceiveStatisticsCoverWhatCanBeRead) {
    std::string big(LINK_RING_SIZE + 100, 'q');
    link.Feed(big);
    ASSERT_TRUE(WaitHeld(link, LINK_RING_SIZE));
    uint32_t largest, smallest, total;
    link.GetRxStats(largest, smallest, total);
    EXPECT_EQ(big.size(), total);
    EXPECT_EQ(big, ReadAll(link, big.size()));

    // Chunks that fit, each read as soon as it can be: the count never
    // lags behind what was read.
    size_t read = big.size();
    for (int i = 1; i <= 50; ++i) {
        link.Feed(std::string(static_cast<size_t>(i), 'c'));
        read += ReadAll(link, static_cast<size_t>(i)).size();
        link.GetRxStats(largest, smallest, total);
        ASSERT_LE(read, total) << "chunk " << i;
    }
    EXPECT_EQ(big.size(), largest);
    EXPECT_EQ(1u, smallest);
    link.Close();
}
