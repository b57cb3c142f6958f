// One command for one scale: its letter, link settings, scale, job arguments,
// data block, bound protocol machine and status fields.
#pragma once
#include <cstdint>

#include "links/LinkParams.h"
#include "protocol/CMachine.h"
#include "protocol/ResultCode.h"

class CRequestList;

constexpr char CMD_ENQ = 5;
constexpr int REQ_DATA_SIZE = 4096;
constexpr int REQ_ADDRESS_SIZE = 513;
constexpr int REQ_FILE_PATH_SIZE = 1032;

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
    uint8_t data[REQ_DATA_SIZE];
    int32_t dataLength = 0;
    int32_t blockNumber = 0;
    int32_t scanIndex = 0;
    int32_t scanCount = 0;
    int32_t scanRun = 0;
    int32_t scanRecord = 1;
    int32_t scanDone = 0;
    char filePath[REQ_FILE_PATH_SIZE] = {};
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
