// Serial ports for the serial link: a COM port number mapped onto a device
// path, port settings from a settings text (the "COM3: baud=9600 parity=E
// data=7 stop=2" form) applied onto the terminal settings, reads and writes
// with time-outs, and the DTR and RTS lines. Errors are errno values.
#pragma once
#include <cstdint>

namespace plat {

constexpr int INVALID_PORT = -1;

// Device path of COM port n: $SCALE_COM_DIR/COMn when SCALE_COM_DIR is set,
// else /dev/ttyS<n-1>. 1 when it fitted into the buffer.
int ComPortPath(int32_t number, char* path, int size);

// Opens the port for this process alone (an exclusive lock, and exclusive
// use of the terminal); returns the handle or INVALID_PORT with err set.
int OpenComPort(const char* path, uint32_t& err);
void CloseComPort(int port);

// The port's settings, as the terminal keeps them.
struct PortState {
    alignas(8) unsigned char bytes[128];
};
int GetCommState(int port, PortState& state, uint32_t& err);
int SetCommState(int port, const PortState& state, uint32_t& err);
// Fills the settings from a settings text: an optional device name ending in
// ':', then any of baud=N, parity=N|O|E|M|S, data=5..8, stop=1|1.5|2. The
// port is made raw (no line editing, no translation, no flow control);
// settings the text does not name are kept. 0 with err EINVAL for a text or
// combination the port cannot take.
int BuildCommState(const char* text, PortState& state, uint32_t& err);
// Reads back what a state holds (for checks and tests).
struct PortSettings {
    uint32_t baud;
    char parity;  // 'N', 'O', 'E', 'M', 'S'
    int dataBits;
    int stopBits;  // 1 or 2 (2 also stands for 1.5 with 5 data bits)
    bool raw;
};
void DescribeCommState(const PortState& state, PortSettings& settings);

// Read and write time-outs, in ms, as the serial link sets them.
struct CommTimeouts {
    uint32_t readInterval = 0;
    uint32_t readMultiplier = 0;
    uint32_t readConstant = 0;
    uint32_t writeMultiplier = 0;
    uint32_t writeConstant = 0;
};
constexpr uint32_t kNoReadWait = 0xFFFFFFFFu;  // readInterval: return at once
// Longest wait of one write without a write time-out.
constexpr uint32_t kWriteWaitLimitMs = 2000;

// A wake-up signal for a thread that waits in ReadPort.
int CreateWake();
void SignalWake(int wake);
void CloseWake(int wake);

// Reads up to n bytes: with readInterval kNoReadWait what has arrived;
// otherwise waits up to readConstant + n * readMultiplier ms for the bytes,
// and returns once more than readInterval ms pass between two bytes, or as
// soon as the wake signal (when not -1) is given. 1 with the count (possibly
// 0), or 0 with err.
int ReadPort(int port, uint8_t* buffer, uint32_t n, const CommTimeouts& t, uint32_t& count, uint32_t& err,
             int wake = -1);
// Writes up to n bytes within writeConstant + n * writeMultiplier ms (or
// kWriteWaitLimitMs without a write time-out). 1 with the count written (a
// time-out is a success with fewer bytes), or 0 with err.
int WritePort(int port, const uint8_t* data, uint32_t n, const CommTimeouts& t, uint32_t& count,
              uint32_t& err);
// Status of the port: bytes waiting in each direction. Clears nothing else.
struct ComStat {
    uint32_t inQueue = 0;
    uint32_t outQueue = 0;
};
int ClearCommError(int port, uint32_t& errors, ComStat& stat);

// DTR and RTS switching functions.
enum : uint32_t { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

// The DTR and RTS lines of a port. Tests install a recording stand-in.
class ModemLines {
public:
    virtual ~ModemLines() {}
    // Applies one switching function; 1, or 0 with err.
    virtual int Escape(int port, uint32_t function, uint32_t& err) = 0;
};
// Installs the lines in use; null restores the port's own.
void SetModemLines(ModemLines* lines);
int EscapeCommFunction(int port, uint32_t function, uint32_t& err);

}  // namespace plat
