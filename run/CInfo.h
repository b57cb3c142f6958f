// The report and run control of a program: the output mode, the fixed
// message table, the result file RUVIZ.DAT, the link and scale text parser,
// the runners of one request and of a queue, and the broadcast list
// BROAD.DAT with its queue and editors.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pfile.h"
#include "platform/plock.h"
#include "protocol/ResultCode.h"

class CRequest;
class CRequestList;
class CInfo;
struct LeaveStarts;

// Where the report goes.
enum ReportMode : uint8_t {
    REPORT_UNSET = 0,    // before the first SetMode: lines go to the result file
    REPORT_CONSOLE = 1,  // started without arguments
    REPORT_FILE = 2,     // started with arguments: lines appended to RUVIZ.DAT
    REPORT_CLOSED = 3    // set by the destructor
};

// The fixed report lines; the code is the index of the line's text.
enum MessageCode : int {
    MSG_COMMAND_SENT = 0,
    MSG_SCALE_CONFIGURED = 1,
    MSG_CLOCK_SET = 2,
    MSG_STAMP_SET = 3,
    MSG_CURRENCY_LOADED = 4,
    MSG_UNLOAD_DONE = 5,
    MSG_LOAD_DONE = 6,
    MSG_TOTALS_CLEARED = 7,
    MSG_INDICES_CLEARED = 8,
    MSG_RECIPES_CLEARED = 9,
    MSG_BAD_ARGUMENTS = 10,
    MSG_NO_CONNECTION = 11,
    MSG_BAD_SCALE = 12,
    MSG_NO_FIRST_INDEX = 13,
    MSG_NO_LAST_INDEX = 14,
    MSG_FIRST_AFTER_LAST = 15,
    MSG_BAD_INDEX = 16,
    MSG_NO_UNLOAD_TYPE = 17,
    MSG_UNLOAD_FILE_CLOSE = 18,
    MSG_NO_RECIPE = 19,
    MSG_RECIPE_FIRST_AFTER_LAST = 20,
    MSG_BAD_BAUD = 21,
    MSG_BAD_PARITY = 22,
    MSG_BAD_DATABITS = 23,
    MSG_BAD_STOPBITS = 24,
    MSG_BAD_PORT = 25,
    MSG_BAD_SCALE_INFO = 26,
    MSG_BAD_PLATFORM = 27,
    MSG_BAD_RADIO = 28,
    MSG_FILE_OPEN = 29,
    MSG_FILE_WRITE = 30,
    MSG_FILE_CONTENT = 31,
    MSG_FILE_TOO_LONG = 32,
    MSG_NO_FILE_NAME = 33,
    MSG_BUILD_COMMAND = 34,
    MSG_SEND_COMMAND = 35,
    MSG_RECEIVE_DATA = 36,
    MSG_ENQ_NOT_SENT = 37,
    MSG_BAD_COMMAND = 38,
    MSG_RECEIVE_ACK = 39,
    MSG_SEND_DATA = 40,
    MSG_TERMINATOR = 41,
    MSG_WRONG_PASSWORD = 42,
    MSG_NO_PASSWORD = 43,
    MSG_NO_IDENTIFIER = 44,
    MSG_BAD_IDENTIFIER = 45,
    MSG_NO_DATE = 46,
    MSG_BAD_DATE = 47,
    MSG_NO_TIME = 48,
    MSG_BAD_TIME = 49,
    MSG_CURRENCY_RANGE = 50
};
constexpr int MSG_COUNT = 51;

// Text of a message code (Windows-1252 bytes); null outside 0..50.
const char* MessageText(int code);

// Console byte (code page 850) for each byte of report text (Windows-1252).
extern const uint8_t ConsoleCharTable[256];

// Version printed in the start line when a program gives none of its own.
constexpr int INFO_VERSION_MAJOR = 2;
constexpr int INFO_VERSION_MINOR = 307;

// Names of the files in the current folder.
extern const char* const RESULT_FILE_NAME;     // "RUVIZ.DAT"
extern const char* const BROADCAST_FILE_NAME;  // "BROAD.DAT"

// A parser state: handles the character under CInfo::cursor; nonzero goes on.
typedef int (*ParseState)(CInfo* info);

class CInfo {
public:
    CInfo();
    virtual ~CInfo();

