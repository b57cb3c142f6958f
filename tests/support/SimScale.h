// A simulated scale for tests and for the standalone simscale program. It
// speaks the scale side of a platform protocol over a TCP loopback listener
// or a pseudo-terminal, answers commands, data blocks, queries and status
// polls, records every frame it receives, and injects faults on request.
//
// Platforms plug in as SimProtocol classes (SimPlatE here); a protocol reads
// the host's bytes one at a time and answers through SimScale::Answer, so a
// new platform only needs its own parser and answers.
//
// Timing: the scale's own thread never calls Sleep(); a delayed answer is
// due at a GetTickCount() value, so that tests with an injected clock
// (SettledTime) move time on only while the scale has nothing to do.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One exchange as the host's side saw it: the bytes it sent since the last
// answer, and the answer that followed them (empty for bytes left without
// one).
struct SimExchange {
    std::string sent;
    std::string answer;
};

// One frame received from the host.
struct SimFrame {
    uint8_t lead = 0;       // SOH, STX, EOT, ACK, ENQ (platform E)
    std::string id;         // the six-digit scale text of SOH and ENQ frames
    std::string seqText;    // the sequence field as received
    int64_t seq = -1;       // its value
    std::string body;       // bytes between '*' and ETX
    bool preamble = false;  // the radio preamble came before it
    bool checksOk = false;  // both check bytes were right
    bool addressed = true;  // this scale answered (or would have) the frame
    bool answerDue = false; // an answer of the scale's was still to be sent when it came
    std::string raw;        // lead byte to the last check byte
    // The command or query letter of SOH frames, else 0.
    char Letter() const { return lead == 0x01 && !body.empty() ? body[0] : 0; }
};

// Faults, each used up frame by frame in this order of precedence: a closed
// connection, silence or a NAK for an 'M', silence, a NAK, a wrong sequence
// number. Frames are counted
// from 1 over those addressed to this scale (the host's ACKs of reply blocks
// included); the counted faults start at frame faultFrom.
struct SimFaults {
    int faultFrom = 1;          // first frame the counted faults apply to
    int closeOnFrame = 0;       // close the connection when this frame arrives (TCP)
    int silentLeaves = 0;       // leave k 'M' commands unanswered (from the first on)
    int nakLeaves = 0;          // answer k 'M' commands with a NAK (from the first on)
    bool silentAll = false;     // from faultFrom on, never answer
    int silentFirst = 0;        // leave k frames unanswered
    int nakFirst = 0;           // answer k frames with a NAK frame
    int wrongSeqFirst = 0;      // k answers carry a wrong sequence number
    int dataInAckFirst = 0;     // k ACK answers carry a byte between '*' and ETX
    std::string noise;          // bytes sent before each answer
    uint32_t replyDelayMs = 0;  // each answer is sent this long after its frame
    bool dropTrail = false;     // answers end after the XOR byte
    uint32_t lastByteLateMs = 0;  // the last byte of each answer is sent this long after the rest
    std::string seqPrefix;      // put before the sequence digits of every answer ("0", "+")
    bool badChecks = false;     // answers carry wrong check bytes
    // Platform D: k reply blocks with a wrong additive or XOR check byte; k
    // status polls answered with a lone EOT.
    int badBccFirst = 0;
    int badXorFirst = 0;
    int statusEotFirst = 0;
};

class SimScale;

class SimProtocol {
public:
    explicit SimProtocol(SimScale& scale) : scale(scale) {}
    virtual ~SimProtocol() {}
    // One byte from the host.
    virtual void Feed(uint8_t b) = 0;
    // A new connection: forget any frame half received.
    virtual void Reset() = 0;

protected:
    SimScale& scale;
};

enum class SimPlatform { D, E };

class SimScale {
public:
    explicit SimScale(SimPlatform platform = SimPlatform::E);
    ~SimScale();

    // Transports; call one, then Start.
    // A loopback address (127.0.0.0/8, 127.0.0.1 when none is given); port
    // 0: a free port. Any other address is refused.
    bool ListenTcp(uint16_t port = 0, const char* address = nullptr);
    uint16_t Port() const { return port; }
    bool OpenPty();
    const std::string& PtyPath() const { return ptyPath; }
    bool Start();
    void Stop();

    // The scale: its identifier (-1 answers every identifier), the reply
    // blocks of a query letter, the status block of the ENQ.
    //
    // The reply blocks of an unload, when none were set for its letter: the
    // data blocks of the last load of the same kind that the scale took,
    // once it took one (PLU items: 'U' loaded, 'D' and 'F' unloaded alike;
    // nutrition: 'n', 'd'; recipes: 'I' or 'Q', 'N'), the same blocks in the
    // same order. Before that, and for the other letters, sample blocks.
    void SetScaleId(int32_t id);
    void SetReply(char letter, const std::vector<std::string>& blocks);
    void SetStatus(const std::string& block);
    void SetFaults(const SimFaults& faults);
    // Trace of the frames received and the answers sent, one line each.
    void SetLog(FILE* out);

