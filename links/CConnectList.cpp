/*
 * Chains links through each link's own owner, prev and next fields, and keeps head, tail, a count
 * and one cursor shared by First and Next. Add appends at the end. Remove unlinks the link and
 * moves the cursor past it, so that the cursor never stays on a removed link.
 */
#include "links/CConnectList.h"

#include "links/CConnect.h"

CConnectList::~CConnectList() { DeleteAll(); }

int CConnectList::Add(CConnect* link) {
    if (!link)
        return 0;
    if (link->owner == this)
        return 1;
    if (link->owner)
        return 0;
    CConnect* last = head;
    while (last && last->next)
        last = last->next;
    link->prev = last;
    link->next = nullptr;
    if (last)
        last->next = link;
    else
        head = link;
    tail = link;
    link->owner = this;
    ++count;
    return 1;
}

int CConnectList::Remove(CConnect* link) {
    if (!link || link->owner != this)
        return 0;
    CConnect* found = head;
    while (found && found != link)
        found = found->next;
    if (!found)
        return 0;
    if (link->prev)
        link->prev->next = link->next;
    else
        head = link->next;
    if (link->next)
        link->next->prev = link->prev;
    else
        tail = link->prev;
    if (cursor == link)
        cursor = link->next;
    link->owner = nullptr;
    link->prev = nullptr;
    link->next = nullptr;
    if (--count == 0)
        cursor = nullptr;
    return 1;
}

CConnect* CConnectList::First() {
    cursor = head;
    return cursor;
}

CConnect* CConnectList::Next() {
    if (cursor)
        cursor = cursor->next;
    return cursor;
}

void CConnectList::DeleteAll() {
    // Restarts from First each time, because Remove changes the chain under the cursor.
    while (CConnect* link = First()) {
        Remove(link);
        delete link;
    }
}
