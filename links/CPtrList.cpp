#include "links/CPtrList.h"

#include <new>

CPtrList::~CPtrList() { RemoveAll(); }

int CPtrList::Add(void* item) {
    if (!item)
        return 0;
    for (CPtrSlot* s = head; s; s = s->next)
        if (s->item == item)
            return 1;
    CPtrSlot* slot = new (std::nothrow) CPtrSlot;
    if (!slot)
        return 0;
    slot->item = item;
    slot->prev = tail;
    if (tail)
        tail->next = slot;
    else
        head = slot;
    tail = slot;
    ++count;
    return 1;
}

int CPtrList::Remove(CPtrSlot* slot) {
    if (!slot)
        return 0;
    CPtrSlot* s = head;
    while (s && s != slot)
        s = s->next;
    if (!s)
        return 0;
    if (slot->prev)
        slot->prev->next = slot->next;
    else
        head = slot->next;
    if (slot->next)
        slot->next->prev = slot->prev;
    else
        tail = slot->prev;
    --count;
    if (cursor == slot)
        cursor = count > 0 ? slot->next : nullptr;
    delete slot;
    return 1;
}

void CPtrList::RemoveAll() {
    while (head)
        Remove(head);
}

void CPtrList::Seek(void* item) {
    for (CPtrSlot* s = head; s; s = s->next)
        if (s->item == item) {
            cursor = s;
            return;
        }
}

void* CPtrList::First() {
    cursor = head;
    return cursor ? cursor->item : nullptr;
}

void* CPtrList::Last() {
    cursor = tail;
    return cursor ? cursor->item : nullptr;
}

void* CPtrList::Next() {
    if (cursor)
        cursor = cursor->next;
    return cursor ? cursor->item : nullptr;
}

void* CPtrList::Prev() {
    if (cursor)
        cursor = cursor->prev;
    return cursor ? cursor->item : nullptr;
}
