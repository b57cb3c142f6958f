// Base of the link kinds (serial, USB, TCP): the receive ring filled by the
// link's own receive thread, the stored settings, the use count and the byte
// statistics. The device itself is driven by the kind through the virtual
// operations.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "links/CAnswerEnd.h"
#include "links/CByteList.h"
#include "links/LinkParams.h"
#include "platform/pthread.h"

class CConnectList;

// Capacity of a link's receive ring.
constexpr int32_t LINK_RING_SIZE = 20485;
// Size of a link's own copy of its name, the terminating NUL included.
constexpr int LINK_NAME_BUFFER = LINK_NAME_MAX + 1;

class CConnect : public CByteList {
public:
    explicit CConnect(uint8_t linkType);
    virtual ~CConnect();

    // Compares the asked settings with the stored ones: validates them
    // (rewriting params.validFlags), writes params.matchFlags and returns 1
    // when name and channel match. Each kind adds its own validity condition.
    virtual int Matches(LinkParams& params);
    // Per-kind start, undone by End; called by OpenDevice and by the receive
    // thread.
    virtual int Begin() = 0;
    virtual void End() = 0;
    // Opens and configures the device from the settings; 1 or 0.
    virtual int OpenDevice(LinkParams& params) = 0;
    // Body of the receive thread; loops until the link is no longer open.
    virtual int ReceiveLoop(int keepGoing) = 0;
    // Writes n bytes; reports the count written; non-zero on success.
    virtual int WriteDevice(const uint8_t* data, uint32_t n, uint32_t& written) = 0;
    // Unblocks a receive loop that waits inside the device.
    virtual void StopIo() = 0;
    virtual void CloseDevice() = 0;

    int IsType(uint8_t type) const { return linkType == type ? 1 : 0; }
    uint8_t LinkType() const { return linkType; }
    int IsOpen() const { return open.load() != 0 ? 1 : 0; }
    int IsRunning();
    void SetRunning(int32_t value);
    // Waits until the receive thread's running flag equals value (non-zero
    // counts as 1), or, when waiting for 1, until the thread could not begin
    // or has ended.
    void WaitRunning(int32_t value);

    // 1 when the link is open for the caller (its use counted), else 0.
    int Open(CConnectList* list, LinkParams& params);
    int AddRef();
    // Removes one user; 1 when the link is (now) closed, 0 while others hold it.
    int Close();
    // Takes up to n bytes from the ring without waiting beyond one yield of
    // the processor; 1 when at least one byte was taken.
    int Read(uint8_t* buffer, uint32_t n, uint32_t& count);
    // Waits until the ring holds a byte, at most ms; 1 when it does. A
    // pending interrupt ends the wait (plat::InterruptPending). Under an
    // installed time source it does not wait (plat::WaitWithin).
    int WaitRx(uint32_t ms);
    int Write(const uint8_t* data, uint32_t n, uint32_t& written);
    int FlushRx();
    // Puts received bytes into the ring, waiting for room while the link is
    // open; returns the number put.
    int32_t PushRx(const uint8_t* data, uint32_t n);

    // An answer still owed on the link: a wait for it was cut short, so the
    // scale may still send it. It is expected until waitMs from now, and
    // counts as come once end (when given) finds it whole in the bytes that
    // come, or once bytes came and the line then stayed quiet for quietMs.
    // cameAt, when given, is the tick at which the last of its bytes that
    // the cut wait read came: its quiet time runs from then. A second one
    // before the first was taken keeps the later end, the longer quiet and
    // the later byte, and no end: neither answer alone tells when both have
    // come. Only the main thread, which reads the link, notes and takes it.
    void OweAnswer(uint32_t waitMs, uint32_t quietMs, std::unique_ptr<CAnswerEnd> end = nullptr,
                   std::optional<uint32_t> cameAt = std::nullopt);
    bool OwesAnswer() const { return owed != 0; }
    // Bytes came from the peer: counted, with when the last of them came,
    // whether or not they were put where they can be read yet (a TCP link
    // holds a frame's head until its tail). Any thread.
    void NoteBytesCame();
    uint32_t BytesCameCount() const { return bytesCame.load(); }
    uint32_t BytesCameAt() const { return bytesCameAt.load(); }
    // Takes the owed answer, if there is one: 1 with the tick until which it
    // is expected, its quiet time, (when end is given) what finds its end
    // and (when cameAt is given) when its last byte read so far came; the
    // link then owes nothing.
    int TakeOwed(uint32_t& until, uint32_t& quietMs, std::unique_ptr<CAnswerEnd>* end = nullptr,
                 std::optional<uint32_t>* cameAt = nullptr);