    // ---- Mode and report lines -------------------------------------------
    // REPORT_CONSOLE or REPORT_FILE: stores it and returns the previous mode;
    // any other value returns 4 and changes nothing.
    int SetMode(int newMode);
    int Mode() const { return mode; }

    // Start of the report: in file mode a dash line and
    // "[INICIO ] <file> - ver <major>.<minor>  (WIN32)"; on the console a
    // short banner with the program's name and version.
    void Begin(const char* fileName, int major = INFO_VERSION_MAJOR, int minor = INFO_VERSION_MINOR);
    // "Encerrando <file>" on the console, "[FINAL  ] Encerrando <file>" in the file.
    void End(const char* fileName);
    // A load run from the command line owes its end line from its start line
    // on (call it after Begin, on the thread that runs the load). End writes
    // it, after the lines that the load's interrupt cut, as a write that the
    // interrupt does not cut (plat::OwedWrite). Where the interrupt ends the
    // program in order before that (the load's thread held in a read that a
    // file system holds, or ending it as a report line closes), an ending
    // hook writes them: once, after every line that the load wrote, and no
    // line of the load comes after them. The end line counts as written only
    // once it is in the file (or, refused there, on standard error).
    void OweEndLine(const char* fileName);

    void Line(const char* text);         // a report line (console or result file)
    void Report(int code);               // the line of a MessageCode; nothing outside 0..50
    void ConsoleLine(const char* text);  // a line on the console only
    void Phase(const char* text);        // "[FASE nn]*text*", console only
    void Ok(const char* text);           // "[OK     ]*text*", console only
    void Warn(const char* text);         // "[AVISO  ]*text*", console only

    // ---- Reply blocks -----------------------------------------------------
    // "[%c%6.6ld]" (command letter, blank for a control character, block
    // number capped at 999999) or "[%c-%5.5ld]" for a negative block number.
    void FormatPrefix(char* buffer, const CRequest* request);
    // Console only: the data block in lines of at most 79 characters, each
    // led by the prefix.
    void ShowData(CRequest* request);
    // A received block: ShowData on the console; in the result file the
    // prefix, the raw bytes and a line end. 0 when the result file did not
    // take the line, else 1.
    int LogReply(CRequest* request);

    // ---- Output primitives ------------------------------------------------
    // Appends n bytes (n <= 0: up to the 0 byte) to RUVIZ.DAT in text mode,
    // then a line end when asked, all in one append. Returns 1 when
    // everything was written. The first time that the file cannot take a
    // line, standard error says so and why; from then on this line and every
    // later one go to standard error as they are (a line end as "\n") and
    // none to the file, which so holds an unbroken first part of the run's
    // lines. Returns 0 for a line that is not in the file. The line is under
    // way, in a write window (plat::WriteWindow), from before it waits for
    // the file's lock (which another program may hold) until it is in: a run
    // that its interrupt ends once nothing is owed waits for it.
    int AppendResultFile(const void* text, int n, int newline);
    // Writes the bytes through ConsoleCharTable to the console, then CR LF
    // when asked. A UTF-8 terminal gets the code page 850 bytes as UTF-8.
    void WriteConsole(const void* text, int n, int crlf);

    // A report line as a terminal shows it (through ConsoleCharTable, in the
    // terminal's character set: plat::TerminalText), then "\n", to a stream.
    void ShowLine(FILE* stream, const std::string& line);

    // Console stream (standard output unless a test sets another) and
    // terminal kind: -1 decided by the locale, 0 raw bytes, 1 UTF-8.
    void SetConsole(FILE* stream, int utf8 = -1);
    // Between the two, what goes to the console is gathered and then shown
    // in one write, so that nothing another writer puts on the same
    // terminal (the interrupt notice on standard error) comes inside it: a
    // request's outcome and its status line stay together. Nothing waits
    // for that other writer.
    void GatherConsole();
    void ShowGathered();

    // A failure of the run as a person is told of it: its report line as it
    // went to the result file (an error line, the status line after a
    // failure, a failed edit of the broadcast list; empty for a failure that
    // wrote none), the cause noted for it (plat::NoteFailure; an error line's
    // only), and whether the line and its cause went to standard error
    // already, in place of the result file that refused them.
    struct Failure {
        std::string line;
        std::string cause;
        bool shown = false;
    };
    // The failures of the run so far, in their order.
    const std::vector<Failure>& Failures() const { return failures; }
    // "program: cause" on standard error when that is a terminal (the cause
    // in the terminal's character set); nothing for no cause.
    void TellCause(const std::string& cause);
    // Gives the last failure this cause when it has a line and no cause.
    void ExplainLastFailure(const std::string& cause);

