/*
 * Keeps items in insertion order in a chain of slots, with two hash indexes beside the chain so
 * that looking up an item or a slot takes constant time. Add and Remove keep the chain, the
 * indexes and the count in step. Remove moves the cursor used by First, Last, Next and Prev off a
 * slot before deleting it.
 */
#include "links/CPtrList.h"

#include <new>

CPtrList::~CPtrList() { RemoveAll(); }

CPtrSlot* CPtrList::SlotOf(const void* item) const {
    auto found = slotOfItem.find(item);
    return found == slotOfItem.end() ? nullptr : found->second;
}

// A null item is refused with 0. An item already present returns 1 without getting a second slot.
int CPtrList::Add(void* item) {
    if (!item)
        return 0;
    if (SlotOf(item))
        return 1;
    CPtrSlot* slot = new (std::nothrow) CPtrSlot;
    if (!slot)
        return 0;
    // No memory for the index is no memory for the slot: nothing is added.
    try {
        itemOfSlot.emplace(slot, item);
        slotOfItem.emplace(item, slot);
    } catch (const std::bad_alloc&) {
        // If the second emplace threw, this undoes the first; if the first threw, this erase finds
        // nothing.
        itemOfSlot.erase(slot);
        delete slot;
        return 0;
    }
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

// A slot missing from itemOfSlot is refused with 0, so a slot from another list or one already
// removed is not unlinked.
int CPtrList::Remove(CPtrSlot* slot) {
    auto listed = itemOfSlot.find(slot);
    if (listed == itemOfSlot.end())
        return 0;
    auto indexed = slotOfItem.find(listed->second);
    if (indexed != slotOfItem.end() && indexed->second == slot)
        slotOfItem.erase(indexed);
    itemOfSlot.erase(listed);
    if (slot->prev)
        slot->prev->next = slot->next;
    else
        head = slot->next;
    if (slot->next)
        slot->next->prev = slot->prev;
    else
        tail = slot->prev;
    --count;
    // The cursor moves on to the following slot, which is null when the removed slot was the tail.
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
    if (CPtrSlot* slot = SlotOf(item))
        cursor = slot;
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
