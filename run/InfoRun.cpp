// Running requests: one request, a list, the broadcast queue, and the
// validation alone; every run ends with its report lines and its result byte
// in lastResult.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "links/CConnectLine.h"
#include "platform/pinterrupt.h"
#include "platform/pnote.h"
#include "platform/ptime.h"
#include "protocol/CMachine.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"

namespace {

// The result byte goes into the low byte of the exit code.
void StoreResult(ResultCode result) {
    uint32_t kept = static_cast<uint32_t>(lastResult) & ~0xFFu;
    lastResult = static_cast<int32_t>(kept | static_cast<uint8_t>(result));
}

// Where a request's scale is reached, as a person gave it: "127.0.0.1 port
// 4001", "COM2", "COM2 channel 3", "USB adapter FT5XK2LA".
std::string WhereOf(const CRequest* request) {
    const LinkParams& link = request->link;
    const std::string name = link.name && link.name[0] ? link.name : request->address;
    switch (link.linkType) {
    case LINK_TCP: return name + " port " + std::to_string(link.channel);
    case LINK_USB: return "USB adapter " + name;
    case LINK_COM: return link.channel ? name + " channel " + std::to_string(link.channel) : name;
    default: return name;
    }
}

// A request as a person may know it: the frames of a broadcast by what they
// do, the others by their command letter.
std::string RequestNameOf(const CRequest* request) {
    switch (request->command) {
    case 'E': return "request 'E' (enter the broadcast state)";
    case 'M': return "request 'M' (leave the broadcast state)";
    case CMD_ENQ: return "the status request (ENQ)";
    default: {
        const unsigned char c = static_cast<unsigned char>(request->command);
        if (c < 0x20 || c >= 0x7F)
            return "request " + std::to_string(c);
        return std::string("request '") + static_cast<char>(c) + "'";
    }
    }
}

// An address with a dot that is no IPv4 address is taken for a USB
// adapter's serial number: said first, since the adapter's own failure
// would send a person the wrong way.
std::string UsbReading(const char* address) {
    return std::string("\"") + address +
           "\" is no IPv4 address (four numbers 0 to 255, the port after a ',': 192.168.1.20,4001), so it was "
           "taken for a USB adapter's serial number; as that: ";
}

}  // namespace

void CInfo::NoteRunFailure(const CRequest* request, ResultCode result) {
    std::string cause = plat::TakeFailureNote();
    // Platforms A to C have no machine.
    const char letter = PlatformLetter(request->platform);
    if (!request->machine && result == BAD_PLATFORM && letter && letter < 'D')
        cause = std::string("platform ") + letter + " is not supported (only D and E are)";
    // The list's entry that lacks its scale says where it stands and why.
    if (request->scaleId == -1 && !partialAddress.empty() && partialAddress == request->address)
        cause = listFaultCause;
    else if (request->link.linkType == LINK_USB && std::strchr(request->address, '.'))
        cause = UsbReading(request->address) + (cause.empty() ? "failed" : cause);
    // Alone, a request needs no name; in a list, it is named even without a
    // cause, so that the person knows which of its scales failed.
    if (cause.empty() && !namingRequests)
        return;
    std::string who = "scale " + std::to_string(request->scaleId) + " at " + WhereOf(request);
    if (namingRequests)
        who += ", " + RequestNameOf(request);
    plat::NoteFailure("%s: %s", who.c_str(), cause.empty() ? "failed" : cause.c_str());
}

void CInfo::TellNoMachine(const CRequest* request, ResultCode result) {
    if (request->machine || result == SUCCESS)
        return;
    const std::string cause = plat::TakeFailureNote();
    if (mode == REPORT_FILE && !cause.empty())
        failures.push_back({"", cause, false});
}

// The 'M' requests of a running list, started at once after an interrupt
// (StartLeaves).
struct LeaveStarts;
void StartLeaves(LeaveStarts& starts, CRequest* from, bool fromSent);