    // Whether the frames received are kept for Frames and DataBlocks (they
    // are unless this turns it off): a scale that runs long and reports
    // nothing keeps none. CountFrames counts them either way.
    void SetKeepFrames(bool keep);
    // What the scale received.
    std::vector<SimFrame> Frames() const;
    size_t FrameCount() const;
    // Bodies of the data frames received since the last command.
    std::vector<std::string> DataBlocks() const;
    // Frames received with this lead byte (and, for SOH, this letter).
    int CountFrames(uint8_t lead, char letter = 0) const;
    void ClearFrames();
    // Waits in real time until n frames were received (false after realMs).
    bool WaitFrames(size_t n, uint32_t realMs) const;
    // Recording of the byte stream as exchanges (for replaying a run's
    // frames): switching it on starts a new recording; Exchanges is what
    // was recorded since.
    void SetRecording(bool on);
    std::vector<SimExchange> Exchanges() const;
    int Connections() const { return connections.load(); }
    // TCP: waits in real time until every connection that the scale took
    // was closed, and so every byte that came before the close was handled
    // (false after realMs). A frame that nothing answers, such as the last
    // ACK of a host, is then among the frames once the host has ended.
    bool WaitConnectionsClosed(uint32_t realMs) const;

    // Bytes of the host handled and bytes sent on the present connection (a
    // TCP connection, or the pty since its other side was opened), and
    // whether an answer is due and not yet sent: what SettledTime waits on.
    void Counts(uint32_t& in, uint32_t& out) const;
    bool AnswerDue() const;
    // True while nothing is on its way at the scale: no byte of the host
    // waits to be read or is being handled, and no answer waits to be sent.
    bool Quiet() const;

    // --- for the protocols ---
    // Queues an answer (after the configured delay, with the noise before it).
    void Answer(const std::string& bytes);
    // Records a frame; returns the faults that apply to it.
    struct Verdict {
        bool close = false, silent = false, nak = false;
    };
    Verdict Received(const SimFrame& frame);
    // Which kind of load a command letter sends, or an unload letter asks
    // for back (an index of the table in SimScale.cpp); -1 for none.
    static int LoadKind(char letter, bool unload);
    // Faults of one answer, used up as they are taken.
    bool TakeWrongSeq();
    bool TakeBadBcc();
    bool TakeBadXor();
    bool TakeStatusEot();
    bool TakeDataInAck();
    bool ScaleIdMatches(const std::string& id) const;
    std::vector<std::string> ReplyBlocks(char letter) const;
    std::string StatusBlock() const;
    SimFaults Faults() const;
    void Log(const char* what, const std::string& bytes);

private:
    void Loop();
    void CloseConnection();
    bool TakeCounted(int SimFaults::*counter);
    void NewConnection();
    void TakePtyOpens();
    void FlushDue();
    // The faults that apply to a frame just received (mutex held).
    Verdict Judge(const SimFrame& frame);
    bool WriteAll(const std::string& bytes);

    std::unique_ptr<SimProtocol> protocol;
    int listenFd = -1;
    int connFd = -1;
    int ptyFd = -1;
    int watchFd = -1;  // openings of the pty's terminal side
    uint16_t port = 0;
    std::string ptyPath;
    std::thread thread;
    int wakeFd = -1;  // signalled by Stop
    std::atomic<bool> stopping{false};
    std::atomic<bool> closeRequested{false};
    std::atomic<int> connections{0};
    std::atomic<int> connectionsClosed{0};
    // For Quiet: the descriptor that the host's bytes come on, and whether
    // bytes read from it are being handled.
    std::atomic<int> readFd{-1};
    std::atomic<bool> handling{false};

    mutable std::mutex mutex;
    FILE* log = nullptr;
    int32_t scaleId = -1;
    std::map<char, std::vector<std::string>> replies;
    std::string status;
    SimFaults faults;
    bool keepFrames = true;
    std::vector<SimFrame> frames;
    std::map<std::pair<uint8_t, char>, int> counted;  // frames by lead and letter
    std::vector<std::string> dataBlocks;
    // What the loads left: the blocks of the last load of each kind. A
    // load's first block that the scale takes replaces what the kind held.
    std::map<int, std::vector<std::string>> loaded;
    int loadKind = -1;        // the kind of the last command, while its data may come
    bool loadTaken = false;   // a block of that command was taken
    struct Pending {
        uint32_t due;
        std::string bytes;
    };
    std::vector<Pending> pending;
    uint32_t bytesIn = 0;   // host bytes fully handled
    uint32_t bytesOut = 0;  // bytes written to the host
    bool recording = false;
    std::vector<SimExchange> exchanges;
    std::string unanswered;  // bytes of the host since the last answer
    int answeredFrames = 0; // addressed frames received, for closeOnFrame
};

// Platform E, scale side.
class SimPlatE : public SimProtocol {
public:
    explicit SimPlatE(SimScale& scale) : SimProtocol(scale) {}
    void Feed(uint8_t b) override;
    void Reset() override;

    // A frame as a platform E scale sends it: lead, sequence, '*', data,
    // ETX, BCC, XOR and a trailing byte.
    static std::string Frame(uint8_t lead, int64_t seq, const std::string& data, bool trail = true,
                             const std::string& seqPrefix = std::string(), bool badChecks = false);
    // Letters whose answer comes in several blocks closed by EOT.
    static bool IsMultiBlockQuery(char letter);

private:
    void Complete();
    void Handle(const SimFrame& f, bool addressed);
    void Send(uint8_t lead, int64_t seq, const std::string& data);

    enum class Stage { Idle, Id, AfterId, Seq, Body, Bcc, Xor };
    Stage stage = Stage::Idle;
    SimFrame cur;
    uint8_t bcc = 0, xorByte = 0;
    uint32_t sum = 0;
    int preambleRun = 0;  // bytes of 0x55 / 0xFF seen in a row
    // The exchange in progress.
    bool exchangeAddressed = true;
    bool broadcastState = false;
    std::vector<std::string> queryBlocks;
    size_t queryNext = 0;
    bool queryMulti = false;
    bool queryOpen = false;
    bool eotSent = false;
};