    // ---- Results ----------------------------------------------------------
    // At most one message line for the outcome of the request's last run,
    // read from its bound machine; 1 when a line was written.
    int ReportResult(CRequest* request);
    // The message code for a result and a command letter (the table that
    // ReportResult applies).
    static int ResultMessage(int result, char command);

    // ---- Link and scale text ----------------------------------------------
    // Mode 0 a link text, mode 1 a scale text; returns the number of fields
    // read, 0 when the text is refused (a reported message refuses it).
    int ParseSpec(CRequest* request, const char* text, int specMode);
    int ParseLink(CRequest* request, const char* text);
    int ParseScale(CRequest* request, const char* text);
    // Where the texts parsed next come from, for the cause that a refused
    // text notes (plat::NoteFailure) before its message: place leads it
    // ("BROAD.DAT line 3: "; empty for the command line) and outcome ends it
    // (what is done without the text). Set until the next call.
    void SetParsePlace(const std::string& place, const std::string& outcome);

    // ---- Running ----------------------------------------------------------
    // One request: validation, link, protocol, report; its result byte goes
    // to lastResult. A null request gives BAD_REQUEST (255).
    // sent, when given, is told whether the run sent the scale a frame or
    // part of one.
    ResultCode RunRequest(CRequest* request, bool* sent = nullptr);
    // Validation only (nothing sent), reported; the machine stays bound.
    ResultCode RunSingle(CRequest* request);
    // The requests of a list in order; after the first failure only the 'M'
    // requests run, and the first failure stays the result. BAD_REQUEST for
    // a null or empty list (lastResult untouched then). While it runs,
    // SIGINT, SIGTERM and SIGHUP are interrupts (plat::InterruptScope): one
    // fails the request under way (never an 'M' request, which runs whole)
    // and is kept in plat::InterruptTaken for the caller, who ends the
    // program by it (plat::EndByInterrupt).
    ResultCode RunList(CRequestList* list);
    // RunList of the broadcast queue, then FreeQueue. When the queue had to
    // leave out a BROAD.DAT that could not be used, a run that went through
    // gives BAD_DATA instead of SUCCESS.
    ResultCode RunQueue();
    void FreeQueue();

    // ---- Broadcast queue --------------------------------------------------
    // Builds the queue for a command request: from BROAD.DAT when it exists,
    // else E, the command, ENQ and M for the command request's scale alone.
    void BuildQueue(CRequest* command);
    CRequest* NewQueued(char command);
    void BuildSingleQueue(CRequest* command);
    void LoadBroadcastList(CRequest* command);
    // Reads the token pairs of an open BROAD.DAT into owned 'E' entries;
    // 1 when at least one pair was read and the whole file read cleanly. A
    // link at the end whose scale never came keeps its entry, with no scale.
    int ReadBroadcastFile(FILE* file, CRequest* command);
    void NormaliseQueue(CRequest* command);
    static int SamePort(const CRequest* a, const CRequest* b);
    static void CopyPort(CRequest* to, const CRequest* from);
    static int SameSerial(const CRequest* a, const CRequest* b);
    static void CopySerial(CRequest* to, const CRequest* from);

