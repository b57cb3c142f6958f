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

#include "platform/pinterrupt.h"
#include "platform/pnote.h"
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
    if (sent)
        *sent = request->machine && request->machine->RunSent();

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

}  // namespace

ResultCode CInfo::RunKeepingLeaveWhole(CRequest* request, bool* sent) {
    // A scale is taken out of the broadcast state with all of its tries: an
    // interrupt that comes meanwhile only decides how the program ends.
    if (request->command != 'M')
        return RunRequest(request, sent);
    plat::InterruptShield whole;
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
    // From the first 'E' on until every 'M' is out, nothing but a second
    // interrupt ends the program.
    std::optional<plat::OwedWork> owed;
    ResultCode result = SUCCESS;
    for (; request; request = list->Next()) {
        if (request->command == 'E' && !owed)
            owed.emplace();
        bool sent = false;
        result = RunKeepingLeaveWhole(request, &sent);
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
