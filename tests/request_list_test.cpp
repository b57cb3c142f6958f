/*
 * Checks CRequestList as a queue of CRequest pointers that may or may not own what they hold. Add
 * and AddNew append entries, and Remove, DeleteOwned, Clear and the destructor drop them, deleting
 * only the owned ones. A cursor, read through Cursor(), is moved by Seek, First, Next and the Find
 * searches, and current follows the request last added or reached. Tracked counts destructor calls
 * through a shared int, so a test can tell which requests the queue deleted, and Walk lists the
 * queue in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/CRequest.h"
#include "run/CRequestList.h"

namespace {

// A request that tells when it is destroyed.
class Tracked : public CRequest {
public:
    Tracked(char cmd, int* deaths) : CRequest(cmd), deaths(deaths) {}
    ~Tracked() override { ++*deaths; }

private:
    int* deaths;
};

// The loop stops only when Next returns null, so the cursor ends past the last entry.
std::vector<CRequest*> Walk(CRequestList& list) {
    std::vector<CRequest*> out;
    for (CRequest* r = list.First(); r; r = list.Next())
        out.push_back(r);
    return out;
}

}  // namespace

TEST(RequestQueue, AddingTwiceKeepsOneSlotAndTakesOwnership) {
    int deaths = 0;
    {
        CRequestList list;
        Tracked* r = new Tracked('E', &deaths);
        EXPECT_EQ(0, list.Add(nullptr, 1));
        // Added with 0, r is listed but not claimed, so owner stays null.
        EXPECT_EQ(1, list.Add(r, 0));
        EXPECT_EQ(nullptr, r->owner);
        // A second Add of the same pointer adds no slot but still returns 1, and its flag of 1
        // makes the queue the owner, so r is deleted exactly once when the list goes out of scope.
        EXPECT_EQ(1, list.Add(r, 1));
        EXPECT_EQ(1, list.Count());
        EXPECT_EQ(&list, r->owner);
        EXPECT_EQ(r, list.current);
    }
    EXPECT_EQ(1, deaths);  // the queue deleted what it owns
}

TEST(RequestQueue, OwnedAndToolRequests) {
    int deaths = 0;
    // tool lives on this test's stack, so the queue must never delete it; deaths staying at 1
    // through Clear and the list's destruction shows it is only unlisted.
    Tracked tool('U', &deaths);
    {
        CRequestList list;
        Tracked* e = new Tracked('E', &deaths);
        ASSERT_EQ(1, list.Add(e, 1));
        ASSERT_EQ(1, list.Add(&tool, 0));
        list.DeleteOwned();
        EXPECT_EQ(1, deaths);
        EXPECT_EQ(1, list.Count());
        EXPECT_EQ(std::vector<CRequest*>{&tool}, Walk(list));

        // AddNew makes the request itself, so the list owns it.
        CRequest* m = list.AddNew('M');
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(&list, m->owner);
        EXPECT_EQ('M', m->command);
        EXPECT_EQ(m, list.current);
        list.Clear();
        EXPECT_EQ(0, list.Count());
        EXPECT_EQ(nullptr, list.First());
        EXPECT_EQ(1, deaths);  // m is a plain request; the tool's one lives on

        ASSERT_EQ(1, list.Add(&tool, 0));
        ASSERT_NE(nullptr, list.AddNew('E'));
    }
    EXPECT_EQ(1, deaths);
    EXPECT_EQ('U', tool.command);
}

TEST(RequestQueue, DeleteOwnedKeepsOrderOfTheRest) {
    CRequest a('U'), b('V');
    CRequestList list;
    list.AddNew('E');
    list.Add(&a, 0);
    list.AddNew('E');
    list.Add(&b, 0);
    list.AddNew('M');
    EXPECT_EQ(5, list.Count());
    // With entries E a E b M, only the three AddNew entries go, and a and b keep their order.
    list.DeleteOwned();
    EXPECT_EQ((std::vector<CRequest*>{&a, &b}), Walk(list));
}

TEST(RequestQueue, RemoveTable) {
    int deaths = 0;
    CRequest stranger('X');
    CRequest tool('U');
    CRequestList list;
    Tracked* owned = new Tracked('E', &deaths);
    list.Add(&tool, 0);
    list.Add(owned, 1);

    // Null and a request never added both give 0 and change nothing.
    EXPECT_EQ(0, list.Remove(nullptr));
    EXPECT_EQ(0, list.Remove(&stranger));
    EXPECT_EQ(2, list.Count());

    // Removing an unowned request unlists it without deleting it, so a second Remove finds
    // nothing.
    EXPECT_EQ(1, list.Remove(&tool));
    EXPECT_EQ(1, list.Count());
    EXPECT_EQ('U', tool.command);  // still alive, just not listed
    EXPECT_EQ(0, list.Remove(&tool));

    // Removing the owned request under the cursor deletes it; as it was the last entry, the cursor
    // and current both end null.
    list.Seek(owned);
    EXPECT_EQ(1, list.Remove(owned));
    EXPECT_EQ(1, deaths);
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(nullptr, list.current);
    EXPECT_EQ(nullptr, list.Cursor());
}

TEST(RequestQueue, SeekFirstNextTrackCurrent) {
    CRequest a('A'), b('B'), c('C');
    CRequestList list;
    list.Add(&a, 0);
    list.Add(&b, 0);
    list.Add(&c, 0);
    EXPECT_EQ(&c, list.current);  // the request last added
    // Seek places the cursor on b; Next then moves to c and off the end, where current is null
    // too, and First restarts at a.
    list.Seek(&b);
    EXPECT_EQ(&b, list.current);
    EXPECT_EQ(&c, list.Next());
    EXPECT_EQ(&c, list.current);
    EXPECT_EQ(nullptr, list.Next());
    EXPECT_EQ(nullptr, list.current);
    EXPECT_EQ(&a, list.First());
    EXPECT_EQ(&a, list.current);
}

namespace {

struct Broadcast : ::testing::Test {
    CRequestList list;
    // Entry appends an owned request, so the fixture's list deletes every entry when the test
    // ends.
    CRequest* Entry(char cmd, const char* address, int32_t scale) {
        CRequest* r = list.AddNew(cmd);
        r->SetAddress(address);
        r->scaleId = scale;
        return r;
    }
};

}  // namespace

TEST_F(Broadcast, FindByScale) {
    CRequest* unset = Entry('E', "COM1", -1);
    CRequest* s7 = Entry('E', "COM2", 7);
    CRequest* s0 = Entry('E', "COM3", 0);
    CRequest* s7b = Entry('M', "COM4", 7);
    (void)unset;
    (void)s7b;

    list.Seek(s7);
    // A negative scale is not searched: null comes back and the cursor stays where Seek put it.
    EXPECT_EQ(nullptr, list.FindByScale(-1));
    EXPECT_EQ(s7, list.current);  // untouched
    EXPECT_EQ(s7, list.Cursor()->item);
    EXPECT_EQ(nullptr, list.FindByScale(-100));

    // A non-negative scale is searched from the first entry, so s7 is found even with the cursor
    // already on it and s7b is never reached; a miss clears the cursor and current.
    EXPECT_EQ(s7, list.FindByScale(7));  // from the start, whatever the cursor
    EXPECT_EQ(s0, list.FindByScale(0));
    EXPECT_EQ(nullptr, list.FindByScale(8));
    EXPECT_EQ(nullptr, list.Cursor());
    EXPECT_EQ(nullptr, list.current);
}

TEST_F(Broadcast, FindNextByAddressLooksOnlyAfterTheCursorAndIgnoresCase) {
    CRequest* a = Entry('E', "COM1", 1);
    CRequest* b = Entry('E', "10.0.0.5", 2);
    CRequest* c = Entry('E', "com1", 3);
    CRequest* d = Entry('E', "ftAB12", 4);

    list.Seek(a);
    // The search starts after the cursor and ignores case; from c no later entry matches COM1, so
    // the cursor is cleared.
    EXPECT_EQ(c, list.FindNextByAddress("com1"));  // a itself is not examined
    EXPECT_EQ(c, list.current);
    EXPECT_EQ(nullptr, list.FindNextByAddress("COM1"));
    EXPECT_EQ(nullptr, list.Cursor());
    EXPECT_EQ(nullptr, list.current);

    list.Seek(a);
    EXPECT_EQ(d, list.FindNextByAddress("FTab12"));
    list.Seek(a);
    EXPECT_EQ(b, list.FindNextByAddress("10.0.0.5"));

    list.Seek(d);
    EXPECT_EQ(nullptr, list.FindNextByAddress("FTAB12"));  // cursor on the last entry

    list.First();
    // A null address returns null and leaves the cursor on a.
    EXPECT_EQ(nullptr, list.FindNextByAddress(nullptr));
    EXPECT_EQ(a, list.current);
}

TEST_F(Broadcast, FindByCodeWalksBackwards) {
    CRequest* e1 = Entry('E', "COM1", 1);
    CRequest* e2 = Entry('E', "COM2", 2);
    CRequest* u = Entry('U', "COM1", 1);
    CRequest* e3 = Entry('E', "COM3", 3);

    // FindLastByCode walks back from the last entry and clears the cursor on a miss, leaving
    // FindPrevByCode, which starts before the cursor, nothing to search.
    EXPECT_EQ(nullptr, list.FindLastByCode('Z'));
    EXPECT_EQ(nullptr, list.Cursor());
    EXPECT_EQ(nullptr, list.FindPrevByCode('E'));  // cursor past the end

    EXPECT_EQ(e3, list.FindLastByCode('E'));  // the last entry is examined
    EXPECT_EQ(u, list.FindLastByCode('U'));

    // From the last 'E' backwards while 'M' entries are appended at the tail.
    std::vector<CRequest*> seen;
    // The search position stays on r while each M is appended behind e3, so FindPrevByCode
    // continues before r and never visits an M; 4 entries plus 3 appended make the count of 7.
    for (CRequest* r = list.FindLastByCode('E'); r; r = list.FindPrevByCode('E')) {
        seen.push_back(r);
        CRequest* m = list.AddNew('M');
        m->CopyLinkFrom(*r);  // appending leaves the cursor on r
    }
    EXPECT_EQ((std::vector<CRequest*>{e3, e2, e1}), seen);
    EXPECT_EQ(7, list.Count());

    list.Seek(e2);
    // From e2 the previous E is e1, and searching U back from e2 finds nothing and clears current.
    EXPECT_EQ(e1, list.FindPrevByCode('E'));  // the cursor's own entry is skipped
    EXPECT_EQ(nullptr, list.FindPrevByCode('U'));
    EXPECT_EQ(nullptr, list.current);
}

TEST(RequestQueue, QueueOfDerivedRequestsDeletesThroughTheBase) {
    int deaths = 0;
    {
        CRequestList list;
        // Deleting Tracked entries through CRequest pointers runs ~Tracked for each, giving 5
        // deaths.
        for (int i = 0; i < 5; ++i)
            list.Add(new Tracked('E', &deaths), 1);
        EXPECT_EQ(5, list.Count());
    }
    EXPECT_EQ(5, deaths);
}

// Removals under the cursor and elsewhere, and requests added again after
// their removal: the order, the cursor and the searches afterwards.
TEST(RequestQueue, RemovingAndAddingAgain) {
    // Each case sets the cursor or leaves it null, removes one request and adds it back; order is
    // the walk afterwards as command letters. For {1, 1, 2, "ACDB"} removing b under the cursor
    // moves the cursor to c, and re-adding b puts it last.
    struct Case {
        int cursorOn;     // index of a b c d, -1: cursor null
        int removed;      // index
        int cursorAfter;  // index, -1: null
        std::string order;
    } cases[] = {
        {1, 1, 2, "ACDB"}, {3, 3, -1, "ABCD"}, {0, 2, 0, "ABDC"}, {-1, 0, -1, "BCDA"}, {2, 0, 2, "BCDA"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "cursor " << k.cursorOn << " removed " << k.removed);
        CRequest a('A'), b('B'), c('C'), d('D');
        CRequest* all[] = {&a, &b, &c, &d};
        CRequestList list;
        for (CRequest* r : all) {
            ASSERT_EQ(1, list.Add(r, 0));
            r->SetAddress("COM1");
        }
        if (k.cursorOn >= 0)
            list.Seek(all[k.cursorOn]);
        CRequest* gone = all[k.removed];
        ASSERT_EQ(1, list.Remove(gone));
        // Removing the entry under the cursor moves the cursor to the next entry, or to null after
        // the last; other removals leave it where it was.
        EXPECT_EQ(k.cursorAfter < 0 ? nullptr : all[k.cursorAfter], list.Cursor() ? list.Cursor()->item : nullptr);
        EXPECT_EQ(0, list.Remove(gone));
        const CPtrSlot* before = list.Cursor();
        list.Seek(gone);  // no longer listed: the cursor stays
        EXPECT_EQ(before, list.Cursor());

        // A removed request added again goes to the tail, and the second Add adds no slot.
        ASSERT_EQ(1, list.Add(gone, 0));  // back, at the end
        ASSERT_EQ(1, list.Add(gone, 0));  // and only once
        std::string order;
        for (CRequest* r : Walk(list))
            order += r->command;
        EXPECT_EQ(k.order, order);
        list.Seek(gone);
        EXPECT_EQ(nullptr, list.Next());
        // Searches see the request where it now stands.
        list.First();
        CRequest* found = nullptr;
        std::string byAddress;
        // First puts the cursor on the first entry, which FindNextByAddress skips, so the matches
        // are the order minus its first letter.
        while ((found = list.FindNextByAddress("com1")) != nullptr)
            byAddress += found->command;
        EXPECT_EQ(k.order.substr(1), byAddress);
        EXPECT_EQ(gone, list.FindLastByCode(gone->command));
    }
}

// An owned request that is removed is deleted; the requests made after it,
// which may come at the same address, are each listed.
TEST(RequestQueue, RequestsMadeAfterARemovalAreListed) {
    CRequestList list;
    // Each round's owned E is deleted by Remove in even rounds and by DeleteOwned in odd ones; the
    // count of 3 shows each later AddNew is listed.
    for (int round = 0; round < 50; ++round) {
        CRequest* r = list.AddNew('E');
        ASSERT_NE(nullptr, r);
        r->scaleId = round;
        if (round % 2 == 0) {
            ASSERT_EQ(1, list.Remove(r));
        }
        list.DeleteOwned();
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(nullptr, list.AddNew('M'));
        ASSERT_EQ(3, list.Count());
        list.Clear();
        ASSERT_EQ(0, list.Count());
    }
    // Removing ids 0, 3, 6 through 18 takes 7 of the 20, leaving 13 in the order made.
    for (int i = 0; i < 20; ++i) {
        CRequest* r = list.AddNew('E');
        r->scaleId = i;
        if (i % 3 == 0)
            list.Remove(r);
    }
    std::vector<int> ids;
    for (CRequest* r : Walk(list))
        ids.push_back(r->scaleId);
    EXPECT_EQ((std::vector<int>{1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19}), ids);
    EXPECT_EQ(13, list.Count());
}
