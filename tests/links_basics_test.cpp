#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "TestTime.h"
#include "links/CByteList.h"
#include "links/CClock.h"
#include "links/CPtrList.h"

namespace {

// Exposes the ring's indices so that the wrap can be seen.
class PeekRing : public CByteList {
public:
    using CByteList::CByteList;
    int32_t Capacity() const { return capacity; }
    int32_t WriteIndex() const { return writeIndex; }
    int32_t ReadIndex() const { return readIndex; }
    bool HasStorage() const { return storage != nullptr; }
};

int32_t FillUntilRefused(CByteList& ring) {
    int32_t stored = 0;
    while (ring.Put(static_cast<uint8_t>(stored)) && stored < 100000)
        ++stored;
    return stored;
}

}  // namespace

// ---------------------------------------------------------------- CByteList

TEST(ByteRing, CapacityHoldsExactlyThatManyBytes) {
    struct Case {
        int32_t asked;
        int32_t holds;
    } cases[] = {{0, 4096}, {-1, 4096}, {-100000, 4096}, {1, 1}, {7, 7}, {4096, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        PeekRing ring(c.asked);
        EXPECT_EQ(c.holds, ring.Capacity());
        EXPECT_EQ(c.holds, FillUntilRefused(ring));
        EXPECT_EQ(c.holds, ring.Count());
    }
}

TEST(ByteRing, FullRingRefusesAndStaysUnchangedThenWraps) {
    PeekRing ring(3);
    for (uint8_t b : {1, 2, 3})
        ASSERT_EQ(1, ring.Put(b));
    EXPECT_EQ(0, ring.WriteIndex());  // all three slots used; next write wraps to 0
    EXPECT_EQ(0, ring.Put(9));
    EXPECT_EQ(3, ring.Count());
    EXPECT_EQ(0, ring.ReadIndex());

    uint8_t b = 0;
    ASSERT_EQ(1, ring.Get(b));
    EXPECT_EQ(1, b);
    ASSERT_EQ(1, ring.Put(4));
    EXPECT_EQ(1, ring.WriteIndex());
    EXPECT_EQ(0, ring.Put(5));

    for (uint8_t want : {2, 3, 4}) {
        ASSERT_EQ(1, ring.Get(b));
        EXPECT_EQ(want, b);
    }
    EXPECT_EQ(0, ring.Count());
    EXPECT_EQ(ring.WriteIndex(), ring.ReadIndex());
}

TEST(ByteRing, KeepsOrderOverManyWraps) {
    CByteList ring(5);
    uint8_t next = 0, expect = 0;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(1, ring.Put(next++));
        for (int i = 0; i < 3; ++i) {
            uint8_t b;
            ASSERT_EQ(1, ring.Get(b));
            ASSERT_EQ(expect++, b);
        }
    }
}

TEST(ByteRing, EmptyRingLeavesOutputByte) {
    CByteList ring(4);
    uint8_t b = 0xA5;
    EXPECT_EQ(0, ring.Get(b));
    EXPECT_EQ(0xA5, b);
    ring.Put(1);
    ring.Get(b);
    b = 0x5A;
    EXPECT_EQ(0, ring.Get(b));
    EXPECT_EQ(0x5A, b);
}

TEST(ByteRing, ClearEmptiesButKeepsStorage) {
    PeekRing ring(4);
    ring.Put(1);
    ring.Put(2);
    ring.Clear();
    EXPECT_EQ(0, ring.Count());
    EXPECT_TRUE(ring.HasStorage());
    EXPECT_EQ(4, FillUntilRefused(ring));
}

TEST(ByteRing, WithoutStorageRefusesEverything) {
    PeekRing ring(4);
    ring.Put(1);
    ring.Free();
    EXPECT_FALSE(ring.HasStorage());
    EXPECT_EQ(0, ring.Count());
    EXPECT_EQ(0, ring.Put(2));
    uint8_t b = 0x33;
    EXPECT_EQ(0, ring.Get(b));
    EXPECT_EQ(0x33, b);
    ring.Free();  // a second Free is harmless
    ring.Allocate(2);
    EXPECT_EQ(2, FillUntilRefused(ring));
}