    void StoreParams(const LinkParams& params);
    void ResetParams();
    const LinkParams& Params() const { return params; }
    LinkParams& Params() { return params; }
    uint32_t UseCount() const { return useCount; }

    void GetTxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) const;
    void GetRxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) const;
    void ClearStats();
    void CountTx(uint32_t n);
    void CountRx(uint32_t n);

    // Ring size under the lock (for tests and diagnostics).
    int32_t Held();

    // The list that holds the link while it is open, and its neighbours there.
    CConnectList* owner = nullptr;
    CConnect* prev = nullptr;
    CConnect* next = nullptr;

protected:
    // Writes handed over to the receive thread (serial and USB links): the
    // main thread hands the bytes over and waits; the receive thread performs
    // them with DoWrite on its next pass, or while it waits for room in a
    // full ring. The wait ends without a write when the receive thread is no
    // longer running.
    int HandOverWrite(const uint8_t* data, uint32_t n, uint32_t& count);
    // On the receive thread: performs a handed-over write, if one is pending.
    void ServeHandedWrite();
    // Performs the handed-over write (writeData, writeLength), counting into
    // writeDone; returns its result.
    virtual int DoWrite() { return 0; }
    // Cuts short a device wait of the receive thread, so that a handed-over
    // write is performed at once.
    virtual void WakeReceiver() {}
    // Ends a wait of the receive thread in PushRx or IdleWait: a write was
    // handed over, or the link is closing.
    void WakeWaits();
    // On the receive thread: waits ms for nothing in particular, ending early
    // when WakeWaits is called. Under an installed time source, Sleep(ms).
    void IdleWait(uint32_t ms);

    // Guards writeState only; never held together with lock.
    std::mutex writeLock;
    // Signalled (with writeLock) when writeState returns to 0 or the receive
    // thread ends.
    std::condition_variable writeChanged;
    int32_t writeState = 0;  // 0 none, 1 pending, 2 being written
    const uint8_t* writeData = nullptr;
    uint32_t writeLength = 0;
    uint32_t writeDone = 0;
    int32_t writeResult = 0;

    // 1 only while Close calls End.
    int32_t closing = 0;
    std::mutex lock;
    // Signalled (with lock) when bytes enter the ring, room is made in it,
    // running or the thread's start state changes, or WakeWaits is called.
    std::condition_variable changed;
    int32_t wakeRequested = 0;  // under lock; set by WakeWaits
    uint8_t linkType;
    char nameBuffer[LINK_NAME_BUFFER];
    // Written by the main thread, read by the receive thread once per pass.
    std::atomic<int32_t> open{0};
    int32_t running = 0;
    uint32_t useCount = 0;
    std::atomic<uint32_t> bytesCame{0};
    std::atomic<uint32_t> bytesCameAt{0};
    // The owed answer (OweAnswer): expected until owedUntil.
    int32_t owed = 0;
    uint32_t owedUntil = 0;
    uint32_t owedQuietMs = 0;
    std::unique_ptr<CAnswerEnd> owedEnd;
    std::optional<uint32_t> owedCameAt;
    LinkParams params;
    uint32_t txLargest = 0, txSmallest = 0, txTotal = 0;
    // Written by the receive thread, read by the main thread.
    std::atomic<uint32_t> rxLargest{0}, rxSmallest{0}, rxTotal{0};

private:
    static void ThreadProc(void* link);
    // Ends a wait of WaitRx (an interrupt was taken).
    static void WakeReader(void* link);
    // Stops the receive thread, closes the device, leaves the list and undoes
    // every start-up.
    void Shutdown();
    // Stores the receive thread's start state and wakes whoever waits on it.
    void SetThreadDone(int32_t value);
    // 1 once the receive thread has ended or could not begin.
    int ReceiverGone() const;
    // Set by the receive thread once it has ended its start (running or
    // not), and again when it ends.
    std::atomic<int32_t> threadDone{0};
    plat::Thread thread;

    CConnect(const CConnect&) = delete;
    CConnect& operator=(const CConnect&) = delete;
};
