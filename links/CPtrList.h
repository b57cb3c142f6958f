// Non-owning doubly linked list of pointers with a cursor. The list owns its
// slots, never the items.
#pragma once
#include <cstdint>
#include <unordered_map>

class CPtrSlot {
public:
    virtual ~CPtrSlot() {}
    CPtrSlot* prev = nullptr;
    CPtrSlot* next = nullptr;
    void* item = nullptr;
};

class CPtrList {
public:
    CPtrList() {}
    virtual ~CPtrList();

    int Add(void* item);
    int Remove(CPtrSlot* slot);
    void RemoveAll();
    void Seek(void* item);
    void* First();
    void* Last();
    void* Next();
    void* Prev();

    int32_t Count() const { return count; }
    CPtrSlot* Head() const { return head; }
    CPtrSlot* Tail() const { return tail; }
    CPtrSlot* Cursor() const { return cursor; }

protected:
    // The slot that holds the item, or null; in constant time.
    CPtrSlot* SlotOf(const void* item) const;

    CPtrSlot* cursor = nullptr;
    CPtrSlot* head = nullptr;
    CPtrSlot* tail = nullptr;
    int32_t count = 0;

private:
    // An index beside the chain, so that finding an item (to refuse a second
    // slot for it, to seek it) and telling whether a slot is this list's
    // take constant time however long the list is. Each slot is indexed by
    // the item that it was added with: a slot whose item is set to null
    // before it is removed (as a derived list may do) still leaves the index
    // whole when it goes.
    std::unordered_map<const void*, CPtrSlot*> slotOfItem;
    std::unordered_map<const CPtrSlot*, const void*> itemOfSlot;

    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;
};
