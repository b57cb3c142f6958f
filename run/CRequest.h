// One command for one scale: its letter, link settings, scale, job arguments,
// data block, bound protocol machine and status fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "links/LinkParams.h"
#include "protocol/CMachine.h"
#include "protocol/ResultCode.h"

class CRequestList;

constexpr char CMD_ENQ = 5;
constexpr int REQ_DATA_SIZE = 4096;
constexpr int REQ_ADDRESS_SIZE = 513;
constexpr int REQ_FILE_PATH_SIZE = 1032;

// A buffer of N elements that reads as all zero until it is first written:
// it is taken from the heap at the first access that may write to it (one
// through a request that is not const), so that a request that never sends
// or receives data, or never names a file, holds no buffer. It is used as
// the array that it stands for: indexed, or taken as a pointer to its first
// element; its length is N (sizeof gives the size of the holder only).
template <typename T, size_t N>
class CLazyBuffer {
public:
    CLazyBuffer() = default;
    ~CLazyBuffer() { delete[] block; }
    T* Take() {
        if (!block)
            block = new T[N]();
        return block;
    }
    const T* Read() const { return block ? block : kZeros; }
    bool Taken() const { return block != nullptr; }
    // The first n elements (all N at most) become 0; no buffer is taken.
    void Zero(size_t n) {
        if (block)
            std::memset(block, 0, (n < N ? n : N) * sizeof(T));
    }
    operator T*() { return Take(); }
    operator const T*() const { return Read(); }
    T& operator[](size_t i) { return Take()[i]; }
    const T& operator[](size_t i) const { return Read()[i]; }
    T* begin() { return Take(); }
    T* end() { return Take() + N; }
    const T* begin() const { return Read(); }
    const T* end() const { return Read() + N; }

private:
    T* block = nullptr;
    static constexpr T kZeros[N] = {};

    CLazyBuffer(const CLazyBuffer&) = delete;
    CLazyBuffer& operator=(const CLazyBuffer&) = delete;
};

class CRequest {
public:
    explicit CRequest(char command);
    virtual ~CRequest();
    // Puts the next block to send into the data block: 0 more follow, 1 last
    // block, 2 nothing (more) to send, -1 error.
    virtual int GetData(int32_t block);
    // Takes a reply block that the machine put into the data block.
    virtual void PutData(int32_t block);
    // Called after every run of the request, before its report: ends the
    // request's own work on the computer's side (an unload's output file)
    // and returns the MessageCode of a failure in it, or -1 when there was
    // none. A run of the scale that succeeded but whose own work failed is
    // reported by that message alone and fails with BAD_DATA.
    virtual int FinishRun(ResultCode result);

    // Status fields; once err holds a failure none of them changes until
    // ClearState.
    int32_t tip = 0;
    int32_t log = 0;
    int32_t tmo = 0;
    int32_t stp = 0;
    int32_t err = 0;

    LinkParams link;
    char address[REQ_ADDRESS_SIZE];
    int32_t addressLength = 0;
    uint16_t platform = PLAT_E;
    CMachine* machine = nullptr;
    uint32_t flags = REQ_RADIO;
    int32_t scaleId = -1;
    char command = 0;
    int32_t firstIndex = -1;
    int32_t lastIndex = -1;
    int32_t date = -1;
    int32_t time = -1;
    // Data block: the bytes to send or received; taken when first written.
    CLazyBuffer<uint8_t, REQ_DATA_SIZE> data;
    int32_t dataLength = 0;
    int32_t blockNumber = 0;
    int32_t scanIndex = 0;
    int32_t scanCount = 0;
    int32_t scanRun = 0;
    int32_t scanRecord = 1;
    int32_t scanDone = 0;
    // The file that the request reads or writes; taken when first written.
    CLazyBuffer<char, REQ_FILE_PATH_SIZE> filePath;
    CRequestList* owner = nullptr;

    void SetDefaults();
    void ClearState();
    void SetTip(int32_t v);
    void SetLog(int32_t v);
    void SetTmo(int32_t v);
    void SetStp(int32_t v);
    void SetErr(int32_t v);
    void ResetData();
    // The producers' and checks' work counters back to their start.
    void ResetScan();
    void ClearFilePath();

    void ClearAddress();
    int AppendAddressChar(char c);
    void ClearCheckFlags();
    void SetChannel(uint32_t n);
    void SetPort(uint32_t n);
    void SetLinkTimeouts(uint32_t readMs, uint32_t writeMs);
    void SetComNumber(int32_t n);
    int SetComAddress(const char* text);
    int SetIpAddress(const char* text);
    int SetUsbAddress(const char* text);
    int SetAddress(const char* text);
    void SetFlag(uint32_t bits) { flags |= bits; }
    void ClearFlag(uint32_t bits) { flags &= ~bits; }
    bool HasFlag(uint32_t bits) const { return (flags & bits) != 0; }
    uint32_t IsRadio() const { return flags & REQ_RADIO; }
    void SetRadio() { flags |= REQ_RADIO; }
    void ClearRadio() { flags &= ~static_cast<uint32_t>(REQ_RADIO); }
    void CopyLinkFrom(const CRequest& source);

    // Reads an optionally signed decimal number from the first n characters
    // (n < 1: the whole text). 0 and the value stored, or 1 on an error. The
    // value saturates at the int32 range, so that an oversized number is
    // refused by the checks that follow instead of wrapping.
    static int ParseSigned(int32_t& destination, const char* text, int n);
    int SetFirstIndex(const char* text);
    int SetLastIndex(const char* text);
    int CheckDate() const;
    int CheckTime() const;
    int SetDateTimeNow();
    int ParseDate(const char* text);
    int SetDate(int32_t value);
    int ParseTime(const char* text);
    int SetTime(int32_t value);
    char SetCommand(char letter);

    int32_t GetDataLength() const { return dataLength; }
    int AppendData(uint8_t b);
    int StoreByte(uint8_t b) { return AppendData(b); }
    int SetData(const void* bytes, int n);

    // Machine binding.
    int AttachMachine();
    void ReleaseMachine();
    ResultCode Prepare();
    ResultCode Execute();
    void GetTxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total);
    void GetRxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total);

    static int CheckDateValue(int32_t date);
    static int CheckTimeValue(int32_t time);

private:
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;
};

// Status enquiry (command 5) that follows a load and logs the scale's reply.
class CEnqReq : public CRequest {
public:
    CEnqReq() : CRequest(CMD_ENQ) {}
    ~CEnqReq() override {}
    void PutData(int32_t block) override;
};