// ---------------------------------------------------------------- CClock

TEST(IntervalClock, NeverStartedIsNotRunning) {
    ManualTime t;
    CClock c;
    EXPECT_EQ(-1, c.Expired());
    EXPECT_FALSE(c.Running());
}

TEST(IntervalClock, ZeroIntervalExpiresOnceThenStops) {
    ManualTime t;
    CClock c;
    c.Start(0);
    EXPECT_EQ(1, c.Expired());
    EXPECT_EQ(-1, c.Expired());
    t.Advance(1000);
    EXPECT_EQ(-1, c.Expired());
    c.Start(0);
    EXPECT_EQ(1, c.Expired());
}

TEST(IntervalClock, ExpiresWhenElapsedReachesDuration) {
    ManualTime t(5000);
    CClock c;
    c.Start(100);
    EXPECT_EQ(0, c.Expired());
    t.Advance(99);
    EXPECT_EQ(0, c.Expired());
    EXPECT_EQ(99u, c.Elapsed());
    t.Advance(1);
    EXPECT_EQ(1, c.Expired());
    EXPECT_EQ(100u, c.Elapsed());
    EXPECT_EQ(-1, c.Expired());
    EXPECT_EQ(100u, c.Elapsed());
}

TEST(IntervalClock, MeasuresAcrossTheTickWrap) {
    struct Case {
        uint32_t duration;
        int expired;
    } cases[] = {{20, 0}, {16, 0}, {15, 1}, {1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.duration);
        ManualTime t;
        CClock c;
        t.Set(UINT32_MAX - 9);  // 10 ms before the counter wraps
        c.Start(k.duration);
        t.Set(5);  // 5 ms after
        EXPECT_EQ(k.expired, c.Expired());
        EXPECT_EQ(15u, c.Elapsed());
    }
}

TEST(IntervalClock, LongIntervalDoesNotExpireEarlyAcrossWrap) {
    ManualTime t;
    CClock c;
    t.Set(UINT32_MAX - 999);
    c.Start(0x80000000u);
    t.Set(1000);
    EXPECT_EQ(0, c.Expired());
    EXPECT_EQ(2000u, c.Elapsed());
}

// What a wait for a byte may take: the rest of the interval, never more,
// and nothing once it ran out, across the wrap too, or without a start.
TEST(IntervalClock, RemainingIsWhatIsLeftOfTheInterval) {
    ManualTime t;
    CClock c;
    EXPECT_EQ(0u, c.Remaining());
    t.Set(UINT32_MAX - 9);
    c.Start(100);
    EXPECT_EQ(100u, c.Remaining());
    t.Set(30);  // 40 ms on, across the wrap
    EXPECT_EQ(60u, c.Remaining());
    EXPECT_EQ(0, c.Expired());
    t.Set(90);
    EXPECT_EQ(0u, c.Remaining());  // still running until Expired says so
    EXPECT_TRUE(c.Running());
    t.Set(200);
    EXPECT_EQ(0u, c.Remaining());
    c.Start(50);
    c.Stop();
    EXPECT_EQ(0u, c.Remaining());
}

TEST(IntervalClock, RestartAndStop) {
    ManualTime t;
    CClock c;
    c.Start(50);
    t.Advance(40);
    c.Start(50);  // restarts the interval
    t.Advance(40);
    EXPECT_EQ(0, c.Expired());
    EXPECT_EQ(40u, c.Elapsed());

    c.Stop();
    EXPECT_EQ(0u, c.Duration());
    EXPECT_EQ(40u, c.Elapsed());  // Stop keeps what was measured
    t.Advance(100);
    EXPECT_EQ(-1, c.Expired());

    c.Start(10);
    c.Clear();
    EXPECT_EQ(-1, c.Expired());
    EXPECT_EQ(0u, c.Elapsed());
}