    // ---- Broadcast list editing -------------------------------------------
    // Each tells how it went, besides its report lines: SUCCESS; BAD_DATA
    // when BROAD.DAT could not be read whole, written or deleted (or there is
    // no list to write); BAD_PARAMETER for an entry that would not read back;
    // BAD_SCALE for a scale that is not listed; BAD_MEMORY when an entry
    // could not be made or taken out; BAD_REQUEST for no request.
    // Given an editor's lock (LockBroadcastList), BROAD.DAT is deleted only
    // while that is held, or where the name is a link into nothing.
    ResultCode DeleteBroadcastFile(const plat::NamedLock* lock = nullptr);
    // An edit reads BROAD.DAT afresh (the list of an earlier edit is
    // dropped), and leaves the edited list for WriteBroadcastFile. It reads
    // the list through the editor's lock (LockBroadcastList), and only while
    // that lock is held: one that is not leaves no list to edit (reported).
    // Without a lock, the edit takes one of its own for the read alone.
    ResultCode AddToBroadcastList(CRequest* request, const plat::NamedLock* lock = nullptr);
    ResultCode RemoveFromBroadcastList(CRequest* request, const plat::NamedLock* lock = nullptr);
    ResultCode WriteBroadcastFile();
    // A new list that holds the request's scale alone takes the place of
    // BROAD.DAT, whatever it held, in one step: a refused entry or a failed
    // write leaves the old list as it was. The old list is reported deleted
    // only when it was replaced.
    ResultCode ReplaceBroadcastList(CRequest* request, const plat::NamedLock* lock = nullptr);
    // The lock of the broadcast list: BROAD.DAT itself, locked by whichever
    // of its names (plat::LockNamedFile). Loads hold it shared while they
    // read; an editor holds it exclusively for one edit, from its read to
    // its write or delete, and while there is no list it holds the folder
    // instead, so that editors who make a first list take their turns. The
    // edit then works on the list as its lock found it. Held while the
    // returned lock lives.
    plat::NamedLock LockBroadcastList(plat::LockKind kind);
    // The link token that the writer stores for an entry ("COM1:19200,n,8,1,0",
    // "192.168.1.20,4001", ...); 0 when the entry has no writable link.
    static int FormatLinkToken(const CRequest* entry, char* buffer, int size);

    // ---- Fields -----------------------------------------------------------
    CRequestList* queue = nullptr;
    uint8_t mode = REPORT_UNSET;
    int32_t phase = 0;
    char message[1024];

    // Parser state (set up afresh by every ParseSpec).
    int32_t fieldsRead = 0;
    uint32_t tokenSeen = 0;
    uint32_t ipSeen = 0;
    CRequest* target = nullptr;
    const char* cursor = nullptr;
    int32_t number = 0;
    ParseState state = nullptr;
    uint32_t reported = 0;  // a message was reported during this parse
    const char* parseText = nullptr;  // the whole text being parsed
    int parseMode = 0;                // 0 a link text, 1 a scale text

    // Parser states.
    static int ParseAddress(CInfo* info);
    static int ParseBaud(CInfo* info);
    static int ParseParity(CInfo* info);
    static int ParseAfterParity(CInfo* info);
    static int ParseDataBits(CInfo* info);
    static int ParseAfterDataBits(CInfo* info);
    static int ParseStopBits(CInfo* info);
    static int ParsePort(CInfo* info);
    static int ParseScaleId(CInfo* info);
    static int ParseScaleInfo(CInfo* info);
    static int ParsePlatformLetter(CInfo* info);
    static int ParseRadioLetter(CInfo* info);
    static int ParseEnd(CInfo* info);

private:
    CInfo(const CInfo&) = delete;
    CInfo& operator=(const CInfo&) = delete;

    int ParseFail(int code);
    // What is wrong with the text at the cursor, for a person: the cause of
    // ParseFail's message.
    std::string ParseFault(int code) const;
    std::string parsePlace;    // SetParsePlace
    std::string parseOutcome;
    // The end line of End.
    std::string EndLine(const char* fileName) const;
    // Appends the line (the end line of End when endLine is set) to the
    // result file after the kept lines: AppendResultFile.
    int AppendLine(std::string line, bool endLine);
    // With lineLock held: writes the kept lines to the result file, in their
    // order. True when none is left; also when the load's interrupt cut one
    // and mayKeep allows it to be kept for the next append (an owed line
    // does not). False when the file refused one (resultFileLost): the lines
    // left are for ShowKept.
    bool WriteKept(bool mayKeep);
    // With lineLock held: shows the kept lines on standard error, in place
    // of the result file that refused them, and forgets them.
    void ShowKept();
    // The ending hook of OweEndLine.
    static void WriteOwedEndLine(void* info);
    // Whether the ending hook of the owed end line writes the run's last
    // lines (the end is in order and the end line is owed).
    bool EndLineHookWrites() const;
    // The failure's line and cause on standard error, when that is a
    // terminal, and so shown.
    void TellNow(Failure& failure);
    // An ending hook: a file left torn (plat::NoteFileLeft) whose error line
    // was not written gets it (MSG_FILE_WRITE) in the report, and a person
    // at the terminal is told.
    static void TellFileLeft(void* info);
    void Accumulate(char digit);
    int ConsoleIsUtf8();
    void WriteShown(FILE* stream, const void* text, size_t count, int utf8);
    void PrintTagged(const char* tag, const char* text);
    // The edit of the broadcast list under way, from the line that tells
    // its change (or from its write) until its last line: one write window
    // (plat::WriteWindow) for it all. An ending signal that comes meanwhile
    // is decided at the list's commit point: before it the old list stays
    // and the report ends with the failed write's line, after it the edit
    // goes through; its lines are owed (plat::OwedWrite), and the run ends
    // by the signal as FinishEdit closes the window.
    void BeginEdit();
    void FinishEdit();
    int OpenEditList(int fromNothing, const plat::NamedLock* lock);
    int ReadEditList(int fromNothing, const plat::NamedLock& lock);
    // RunRequest of one request of a list; an 'M' request is not cut short
    // by an interrupt. stepsAside: an 'M' whose frame is out stops when an
    // interrupt is taken (BAD_SEND, nothing reported), to go on after the
    // other scales were sent theirs.
    ResultCode RunKeepingLeaveWhole(CRequest* request, bool* sent = nullptr, bool stepsAside = false);
    ResultCode AddEntry(CRequest* request, int fromNothing, const plat::NamedLock* lock);
    // why: what a person is told of a refusal, when there is more to say.
    int CheckWritableEntry(const CRequest* request, std::string& why);
    void ForgetListText(const CRequest* entry);