ResultCode CInfo::RunRequest(CRequest* request, bool* sent) {
    if (sent)
        *sent = false;
    if (!request) {
        StoreResult(BAD_REQUEST);
        return BAD_REQUEST;
    }
    // An interrupt that came before the request starts is seen by it.
    plat::SettleEndingSignals();
    std::snprintf(message, sizeof message, "Executando o comando %d (%s,%ld)",
                  static_cast<int>(static_cast<unsigned char>(request->command)), request->address,
                  static_cast<long>(request->scaleId));
    Phase(message);

    // A cause noted before this run is none of its own. A wait of the run
    // that outlasts its first time-out tells a terminal what it waits for.
    plat::ClearFailureNote();
    plat::SetWaitSubject(mode == REPORT_FILE ? programName + ": scale " + std::to_string(request->scaleId) + " at " +
                                                   WhereOf(request) + ", " + RequestNameOf(request)
                                             : std::string());
    ResultCode result = request->Execute();
    plat::SetWaitSubject("");
    const int ownFailure = request->FinishRun(result);
    const bool sentNow = request->machine && request->machine->RunSent();
    if (sent)
        *sent = sentNow;
    // Cut by an interrupt: every scale owed an 'M' is sent its first one
    // before anything is told of this run, which a report that cannot be
    // written yet could hold.
    if (leaveStarts && plat::InterruptTaken() != 0)
        StartLeaves(*leaveStarts, request, sentNow);
    // An 'M' that stepped aside for the others goes on, and is told of, in
    // its turn.
    if (request->machine && request->machine->Paused())
        return BAD_SEND;

    // The outcome and its status line reach the console together.
    GatherConsole();
    // Reported from the finished run before its machine goes; a success of
    // the scale whose result was then lost on the computer's side is no
    // success.
    if (result != SUCCESS)
        NoteRunFailure(request, result);
    if (ownFailure < 0 || result != SUCCESS)
        ReportResult(request);
    TellNoMachine(request, result);
    // Without a machine (platforms A to C) the status fields were not
    // touched by this run, so they say nothing about it.
    if (request->machine && request->err != 0) {
        std::snprintf(message, sizeof message, "[ESTADO ]*tip=%d, log=%d, tmo=%d, stp=%d, err=%d*",
                      static_cast<int>(request->tip), static_cast<int>(request->log),
                      static_cast<int>(request->tmo), static_cast<int>(request->stp),
                      static_cast<int>(request->err));
        Line(message);
    }
    ShowGathered();
    if (ownFailure >= 0) {
        Report(ownFailure);
        if (result == SUCCESS)
            result = BAD_DATA;
    }
    uint32_t largest = 0, smallest = 0, total = 0;
    request->GetTxStats(largest, smallest, total);
    std::snprintf(message, sizeof message, "[TX     ]*max=%lu, min=%lu, tot=%lu (bytes)*",
                  static_cast<unsigned long>(largest), static_cast<unsigned long>(smallest),
                  static_cast<unsigned long>(total));
    ConsoleLine(message);
    request->GetRxStats(largest, smallest, total);
    std::snprintf(message, sizeof message, "[RX     ]*max=%lu, min=%lu, tot=%lu (bytes)*",
                  static_cast<unsigned long>(largest), static_cast<unsigned long>(smallest),
                  static_cast<unsigned long>(total));
    ConsoleLine(message);

    request->ReleaseMachine();
    StoreResult(result);
    return result;
}

ResultCode CInfo::RunSingle(CRequest* request) {
    ResultCode result = BAD_REQUEST;
    if (request) {
        plat::ClearFailureNote();
        result = request->Prepare();
        if (result != SUCCESS)
            NoteRunFailure(request, result);
        ReportResult(request);
        TellNoMachine(request, result);
    }
    StoreResult(result);
    return result;
}

namespace {

// Told on standard error when an interrupt comes during a list that takes
// scales out of the broadcast state.
const char kLeavingNotice[] =
    "[AVISO  ]*INTERROMPIDO: TIRANDO AS BALANCAS DO ESTADO DE BROADCAST;"
    " UMA SEGUNDA INTERRUPCAO ENCERRA O PROGRAMA DE IMEDIATO*\n";

bool TakesScalesOut(CRequestList* list) {
    for (CRequest* request = list->First(); request; request = list->Next())
        if (request->command == 'M')
            return true;
    return false;
}

// Whether the two requests go to one scale over one link.
// What tells one scale of a list from another: its identifier on its link.
using ScaleKey = std::tuple<int32_t, uint8_t, uint16_t, std::string>;

ScaleKey KeyOf(const CRequest* request) {
    return {request->scaleId, request->link.linkType, request->link.channel, request->address};
}

// What a frame's way to a scale goes through: a TCP connection, or a serial
// port or USB adapter with every multiplexer channel on it (a frame to
// another channel turns the multiplexer away from an answer on its way).
using DeviceKey = std::tuple<uint8_t, uint16_t, std::string>;

DeviceKey DeviceOf(const CRequest* request) {
    const uint16_t port = request->link.linkType == LINK_TCP ? request->link.channel : 0;
    return {request->link.linkType, port, request->address};
}

}  // namespace

struct LeaveStarts {
    CRequestList* list;
    // The scales that were sent an 'E' (or part of one).
    std::set<ScaleKey>& entered;
    // The 'M' requests started, and the devices that carry one on its way.
    std::set<const CRequest*> started;
    std::set<DeviceKey> busy;
};

// How long apart the looks at answers still owed are, at most.
constexpr uint32_t kOwedLookMs = 5;

// Runs the 'M' request until its first frame is out, or until its link
// owes no answer any more; true while its machine waits to go on then.
bool StartLeave(CRequest* request) {
    if (!request->AttachMachine())
        return false;
    request->machine->PauseAtFirstFrame();
    request->Execute();
    if (request->machine->Paused())
        return true;
    request->ReleaseMachine();  // ended before any frame: run again in turn
    return false;
}