TEST(IntervalClock, PollingLoopOnStoppedClockDoesNotWait) {
    ManualTime t;
    CClock c;
    uint32_t before = t.Tick();
    while (c.Expired() == 0)
        Sleep(10);
    EXPECT_EQ(before, t.Tick());

    c.Start(100);
    while (c.Expired() == 0)
        Sleep(10);
    EXPECT_EQ(before + 100, t.Tick());
}

// ---------------------------------------------------------------- CPtrList

namespace {

struct ThreeItems : ::testing::Test {
    int a = 1, b = 2, c = 3;
    CPtrList list;
    void SetUp() override {
        ASSERT_EQ(1, list.Add(&a));
        ASSERT_EQ(1, list.Add(&b));
        ASSERT_EQ(1, list.Add(&c));
    }
    void* CursorItem() { return list.Cursor() ? list.Cursor()->item : nullptr; }
};

}  // namespace

TEST_F(ThreeItems, AddRefusesNullKeepsOneSlotPerItemAndNeverMovesCursor) {
    EXPECT_EQ(0, list.Add(nullptr));
    EXPECT_EQ(nullptr, list.Cursor());  // adding does not set the cursor
    list.First();
    EXPECT_EQ(1, list.Add(&b));  // already held
    EXPECT_EQ(3, list.Count());
    int d = 4;
    EXPECT_EQ(1, list.Add(&d));
    EXPECT_EQ(4, list.Count());
    EXPECT_EQ(&a, CursorItem());
    EXPECT_EQ(&d, list.Tail()->item);
    EXPECT_EQ(&c, list.Tail()->prev->item);
}

TEST_F(ThreeItems, RemovingSlotsMovesCursorOnlyWhenItStoodThere) {
    struct Case {
        int cursorOn;  // 0..2 the item index, -1 cursor null
        int removed;   // item index
        int after;     // item index under the cursor afterwards, -1 null
    } cases[] = {
        {0, 0, 1}, {1, 1, 2}, {2, 2, -1},   // the cursor's own slot
        {0, 1, 0}, {0, 2, 0}, {2, 0, 2},    // another slot
        {-1, 0, -1}, {-1, 2, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "cursor " << k.cursorOn << " removed " << k.removed);
        int x = 10, y = 11, z = 12;
        void* items[] = {&x, &y, &z};
        CPtrList l;
        for (void* it : items)
            l.Add(it);
        if (k.cursorOn >= 0)
            l.Seek(items[k.cursorOn]);
        CPtrSlot* slot = nullptr;
        for (CPtrSlot* s = l.Head(); s; s = s->next)
            if (s->item == items[k.removed])
                slot = s;
        ASSERT_EQ(1, l.Remove(slot));
        EXPECT_EQ(2, l.Count());
        EXPECT_EQ(k.after < 0 ? nullptr : items[k.after], l.Cursor() ? l.Cursor()->item : nullptr);
        // head/tail and links stay consistent both ways
        int n = 0;
        for (CPtrSlot* s = l.Head(); s; s = s->next, ++n) {
            if (s->next)
                EXPECT_EQ(s, s->next->prev);
            else
                EXPECT_EQ(l.Tail(), s);
        }
        EXPECT_EQ(2, n);
        EXPECT_EQ(nullptr, l.Head()->prev);
        EXPECT_EQ(nullptr, l.Tail()->next);
    }
}

TEST(PtrList, RemovingLastRemainingSlotUnderCursorClearsEverything) {
    int x = 5;
    CPtrList l;
    l.Add(&x);
    l.First();
    ASSERT_EQ(1, l.Remove(l.Head()));
    EXPECT_EQ(nullptr, l.Cursor());
    EXPECT_EQ(nullptr, l.Head());
    EXPECT_EQ(nullptr, l.Tail());
    EXPECT_EQ(0, l.Count());
    EXPECT_EQ(1, l.Add(&x));  // usable again
}