    FILE* console = nullptr;
    int consoleUtf8 = -1;
    FILE* gatherStream = nullptr;  // the console's lines gathered (GatherConsole), or null
    FILE* gatheredFrom = nullptr;  // the console they are shown on
    char* gathered = nullptr;
    size_t gatheredSize = 0;
    int quiet = 0;          // parse without reporting (checking an entry)
    int listFault = 0;      // the last BROAD.DAT read stopped short (why: InfoBroadcast.cpp)
    int listPartial = 0;    // ... or ended with a link whose scale never came
    int listRefused = 0;    // the queue's BROAD.DAT exists but could not be used
    // What a person is told of the last read of BROAD.DAT that stopped
    // short or ended with a link whose scale never came (its address in
    // partialAddress): where in the file, what, and what is done then.
    std::string listFaultCause;
    std::string partialAddress;
    int resultFileLost = 0;  // RUVIZ.DAT refused a line: the rest go to standard error
    // Held while a line goes to the result file, and let go before its write
    // window closes (which may end the process); the ending hook that writes
    // the owed end line keeps it until the process has ended.
    std::mutex lineLock;
    // The end line owed (OweEndLine): the program's file name, and whether
    // the end line is among the kept lines (with lineLock held). It is
    // written once it is queued and no kept line is left.
    std::string owedEndName;
    std::atomic<bool> endLineOwed{false};
    bool endLineQueued = false;
    // Report lines not yet in RUVIZ.DAT (with lineLock held): cut by the
    // load's interrupt, kept for the next append, or the end line.
    std::deque<std::string> keptLines;
    // The caller's request listed un-owned in the queue; FreeQueue takes it
    // out without touching it, so that it may already be gone.
    CRequest* queuedCommand = nullptr;
    // The edited list: the text of each entry as read from BROAD.DAT, written
    // back unchanged unless the entry was edited.
    std::map<const CRequest*, std::string> listText;
    std::optional<plat::WriteWindow> editWindow;  // BeginEdit
    // Report lines held back while holdLines is set (the outcome of a
    // replacement decides what is told first).
    int holdLines = 0;
    std::vector<std::string> heldLines;
    std::vector<Failure> failures;
    std::string programName;  // as a person types it, from Begin
    // Requests run from a list are named with their scale when they fail.
    int namingRequests = 0;
    // The list that runs, for its 'M' requests to be started at once after
    // an interrupt (InfoRun.cpp).
    LeaveStarts* leaveStarts = nullptr;
    // The cause of a request's failure, with its scale (and the request, in a
    // list), noted for its error line.
    void NoteRunFailure(const CRequest* request, ResultCode result);
    // A request without a machine writes no result line: its cause is a
    // failure of its own.
    void TellNoMachine(const CRequest* request, ResultCode result);
    // Lines that the result file refused, on standard error instead.
    void ShowLost(const std::string& kept);
};

// A program's name as a person types it: its file name without ".exe".
std::string ProgramName(const char* fileName);

// The one report and run control object of a program.
extern CInfo theInfo;
// The program's exit code: the result byte of the last request run or
// validated (in its low byte).
extern int32_t lastResult;
