/*
 * Keeps requests in the base list's order with a `current` cursor beside the base list's own
 * position; First, Next, Seek and the Find methods move both together. A request added with owned
 * set gets this list as its owner and is deleted by Remove, DeleteOwned, Clear and the destructor;
 * any other request is only unlinked. The Find methods other than FindByScale and FindLastByCode
 * search from the position that the last call or Seek left.
 */
#include "run/CRequestList.h"

#include <new>
#include <strings.h>

#include "run/CRequest.h"

CRequestList::~CRequestList() { DeleteOwned(); }

// The cursor is set before the add; when the add fails, an owned request is deleted and the cursor
// cleared, so a caller must not touch it after a 0.
int CRequestList::Add(CRequest* request, int owned) {
    if (!request)
        return 0;
    current = request;
    int r = CPtrList::Add(request);
    if (r && owned) {
        request->owner = this;
    } else if (!r && owned) {
        current = nullptr;
        delete request;
    }
    return r;
}

CRequest* CRequestList::AddNew(char command) {
    CRequest* r = new (std::nothrow) CRequest(command);
    if (!r)
        return nullptr;
    if (!Add(r, 1)) {
        current = nullptr;
        return nullptr;
    }
    return r;
}

void CRequestList::DeleteOwned() {
    CPtrSlot* s = head;
    // The next slot is read before Remove unlinks this one; the cursor is cleared if it held a
    // deleted request.
    while (s) {
        CPtrSlot* next = s->next;
        CRequest* r = static_cast<CRequest*>(s->item);
        if (r && r->owner == this) {
            if (current == r)
                current = nullptr;
            delete r;
            CPtrList::Remove(s);
        }
        s = next;
    }
}

void CRequestList::Clear() {
    DeleteOwned();
    RemoveAll();
    current = nullptr;
}

int CRequestList::Remove(CRequest* request) {
    if (!request)
        return 0;
    // A request has one slot at most: adding it again adds none.
    const int removed = CPtrList::Remove(SlotOf(request));
    if (removed && request->owner == this) {
        if (current == request)
            current = nullptr;
        delete request;
    }
    return removed;
}

void CRequestList::Seek(CRequest* request) {
    current = request;
    CPtrList::Seek(request);
}

CRequest* CRequestList::First() { return current = static_cast<CRequest*>(CPtrList::First()); }

CRequest* CRequestList::Next() { return current = static_cast<CRequest*>(CPtrList::Next()); }

// The search begins after the current position, not at the head, and compares link names without
// regard to case.
CRequest* CRequestList::FindNextByAddress(const char* text) {
    if (!text)
        return nullptr;
    for (CRequest* r = Next(); r; r = Next())
        if (r->link.name && strcasecmp(r->link.name, text) == 0)
            return r;
    return nullptr;
}

CRequest* CRequestList::FindByScale(int32_t scaleId) {
    if (scaleId < 0)
        return nullptr;
    for (CRequest* r = First(); r; r = Next())
        if (r->scaleId == scaleId)
            return r;
    return nullptr;
}

// The search starts one step back from the base list's position, so a caller that Seeks an entry
// first resumes just before it.
CRequest* CRequestList::FindPrevByCode(char letter) {
    for (CRequest* r = current = static_cast<CRequest*>(CPtrList::Prev()); r;
         r = current = static_cast<CRequest*>(CPtrList::Prev()))
        if (r->command == letter)
            return r;
    return nullptr;
}

CRequest* CRequestList::FindLastByCode(char letter) {
    CRequest* r = current = static_cast<CRequest*>(CPtrList::Last());
    for (; r; r = current = static_cast<CRequest*>(CPtrList::Prev()))
        if (r->command == letter)
            return r;
    return nullptr;
}
