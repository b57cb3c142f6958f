// Shared parts of the fuzz targets: the entry point's declaration, the check
// that stops a run on a broken property, a reader of the fuzz input, a quiet
// report, a private current folder, and for the receiver targets a time
// source and a link whose answers come from the input.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "links/CConnect.h"
#include "platform/ptime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A broken property: says which and where, then aborts so that the fuzzer
// keeps the input.
[[noreturn]] void FuzzFail(const char* what, const char* file, int line);
#define FUZZ_CHECK(cond)                                \
    do {                                                \
        if (!(cond))                                    \
            FuzzFail(#cond, __FILE__, __LINE__);        \
    } while (0)

// Takes the fuzz input apart front to back; past the end every read gives
// zeros and empty texts.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : p(data), left(size) {}
    uint8_t Byte();
    uint16_t Word();
    // Up to n bytes.
    std::string Bytes(size_t n);
    // A piece led by its length byte.
    std::string Piece() { return Bytes(Byte()); }
    std::string Rest() { return Bytes(left); }
    size_t Left() const { return left; }

private:
    const uint8_t* p;
    size_t left;
};

// Once per process: report lines go to a console that discards them, and
// the current folder is a private temporary one (removed at exit), so that
// no run writes RUVIZ.DAT, BROAD.DAT or input files anywhere else.
void FuzzSetUp();
// Writes a file in the current folder.
void FuzzWriteFile(const char* name, const std::string& bytes);
// Reads a whole file; false when it cannot be opened.
bool FuzzReadFile(const char* name, std::string& bytes);

// Virtual milliseconds for the receiver targets. A sleep of the thread that
// installed it (the one that runs the machine, which sleeps only when no
// byte waits) moves the clock on by a poll step, so that time-outs expire in
// a few polls; other threads' sleeps only yield. A run whose clock passes
// the limit is taken for a hang; the waits for a link's receive thread to
// start or end, outside the run, count for nothing.
class StepTime : public plat::TimeSource {
public:
    explicit StepTime(uint32_t stepMs = 100, uint32_t limitMs = 24u * 3600u * 1000u);
    ~StepTime() override;
    uint32_t Tick() override { return now; }
    void Sleep(uint32_t ms) override;
    // A run: the clock counts from its start against the limit.
    void StartRun() {
        runStart = now;
        inRun = true;
    }
    void EndRun() { inRun = false; }

private:
    uint32_t stepMs, limitMs;
    uint32_t now = 1000;
    uint32_t runStart = 1000;
    bool inRun = false;
};

// A serial link kind kept in memory: every write is taken whole, and after
// the n-th write the n-th answer of the script arrives in the ring at once.
// Open it into the connection line's list with the settings the request
// will ask for, and the machines attach it as an open link.
class CRequest;
// The fields that a link and scale text set are each in their range.
void CheckRequestFields(const CRequest& r);
// The same link as far as a broadcast list line carries it: type, address,
// port or channel (not for USB) and the serial settings (not for TCP).
bool SameWrittenLink(const CRequest& a, const CRequest& b);

class ScriptedLink : public CConnect {
public:
    ScriptedLink() : CConnect(LINK_COM) {}
    ~ScriptedLink() override;
    int Begin() override { return 1; }
    void End() override {}
    int OpenDevice(LinkParams&) override { return 1; }
    int ReceiveLoop(int) override;
    int WriteDevice(const uint8_t* data, uint32_t n, uint32_t& written) override;
    void StopIo() override;
    void CloseDevice() override {}

    void AddAnswer(const std::string& bytes);
    uint32_t Writes() const { return writes; }

private:
    std::string answers[64];
    uint32_t answerCount = 0;
    uint32_t writes = 0;
    std::mutex stopLock;
    std::condition_variable stopped;
};