TEST_F(ThreeItems, RemoveRefusesSlotsNotInTheList) {
    CPtrList other;
    int x = 9;
    other.Add(&x);
    EXPECT_EQ(0, list.Remove(other.Head()));
    EXPECT_EQ(0, list.Remove(nullptr));
    EXPECT_EQ(3, list.Count());
    EXPECT_EQ(1, other.Count());
}

TEST_F(ThreeItems, RemoveAllLeavesItemsAlone) {
    // An item of the heap that the test frees itself: a list that freed its
    // items would free it twice (AddressSanitizer and the C library stop
    // there), and reading it afterwards would read freed memory.
    std::unique_ptr<int> heapItem(new int(4));
    ASSERT_EQ(1, list.Add(heapItem.get()));
    list.Last();
    list.RemoveAll();
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(nullptr, list.Head());
    EXPECT_EQ(nullptr, list.Tail());
    EXPECT_EQ(nullptr, list.Cursor());
    EXPECT_EQ(4, *heapItem);
    // The emptied list takes items again from the start.
    EXPECT_EQ(1, list.Add(&b));
    EXPECT_EQ(1, list.Count());
    EXPECT_EQ(list.Head(), list.Tail());
    EXPECT_EQ(&b, list.First());
    EXPECT_EQ(nullptr, list.Next());
}

TEST_F(ThreeItems, SeekOfUnknownItemKeepsCursor) {
    list.Seek(&b);
    EXPECT_EQ(&b, CursorItem());
    int stranger = 0;
    list.Seek(&stranger);
    EXPECT_EQ(&b, CursorItem());
    list.Seek(nullptr);
    EXPECT_EQ(&b, CursorItem());
}

TEST_F(ThreeItems, CursorPastTheEndStaysNullUntilReset) {
    EXPECT_EQ(&c, list.Last());
    EXPECT_EQ(nullptr, list.Next());
    EXPECT_EQ(nullptr, list.Prev());
    EXPECT_EQ(nullptr, list.Next());
    EXPECT_EQ(&a, list.First());
    EXPECT_EQ(nullptr, list.Prev());
    EXPECT_EQ(nullptr, list.Next());
    list.Seek(&b);
    EXPECT_EQ(&c, list.Next());
    EXPECT_EQ(&b, list.Prev());
    EXPECT_EQ(&a, list.Prev());
}

TEST(PtrList, EmptyListHasNoFirstOrLast) {
    CPtrList l;
    EXPECT_EQ(nullptr, l.First());
    EXPECT_EQ(nullptr, l.Last());
    EXPECT_EQ(nullptr, l.Next());
    EXPECT_EQ(nullptr, l.Prev());
    l.RemoveAll();
    EXPECT_EQ(0, l.Count());
}

namespace {

// What the list is meant to hold, kept the plainest way: the items in order
// and the cursor's place in them (-1: none).
struct ListModel {
    std::vector<void*> items;
    int cursor = -1;
    int IndexOf(void* item) const {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == item)
                return static_cast<int>(i);
        return -1;
    }
    void* At(int i) const { return i < 0 ? nullptr : items[static_cast<size_t>(i)]; }
};

// The list's chain both ways, its count and its cursor against the model.
void ExpectSame(const CPtrList& list, const ListModel& model) {
    std::vector<void*> forward, backward;
    for (CPtrSlot* s = list.Head(); s && forward.size() <= model.items.size(); s = s->next)
        forward.push_back(s->item);
    for (CPtrSlot* s = list.Tail(); s && backward.size() <= model.items.size(); s = s->prev)
        backward.insert(backward.begin(), s->item);
    EXPECT_EQ(model.items, forward);
    EXPECT_EQ(model.items, backward);
    EXPECT_EQ(static_cast<int32_t>(model.items.size()), list.Count());
    EXPECT_EQ(model.At(model.cursor), list.Cursor() ? list.Cursor()->item : nullptr);
}

}  // namespace

