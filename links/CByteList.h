// Fixed-capacity ring of bytes. Not locked: the owner serialises access.
#pragma once
#include <cstdint>

class CByteList {
public:
    // A capacity of 0 or less becomes 4096 (see Allocate).
    explicit CByteList(int32_t capacity = 4096);
    virtual ~CByteList();

    void Allocate(int32_t capacity);
    int Put(uint8_t byte);
    int Get(uint8_t& byte);
    void Clear();
    int32_t Count() const { return count; }
    void Free();

protected:
    int32_t capacity = 0;
    uint8_t* storage = nullptr;
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    // Bytes held, from 0 to capacity.
    int32_t count = 0;

private:
    // Not copyable: the ring owns storage and deletes it in Free.
    CByteList(const CByteList&) = delete;
    CByteList& operator=(const CByteList&) = delete;
};