// After an interrupt, the 'M' of every scale owed one, from the request from
// on (itself too when it is not the one that just ran), is started before
// any of them is waited for: each sends its first frame and waits for its
// answer (or, where its link still owes an answer, for its turn) only when
// the list runs it. A scale that does not answer, or is owed a late answer,
// so holds no other scale in the broadcast state; at most one 'M' is on its
// way through one device at a time.
void StartLeaves(LeaveStarts& starts, CRequest* from, bool fromSent) {
    if (from->command == 'E' && fromSent)
        starts.entered.insert(KeyOf(from));
    const bool fromRan = from->machine != nullptr;
    if (from->command == 'M' && fromRan && from->machine->Paused()) {
        // It stepped aside with its frame out.
        starts.started.insert(from);
        starts.busy.insert(DeviceOf(from));
    }
    plat::InterruptShield whole;
    std::vector<CRequest*> owing;
    starts.list->Seek(from);
    for (CRequest* request = from; request; request = starts.list->Next()) {
        if (request == from && fromRan)
            continue;
        if (request->command != 'M' || starts.started.count(request) != 0 ||
            starts.entered.count(KeyOf(request)) == 0 || starts.busy.count(DeviceOf(request)) != 0)
            continue;
        starts.started.insert(request);
        if (StartLeave(request)) {
            starts.busy.insert(DeviceOf(request));
            if (!request->machine->RunSent())
                owing.push_back(request);
        }
    }
    starts.list->Seek(from);
    // Those whose link still owes an answer send theirs as it comes (or its
    // time is over), each as soon as its own has: none waits for another's.
    while (!owing.empty()) {
        uint32_t soonest = kOwedLookMs;
        for (auto it = owing.begin(); it != owing.end();) {
            CRequest* request = *it;
            uint32_t ms = 0;
            if (!theConnectLine.LookAtOwed(request->machine->Link(), ms)) {
                soonest = std::min(soonest, ms);
                ++it;
                continue;
            }
            StartLeave(request);
            it = owing.erase(it);
        }
        if (!owing.empty())
            Sleep(std::max<uint32_t>(soonest, 1));
    }
}

ResultCode CInfo::RunKeepingLeaveWhole(CRequest* request, bool* sent, bool stepsAside) {
    // A scale is taken out of the broadcast state with all of its tries: an
    // interrupt that comes meanwhile only decides how the program ends, and
    // (stepsAside) lets the other scales be sent their 'M' before this one
    // tries again.
    if (request->command != 'M')
        return RunRequest(request, sent);
    plat::InterruptShield whole;
    if (stepsAside && request->AttachMachine())
        request->machine->PauseWhenInterrupted();
    return RunRequest(request, sent);
}

ResultCode CInfo::RunList(CRequestList* list) {
    if (!list)
        return BAD_REQUEST;
    // An interrupt fails the request that runs when it comes (or the next
    // one, when it comes between two), unless that is an 'M' request; the
    // list then goes on as after any failure, and the caller ends the program
    // by the signal afterwards.
    plat::InterruptScope interrupts(TakesScalesOut(list) ? kLeavingNotice : nullptr);
    // A failure names the scale and the request of the list that failed.
    struct Naming {
        int& depth;
        explicit Naming(int& d) : depth(d) { ++depth; }
        ~Naming() { --depth; }
    } naming(namingRequests);
    CRequest* request = list->First();
    if (!request)
        return BAD_REQUEST;
    // The 'E' requests that sent the scale anything: after an interrupt only
    // those scales are owed an 'M'.
    std::set<ScaleKey> entered;
    LeaveStarts starts{list, entered, {}, {}};
    struct Listed {
        LeaveStarts*& at;
        Listed(LeaveStarts*& a, LeaveStarts* s) : at(a) { at = s; }
        ~Listed() { at = nullptr; }
    } listed(leaveStarts, &starts);
    // From the first 'E' on until every 'M' is out, nothing but a second
    // interrupt ends the program.
    std::optional<plat::OwedWork> owed;
    ResultCode result = SUCCESS;
    for (; request; request = list->Next()) {
        if (request->command == 'E' && !owed)
            owed.emplace();
        bool sent = false;
        result = RunKeepingLeaveWhole(request, &sent, true);
        list->Seek(request);
        if (request->command == 'E' && sent)
            entered.insert(KeyOf(request));
        if (result != SUCCESS)
            break;
    }
    if (result == SUCCESS)
        return result;

    // After a failure every scale still leaves the broadcast state (the
    // failed request itself again when it is an 'M'), but the outcome of the
    // list stays the first failure: a later success never hides it. A
    // person who interrupts the run waits only for the scales that were put
    // into the broadcast state (or may have been): the others never got an
    // 'E', and an 'M' to a scale that does not answer costs its time-outs.
    ResultCode failure = result;
    if (plat::InterruptTaken() != 0)
        StartLeaves(starts, request, false);
    for (; request; request = list->Next()) {
        if (request->command != 'M')
            continue;
        if (plat::InterruptTaken() != 0 && entered.count(KeyOf(request)) == 0)
            continue;
        RunKeepingLeaveWhole(request);
        list->Seek(request);
    }
    StoreResult(failure);
    return failure;
}

ResultCode CInfo::RunQueue() {
    ResultCode result = RunList(queue);
    FreeQueue();
    // The scales of a list that could not be read were never reached.
    if (listRefused && result == SUCCESS) {
        result = BAD_DATA;
        StoreResult(result);
    }
    listRefused = 0;
    return result;
}