// Long runs of every operation, with items added again after they were
// removed, removals of the slot under the cursor and of slots of another
// list, against the model: the order, the cursor and every return value.
TEST(PtrList, EveryOperationKeepsOrderAndCursorAsTheModel) {
    int pool[8] = {};
    CPtrList stranger;
    stranger.Add(&pool[7]);
    uint32_t seed = 12345;
    auto random = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 20; ++round) {
        CPtrList list;
        ListModel model;
        for (int step = 0; step < 400; ++step) {
            const uint32_t op = random(9);
            void* item = random(8) == 0 ? nullptr : &pool[random(7)];
            SCOPED_TRACE(::testing::Message() << "round " << round << " step " << step << " op " << op);
            switch (op) {
            case 0:
            case 1: {  // add: once per item, at the tail, the cursor stays
                const int expected = item ? 1 : 0;
                if (item && model.IndexOf(item) < 0)
                    model.items.push_back(item);
                ASSERT_EQ(expected, list.Add(item));
                break;
            }
            case 2: {  // remove the slot of an item, the cursor's own included
                CPtrSlot* slot = nullptr;
                for (CPtrSlot* s = list.Head(); s; s = s->next)
                    if (s->item == item)
                        slot = s;
                const int at = model.IndexOf(item);
                if (at >= 0) {
                    model.items.erase(model.items.begin() + at);
                    if (model.cursor == at)
                        model.cursor = at < static_cast<int>(model.items.size()) ? at : -1;
                    else if (model.cursor > at)
                        --model.cursor;
                }
                ASSERT_EQ(at >= 0 ? 1 : 0, list.Remove(slot));
                break;
            }
            case 3:  // a slot of another list is refused
                ASSERT_EQ(0, list.Remove(stranger.Head()));
                break;
            case 4:
                if (model.IndexOf(item) >= 0)
                    model.cursor = model.IndexOf(item);
                list.Seek(item);
                break;
            case 5: {
                const bool first = random(2) == 0;
                model.cursor = model.items.empty() ? -1 : first ? 0 : static_cast<int>(model.items.size()) - 1;
                ASSERT_EQ(model.At(model.cursor), first ? list.First() : list.Last());
                break;
            }
            case 6:
                if (model.cursor >= 0)
                    model.cursor = model.cursor + 1 < static_cast<int>(model.items.size()) ? model.cursor + 1 : -1;
                ASSERT_EQ(model.At(model.cursor), list.Next());
                break;
            case 7:
                if (model.cursor >= 0)
                    --model.cursor;
                ASSERT_EQ(model.At(model.cursor), list.Prev());
                break;
            case 8:
                if (random(10) == 0) {
                    model.items.clear();
                    model.cursor = -1;
                    list.RemoveAll();
                }
                break;
            }
            ExpectSame(list, model);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_EQ(1, stranger.Count());
}

namespace {

// A list that empties a slot before it removes it, as a derived list may.
class EmptyingList : public CPtrList {
public:
    int RemoveEmptied(void* item) {
        for (CPtrSlot* s = head; s; s = s->next)
            if (s->item == item) {
                s->item = nullptr;
                return Remove(s);
            }
        return 0;
    }
};

}  // namespace

TEST(PtrList, ASlotEmptiedBeforeItsRemovalLeavesItsItemFreeToComeBack) {
    int x = 1, y = 2;
    EmptyingList list;
    list.Add(&x);
    list.Add(&y);
    ASSERT_EQ(1, list.RemoveEmptied(&x));
    list.First();
    list.Seek(&x);  // no longer listed: the cursor stays
    EXPECT_EQ(&y, list.Cursor()->item);
    ASSERT_EQ(1, list.Add(&x));  // a new slot at the end
    EXPECT_EQ(2, list.Count());
    EXPECT_EQ(&x, list.Tail()->item);
    EXPECT_EQ(&y, list.Head()->item);
    list.Seek(&x);
    EXPECT_EQ(list.Tail(), list.Cursor());
}
