/*
 * A FIFO over one heap array: Put writes at writeIndex and Get reads at readIndex, both wrapping
 * to 0 at capacity. Only count tells full from empty, since the two indices are equal in both
 * cases.
 */
#include "links/CByteList.h"

#include <new>

CByteList::CByteList(int32_t cap) { Allocate(cap); }

CByteList::~CByteList() { Free(); }

void CByteList::Allocate(int32_t cap) {
    Free();
    if (cap <= 0)
        cap = 4096;
    // With nothrow, a failed allocation leaves storage null, and Put and Get then return 0.
    storage = new (std::nothrow) uint8_t[cap];
    capacity = cap;
    Clear();
}

int CByteList::Put(uint8_t byte) {
    if (!storage || count == capacity)
        return 0;
    storage[writeIndex] = byte;
    if (++writeIndex == capacity)
        writeIndex = 0;
    ++count;
    return 1;
}

int CByteList::Get(uint8_t& byte) {
    if (!storage || count == 0)
        return 0;
    byte = storage[readIndex];
    if (++readIndex == capacity)
        readIndex = 0;
    --count;
    return 1;
}

void CByteList::Clear() {
    writeIndex = 0;
    readIndex = 0;
    count = 0;
}

void CByteList::Free() {
    if (!storage)
        return;
    Clear();
    delete[] storage;
    storage = nullptr;
}
