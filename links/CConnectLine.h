// The connection line: the one place through which links are attached by
// their settings and reused, released by use count, read, written to all at
// once, and traced to LogBuffer.txt.
#pragma once
#include <cstdint>

#include "links/CConnect.h"
#include "links/CConnectList.h"
#include "links/LinkParams.h"

// Attach status bits.
enum : uint32_t {
    ATTACH_SHARED = 0x01,     // an open link with matching settings was reused
    ATTACH_NEW = 0x02,        // a new link was created
    ATTACH_FAILED = 0x04,     // no link results
    ATTACH_NO_MEMORY = 0x08,  // the link object could not be allocated
    ATTACH_NO_NAME = 0x10     // the name is null or empty
};

// Name of the trace file, in the current folder.
extern const char* const kTraceFileName;
// 1 when the trace file existed when the line was constructed.
extern uint8_t traceEnabled;
// What the trace keeps out, as the protocol machines apply it: with
// TRACE_CONCEAL_TX the body of a command after its letter, with
// TRACE_CONCEAL_RX the data bytes of a reply block. Those bytes are written
// as '*'; the lead byte, address, sequence number, control bytes and check
// bytes stay as sent or read, so that the trace still shows whether a frame
// was sound while the secret it carries does not reach the file.
enum : uint8_t { TRACE_CONCEAL_RX = 0x01, TRACE_CONCEAL_TX = 0x02 };
extern uint8_t traceConceal;

class CConnectLine {
public:
    CConnectLine();
    virtual ~CConnectLine();

    uint32_t Validate(LinkParams& params);
    // The link to use, or null; status receives the attach status bits.
    CConnect* Attach(uint32_t& status, LinkParams& params);
    // 1 when the link is closed and gone (or null), 0 while others hold it.
    int Release(CConnect* link);
    void ReleaseAll();
    // Reads up to n received bytes of the link; 1 when at least one was read.
    // Without trace, the caller writes the RX record of the bytes itself.
    int Read(CConnect* link, uint8_t* buffer, uint32_t n, uint32_t& count, bool trace = true);
    // Waits until the link has a received byte to read, at most ms; 1 when
    // it has (CConnect::WaitRx). A null link has none.
    int WaitRead(CConnect* link, uint32_t ms);
    // Writes the bytes to every open link in list order; non-zero only when
    // every write succeeded; count is the count written to the last link.
    // The TX records show the bytes from secretFrom up to secretTo as '*'.
    int Broadcast(const uint8_t* data, uint32_t n, uint32_t& count, uint32_t secretFrom = 0,
                  uint32_t secretTo = 0);
    // Throws away what the link has received. An answer that the link still
    // owes (CConnect::OweAnswer) is waited out first and thrown away with
    // it, so that the frame sent next can only be answered by what comes
    // after it: until it has come whole (as its end finds it), or bytes came
    // and the line then stayed quiet for its quiet time, or until the end of
    // its wait. A pending interrupt (plat::InterruptPending) ends that wait
    // at once, and the answer is then still owed.
    int Flush(CConnect* link);
    void TxStats(CConnect* link, uint32_t& largest, uint32_t& smallest, uint32_t& total);
    void RxStats(CConnect* link, uint32_t& largest, uint32_t& smallest, uint32_t& total);

    CConnectList& List() { return list; }

    // Trace records; skipped when tracing is off or the file cannot be opened.
    // A TX record shows the bytes from secretFrom up to secretTo as '*'.
    // They go into the file in order, together: at the end of a Broadcast,
    // at a Release, at the line's end (and when an ending signal ends the
    // program), or once many wait.
    static void TraceTx(const uint8_t* data, uint32_t n, uint32_t secretFrom = 0, uint32_t secretTo = 0);
    static void TraceRx(const uint8_t* data, uint32_t n);

private:
    void WaitOutOwed(CConnect* link);

    CConnectList list;

    CConnectLine(const CConnectLine&) = delete;
    CConnectLine& operator=(const CConnectLine&) = delete;
};

extern CConnectLine theConnectLine;
