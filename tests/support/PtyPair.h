// A pseudo-terminal pair standing in for a serial port: the serial link opens
// the terminal side through a COMn link in a folder named by SCALE_COM_DIR,
// and the test plays the scale on the controlling side.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/pserial.h"

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    int Master() const { return master; }
    // The terminal side; the pair keeps it open so that the controlling side
    // never sees a hang-up while the link is closed.
    int Terminal() const { return terminal; }
    const std::string& TerminalPath() const { return path; }

    bool Write(const std::string& bytes);
    // Fills the terminal side's output with bytes nobody reads, until it
    // takes no more.
    void FillOutput();
    // Reads until n bytes came or the real-time limit ran out.
    std::string Read(size_t n, int limitMs = 20000);
    // The terminal side's current settings.
    plat::PortSettings Settings() const;

private:
    int master = -1;
    int terminal = -1;
    std::string path;
};

// A folder of COMn links named by SCALE_COM_DIR for the object's lifetime.
class ComDir {
public:
    ComDir();
    ~ComDir();
    const std::string& Path() const { return dir.Path(); }
    // Makes COMn lead to the target device.
    void Link(int number, const std::string& target);

private:
    TempDir dir;
    std::string previous;
    bool hadPrevious = false;
};

// DTR and RTS switching recorded instead of done, installed for the object's
// lifetime. Each call is kept with its function and tick count; a function
// can be made to fail.
class RecordingModemLines : public plat::ModemLines {
public:
    struct Call {
        uint32_t function;
        uint32_t tick;
    };
    RecordingModemLines();
    ~RecordingModemLines() override;
    int Escape(int port, uint32_t function, uint32_t& err) override;
    std::vector<Call> Calls();
    std::vector<uint32_t> Functions();
    void FailOn(uint32_t function);

private:
    std::vector<Call> calls;
    uint32_t failing = 0;
};
