// Non-owning doubly linked list of pointers with a cursor. The list owns its
// slots, never the items.
#pragma once
#include <cstdint>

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
    CPtrSlot* cursor = nullptr;
    CPtrSlot* head = nullptr;
    CPtrSlot* tail = nullptr;
    int32_t count = 0;

private:
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;
};
