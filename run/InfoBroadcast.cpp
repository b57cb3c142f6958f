// The broadcast list BROAD.DAT: reading it into the broadcast queue of a
// load, and editing it (insert or replace a scale, remove one, delete the
// file, write it back).
//
// A line of the file is a link text, a blank and the scale id; the file is
// kept with CR LF line ends. The reader takes it as tokens separated by
// blanks, tabs and line ends, link and scale text in turn.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "links/CConnectLine.h"
#include "platform/pfile.h"
#include "platform/plock.h"
#include "platform/pnote.h"
#include "platform/preplace.h"
#include "platform/textfile.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"

namespace {

constexpr int kTokenMax = 127;

// Why the last read of BROAD.DAT stopped short (CInfo::listFault).
constexpr int kFaultReported = 1;  // the parser refused a token and said so
constexpr int kFaultOther = 2;     // a token too long, text after the end mark, no memory
constexpr int kFaultRead = 3;      // the file could not be read

const char kMsgCreating[] = "[EDITAR ]*CRIANDO A LISTA DE BROADCAST*";
const char kMsgCopying[] = "[EDITAR ]*COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*";
const char kMsgChanged[] = "[EDITAR ]*BALANCA ALTERADA NO ARQUIVO DE BROADCAST*";
const char kMsgInserted[] = "[EDITAR ]*BALANCA INSERIDA NO ARQUIVO DE BROADCAST*";
const char kMsgCreateFailed[] = "[EDITAR ]*ERRO CRIANDO BALANCA DE BROADCAST*";
const char kMsgEditFailed[] = "[EDITAR ]*ERRO EDITANDO BALANCA NO ARQUIVO DE BROADCAST*";
const char kMsgNotFound[] = "[EDITAR ]*ERRO LOCALIZANDO A BALANCA NO ARQUIVO DE BROADCAST*";
const char kMsgRemoved[] = "[EDITAR ]*BALANCA REMOVIDA DO ARQUIVO DE BROADCAST*";
const char kMsgRemoveFailed[] = "[EDITAR ]*ERRO REMOVENDO BALANCA DO ARQUIVO DE BROADCAST*";
const char kMsgDeleted[] = "[EDITAR ]*ARQUIVO DE BROADCAST DELETADO*";
const char kMsgWritten[] = "[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*";
const char kMsgEmpty[] = "[EDITAR ]*ARQUIVO DE BROADCAST VAZIO*";

char ParityLetter(uint8_t parity) {
    switch (parity) {
    case PARITY_NONE: return 'n';
    case PARITY_ODD: return 'i';
    case PARITY_EVEN: return 'p';
    case PARITY_MARK: return 'm';
    case PARITY_SPACE: return 'e';
    default: return 0;
    }
}

char StopLetter(int8_t stopBits) {
    switch (stopBits) {
    case 10: return '1';
    case 15: return 'M';
    case 20: return '2';
    default: return 0;
    }
}

// The message for the first setting that the link's own check refuses.
int LinkCheckMessage(uint32_t bad) {
    if (bad & (LINK_BAD_TYPE | LINK_BAD_NAME))
        return MSG_NO_CONNECTION;
    if (bad & LINK_BAD_CHANNEL)
        return MSG_BAD_PORT;
    if (bad & LINK_BAD_BAUD)
        return MSG_BAD_BAUD;
    if (bad & LINK_BAD_PARITY)
        return MSG_BAD_PARITY;
    if (bad & LINK_BAD_DATA)
        return MSG_BAD_DATABITS;
    if (bad & LINK_BAD_STOP)
        return MSG_BAD_STOPBITS;
    return -1;
}

// "BROAD.DAT line 3: ", which leads what is told of that line.
std::string ListPlace(int line) {
    return std::string(BROADCAST_FILE_NAME) + " line " + std::to_string(line) + ": ";
}

// An address as the list compares it: without regard to case.
std::string AddressKey(const char* address) {
    std::string key(address);
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// A later entry on the address of an earlier one takes its port and serial
// settings, by its own link type, so that both attach one open link.
void AlignWith(CRequest* later, const CRequest* earlier) {
    switch (later->link.linkType) {
    case LINK_TCP:
        if (!CInfo::SamePort(later, earlier))
            CInfo::CopyPort(later, earlier);
        break;
    case LINK_USB:
        if (!CInfo::SameSerial(later, earlier))
            CInfo::CopySerial(later, earlier);
        break;
    case LINK_COM:
        if (!CInfo::SameSerial(later, earlier))
            CInfo::CopySerial(later, earlier);
        if (!CInfo::SamePort(later, earlier))
            CInfo::CopyPort(later, earlier);
        break;
    default:
        break;
    }
}

}  // namespace

// ---- Queue building --------------------------------------------------------

void CInfo::BuildQueue(CRequest* command) {
    if (queue || !command)
        return;
    queue = new (std::nothrow) CRequestList;
    if (!queue)
        return;
    listText.clear();
    listRefused = 0;
    LoadBroadcastList(command);
}

CRequest* CInfo::NewQueued(char command) {
    if (!queue)
        return nullptr;
    CRequest* request;
    if (command == CMD_ENQ) {
        request = new (std::nothrow) CEnqReq;
        if (request && !queue->Add(request, 1))
            request = nullptr;  // deleted by Add
    } else {
        request = queue->AddNew(command);
    }
    if (!request) {
        queue->Clear();
        listText.clear();
    }
    return request;
}

void CInfo::BuildSingleQueue(CRequest* command) {
    if (!queue || !command)
        return;
    CRequest* enter = NewQueued('E');
    if (!enter)
        return;
    enter->CopyLinkFrom(*command);
    if (!queue->Add(command, 0))
        return;
    queuedCommand = command;
    CRequest* enq = NewQueued(CMD_ENQ);
    if (!enq)
        return;
    enq->CopyLinkFrom(*command);
    CRequest* leave = NewQueued('M');
    if (leave)
        leave->CopyLinkFrom(*command);
}

void CInfo::LoadBroadcastList(CRequest* command) {
    if (!queue)
        return;
    // Read under the list's lock, shared with other loads: an editor that
    // writes the list in place holds it alone, and no load sees part of its
    // list. Where the lock is refused, no editor can have it either.
    int read;
    {
        const plat::NamedLock lock = LockBroadcastList(plat::SHARED_LOCK);
        if (lock.Found() == plat::NAMED_FILE_ABSENT) {
            BuildSingleQueue(command);
            return;
        }
        // A list that is there but cannot be read leaves its scales out: the
        // command's scale is served alone, and the run must not tell success.
        FILE* file = plat::ReadFromStart(lock.Handle());
        if (!file) {
            Report(MSG_FILE_OPEN);
            listRefused = 1;
            BuildSingleQueue(command);
            return;
        }
        read = ReadBroadcastFile(file, command);
        std::fclose(file);
    }
    if (listFault) {
        if (listFault != kFaultReported) {
            plat::NoteFailure("%s", listFaultCause.c_str());
            Report(listFault == kFaultRead ? MSG_FILE_OPEN : MSG_FILE_CONTENT);
        }
        listRefused = 1;
    }
    if (!read) {
        BuildSingleQueue(command);
        return;
    }
    NormaliseQueue(command);
    if (!command)
        return;
    if (queue->Add(command, 0))
        queuedCommand = command;
    // Every scale asked for its status and taken out of the broadcast state,
    // the last entered first.
    for (CRequest* enter = queue->FindLastByCode('E'); enter;) {
        CRequest* enq = NewQueued(CMD_ENQ);
        if (!enq)
            return;
        enq->CopyLinkFrom(*enter);
        CRequest* leave = NewQueued('M');
        if (!leave)
            return;
        leave->CopyLinkFrom(*enter);
        queue->Seek(enter);
        enter = queue->FindPrevByCode('E');
    }
}

int CInfo::ReadBroadcastFile(FILE* file, CRequest* command) {
    if (queue) {
        queue->Clear();
        listText.clear();
    }
    listFault = 0;
    listPartial = 0;
    if (!file || !queue) {
        listFault = kFaultOther;
        return 0;
    }
    char token[kTokenMax + 1];
    int length = 0;
    int wantLink = 1;
    CRequest* pending = nullptr;
    std::string linkText;
    int result = 0;
    int fault = 0;
    listFaultCause.clear();
    partialAddress.clear();
    // The line that the token being read began on, for a person told of it.
    int line = 1;
    int tokenLine = 1;
    const std::string outcome = command ? "; the list was not used: the load goes to the command line's scale alone"
                                        : "; " + std::string(BROADCAST_FILE_NAME) + " is left as it is";
    struct Place {
        CInfo& info;
        ~Place() { info.SetParsePlace("", ""); }
    } place{*this};

    // A token ends at a blank, tab or line end, and at the end of the file,
    // so that a last line without a line end still counts.
    for (;;) {
        int c = plat::TextGetc(file);
        bool end = c == EOF;
        if (!end && c != ' ' && c != '\t' && c != '\n') {
            if (length == 0)
                tokenLine = line;
            if (length == kTokenMax) {
                listFaultCause = ListPlace(tokenLine) + "a text of more than " + std::to_string(kTokenMax) +
                                 " characters, longer than any link or scale" + outcome;
                fault = kFaultOther;
                break;
            }
            token[length++] = static_cast<char>(c);
            continue;
        }
        if (c == '\n')
            ++line;
        if (length > 0) {
            token[length] = 0;
            length = 0;
            SetParsePlace(ListPlace(tokenLine), outcome);
            if (wantLink) {
                CRequest* entry = NewQueued('E');
                if (!entry) {
                    listFaultCause = "out of memory reading " + std::string(BROADCAST_FILE_NAME) + outcome;
                    fault = kFaultOther;
                    break;
                }
                if (ParseLink(entry, token) <= 0) {
                    fault = kFaultReported;
                    break;
                }
                pending = entry;
                linkText = token;
                wantLink = 0;
            } else {
                if (!pending || ParseScale(pending, token) <= 0) {
                    fault = kFaultReported;
                    break;
                }
                listText[pending] = linkText + " " + token;
                pending = nullptr;
                wantLink = 1;
                result = 1;
            }
        }
        if (end)
            break;
    }
    // A read error means the file was not read as a whole: nothing of it is
    // used, nor of a file whose text goes on after the Ctrl-Z that ended it.
    // A link whose scale never came keeps the entries read before it, and
    // its own entry has no scale (its validation refuses it).
    if (!fault && !plat::TextEndIsClean(file)) {
        listFaultCause = ListPlace(line) + "text after the end-of-file mark (Ctrl-Z)" + outcome;
        fault = kFaultOther;
    }
    if (!fault && std::ferror(file)) {
        listFaultCause = "cannot read " + std::string(BROADCAST_FILE_NAME) + ": " + std::strerror(errno) + outcome;
        fault = kFaultRead;
    }
    if (fault) {
        queue->Clear();
        listText.clear();
        listFault = fault;
        return 0;
    }
    listPartial = pending != nullptr;
    if (pending) {
        // The entry stays, with no scale: its check refuses it when it
        // runs, and the load with it.
        partialAddress = pending->address;
        listFaultCause = ListPlace(tokenLine) + "the link \"" + linkText +
                         "\" has no scale identifier after it (each line is a link, a blank and a scale "
                         "identifier)" +
                         (command ? "; the entry is kept without a scale, which its check refuses, so the load "
                                    "goes to no scale"
                                  : outcome);
    }

    if (command && result) {
        CRequest* entry = queue->FindByScale(command->scaleId);
        if (!entry)
            entry = NewQueued('E');
        if (!entry)
            return 0;
        entry->CopyLinkFrom(*command);
    }
    return result;
}

void CInfo::NormaliseQueue(CRequest* command) {
    if (!queue)
        return;
    // Every entry gives its port and serial settings to the later entries of
    // its address (the same text without regard to case), by their link
    // type; each entry so ends with the settings of the last entry before it
    // on its address, as that entry stood at its own turn. The entries are
    // grouped by address once, not sought in the rest of the list for each.
    std::unordered_map<std::string, const CRequest*> lastOnAddress;
    for (CRequest* entry = queue->First(); entry; entry = queue->Next()) {
        if (entry->link.name) {
            auto before = lastOnAddress.find(AddressKey(entry->link.name));
            if (before != lastOnAddress.end())
                AlignWith(entry, before->second);
        }
        if (command && entry != command) {
            entry->platform = command->platform;
            entry->flags = command->flags;
            if (entry->address[0] == 0)
                entry->CopyLinkFrom(*command);
        }
        if (entry->link.name)
            lastOnAddress[AddressKey(entry->link.name)] = entry;
    }
}

int CInfo::SamePort(const CRequest* a, const CRequest* b) { return a && b && a->link.channel == b->link.channel; }

void CInfo::CopyPort(CRequest* to, const CRequest* from) {
    if (to && from)
        to->link.channel = from->link.channel;
}

int CInfo::SameSerial(const CRequest* a, const CRequest* b) {
    return a && b && a->link.baud == b->link.baud && a->link.parity == b->link.parity &&
           a->link.dataBits == b->link.dataBits && a->link.stopBits == b->link.stopBits;
}

void CInfo::CopySerial(CRequest* to, const CRequest* from) {
    if (!to || !from)
        return;
    to->link.baud = from->link.baud;
    to->link.parity = from->link.parity;
    to->link.dataBits = from->link.dataBits;
    to->link.stopBits = from->link.stopBits;
}

// ---- List editing ------------------------------------------------------------

int CInfo::FormatLinkToken(const CRequest* entry, char* buffer, int size) {
    if (!entry || !buffer || size <= 0)
        return 0;
    const LinkParams& l = entry->link;
    char parity = ParityLetter(l.parity);
    char stop = StopLetter(l.stopBits);
    int n;
    switch (l.linkType) {
    case LINK_TCP:
        n = std::snprintf(buffer, static_cast<size_t>(size), "%s,%hu", entry->address, l.channel);
        break;
    case LINK_USB:
        if (!parity || !stop)
            return 0;
        n = std::snprintf(buffer, static_cast<size_t>(size), "%s:%d,%c,%d,%c", entry->address,
                          static_cast<int>(l.baud), parity, static_cast<int>(l.dataBits), stop);
        break;
    case LINK_COM:
        if (!parity || !stop)
            return 0;
        n = std::snprintf(buffer, static_cast<size_t>(size), "%s:%d,%c,%d,%c,%hu", entry->address,
                          static_cast<int>(l.baud), parity, static_cast<int>(l.dataBits), stop,
                          l.channel);
        break;
    default:
        return 0;
    }
    return n > 0 && n < size;
}

// -1 when the request can be stored as a line that reads back to the same
// link and scale; otherwise the message that tells why not.
int CInfo::CheckWritableEntry(const CRequest* request, std::string& why) {
    if (request->scaleId < 0 || request->scaleId > 999999) {
        why = "scale " + std::to_string(static_cast<long>(request->scaleId)) +
              " cannot be listed: scale identifiers are 0 to 999999";
        return MSG_BAD_SCALE;
    }
    uint8_t type = request->link.linkType;
    if (type != LINK_TCP && type != LINK_USB && type != LINK_COM)
        return MSG_NO_CONNECTION;
    // No scale listens on port 0: the line would send every load to none.
    if (type == LINK_TCP && request->link.channel == 0) {
        why = std::string("the link ") + request->address + " has no port: write it after a ',' (" +
              request->address + ",4001)";
        return MSG_BAD_PORT;
    }
    LinkParams check = request->link;
    char name[REQ_ADDRESS_SIZE];
    std::memcpy(name, request->address, sizeof name);
    check.name = name;
    int code = LinkCheckMessage(ValidateLinkParams(check));
    if (code == MSG_BAD_PORT)
        why = std::string("the link ") + request->address + " has channel " +
              std::to_string(request->link.channel) + ": a multiplexer channel is 0 to 4";
    else if (code == MSG_BAD_BAUD)
        why = std::string("the link ") + request->address + " does not take " +
              std::to_string(static_cast<long>(request->link.baud)) + " baud";
    if (code >= 0)
        return code;
    if (type != LINK_TCP) {
        if (!ParityLetter(request->link.parity))
            return MSG_BAD_PARITY;
        if (request->link.dataBits < 5 || request->link.dataBits > 8)
            return MSG_BAD_DATABITS;
        if (!StopLetter(request->link.stopBits))
            return MSG_BAD_STOPBITS;
    }
    // Blanks and line ends would split the line; a Ctrl-Z ends the text file
    // when it is read, so it and every line after it would be lost.
    char token[REQ_ADDRESS_SIZE + 64];
    if (!FormatLinkToken(request, token, sizeof token) || std::strlen(token) > kTokenMax ||
        std::strpbrk(token, " \t\n\x1a"))
        return MSG_NO_CONNECTION;

    // The line must read back as what was asked (an address holding a
    // separator, or a serial number that reads as a port, would not).
    CRequest* back = new (std::nothrow) CRequest('E');
    if (!back)
        return MSG_NO_CONNECTION;
    quiet = 1;
    int count = ParseLink(back, token);
    quiet = 0;
    const LinkParams& a = request->link;
    const LinkParams& b = back->link;
    bool same = count > 0 && b.linkType == a.linkType && std::strcmp(back->address, request->address) == 0;
    if (same && type != LINK_USB)
        same = b.channel == a.channel;
    if (same && type != LINK_TCP)
        same = b.baud == a.baud && b.parity == a.parity && b.dataBits == a.dataBits && b.stopBits == a.stopBits;
    delete back;
    return same ? -1 : MSG_NO_CONNECTION;
}

void CInfo::ForgetListText(const CRequest* entry) { listText.erase(entry); }

void CInfo::BeginEdit() {
    if (!editWindow)
        editWindow.emplace();
}

void CInfo::FinishEdit() { editWindow.reset(); }

// Makes the list that an edit works on: BROAD.DAT as it is now, read afresh
// for every edit so that no edit writes back a list that another program
// has changed since, or an empty one when fromNothing is set. A list that
// is there but does not read as a whole is left alone: 0, and no list to
// edit or write. The list is read as the editor's lock found it; without
// one, under a lock of its own for the read.
int CInfo::OpenEditList(int fromNothing, const plat::NamedLock* lock) {
    FinishEdit();  // of an earlier edit that was never written
    FreeQueue();
    Line(kMsgCreating);
    queue = new (std::nothrow) CRequestList;
    if (!queue)
        return 0;
    Line(kMsgCopying);
    const int read = lock ? ReadEditList(fromNothing, *lock)
                          : ReadEditList(fromNothing, LockBroadcastList(plat::EXCLUSIVE_LOCK));
    if (!read)
        FreeQueue();
    return read;
}

int CInfo::ReadEditList(int fromNothing, const plat::NamedLock& lock) {
    // No step of an edit is taken without the lock. Where there is nothing
    // that could be locked, a link that leads to no file is no list to
    // replace either (nothing is made where it leads), and what cannot be
    // opened cannot be read.
    if (!lock.Held()) {
        const plat::NamedFileLock found = lock.Found();
        Report(found == plat::NAMED_FILE_UNREACHABLE || found == plat::NAMED_FILE_UNOPENED ? MSG_FILE_OPEN
                                                                                          : MSG_FILE_WRITE);
        return 0;
    }
    if (lock.Found() == plat::NAMED_FILE_ABSENT || fromNothing)
        return 1;
    FILE* file = plat::ReadFromStart(lock.Handle());
    if (!file) {
        Report(MSG_FILE_OPEN);
        return 0;
    }
    ReadBroadcastFile(file, nullptr);
    std::fclose(file);
    if (listFault || listPartial) {
        // A token that the parser refused was told with its own message.
        if (listFault != kFaultReported)
            plat::NoteFailure("%s", listFaultCause.c_str());
        Report(listFault == kFaultRead ? MSG_FILE_OPEN : MSG_FILE_CONTENT);
        return 0;
    }
    return 1;
}

ResultCode CInfo::AddToBroadcastList(CRequest* request, const plat::NamedLock* lock) {
    return AddEntry(request, 0, lock);
}

ResultCode CInfo::AddEntry(CRequest* request, int fromNothing, const plat::NamedLock* lock) {
    Phase("Editando o arquivo de BROADCAST");
    OpenEditList(fromNothing, lock);
    const char* text;
    ResultCode result = SUCCESS;
    if (!queue || !request) {
        text = kMsgEditFailed;
        result = request ? BAD_DATA : BAD_REQUEST;
    } else {
        std::string why;
        int refused = CheckWritableEntry(request, why);
        if (refused >= 0) {
            plat::NoteFailure("%s%s%s is left as it is", why.c_str(), why.empty() ? "" : "; ",
                              BROADCAST_FILE_NAME);
            Report(refused);
            text = kMsgEditFailed;
            result = BAD_PARAMETER;
        } else if (CRequest* entry = queue->FindByScale(request->scaleId)) {
            entry->CopyLinkFrom(*request);
            ForgetListText(entry);
            text = kMsgChanged;
            BeginEdit();
        } else if ((entry = NewQueued('E')) != nullptr) {
            entry->CopyLinkFrom(*request);
            text = kMsgInserted;
            BeginEdit();
        } else {
            // The list was lost with the failed entry: nothing is written.
            FreeQueue();
            text = kMsgCreateFailed;
            result = BAD_MEMORY;
        }
    }
    std::snprintf(message, sizeof message, "%s", text);
    Line(message);
    return result;
}

ResultCode CInfo::RemoveFromBroadcastList(CRequest* request, const plat::NamedLock* lock) {
    Phase("Editando o arquivo de BROADCAST");
    OpenEditList(0, lock);
    const char* text;
    ResultCode result = SUCCESS;
    if (!queue || !request) {
        text = kMsgEditFailed;
        result = request ? BAD_DATA : BAD_REQUEST;
    } else if (CRequest* entry = queue->FindByScale(request->scaleId)) {
        if (queue->Remove(entry)) {
            ForgetListText(entry);
            text = kMsgRemoved;
            BeginEdit();
        } else {
            text = kMsgRemoveFailed;
            result = BAD_MEMORY;
        }
    } else if (request->scaleId < 0 || request->scaleId > 999999) {
        // No list can hold it: a mistyped identifier, not a scale that left.
        plat::NoteFailure("scale %ld cannot be listed: scale identifiers are 0 to 999999; %s is left as it is",
                          static_cast<long>(request->scaleId), BROADCAST_FILE_NAME);
        Report(MSG_BAD_SCALE);
        text = kMsgNotFound;
        result = BAD_PARAMETER;
    } else {
        text = kMsgNotFound;
        result = BAD_SCALE;
    }
    std::snprintf(message, sizeof message, "%s", text);
    Line(message);
    return result;
}

ResultCode CInfo::DeleteBroadcastFile(const plat::NamedLock* lock) {
    // Under an editor's lock, a list is deleted only while that is held; a
    // link that leads to no file is no list, and goes all the same.
    if (lock && !lock->Held() && lock->Found() != plat::NAMED_FILE_UNREACHABLE) {
        Report(MSG_FILE_WRITE);
        return BAD_DATA;
    }
    // The removal is the edit's commit point: a signal decided before it
    // leaves the list, one after it lets the line that tells so be written.
    BeginEdit();
    // A linked list loses this folder's link; the list it leads to stays.
    if (!plat::CommitWrite() || (std::remove(BROADCAST_FILE_NAME) != 0 && errno != ENOENT)) {
        plat::CommitFailed();
        Report(MSG_FILE_WRITE);
        FinishEdit();
        return BAD_DATA;
    }
    if (queue) {
        queue->Clear();
        listText.clear();
    }
    Line(kMsgDeleted);
    FinishEdit();
    return SUCCESS;
}

ResultCode CInfo::ReplaceBroadcastList(CRequest* request, const plat::NamedLock* lock) {
    // The old list stays until the new one takes its place whole, and
    // nothing is said before the outcome is known: the old list is told to be
    // gone only once it is.
    holdLines = 1;
    ResultCode result = AddEntry(request, 1, lock);
    if (result == SUCCESS)
        result = WriteBroadcastFile();  // the edit stays open for the lines below
    holdLines = 0;
    if (result == SUCCESS)
        Line(kMsgDeleted);
    else
        FreeQueue();  // no list that a later write could put in its place
    for (const std::string& line : heldLines)
        Line(line.c_str());
    heldLines.clear();
    FinishEdit();
    return result;
}

plat::NamedLock CInfo::LockBroadcastList(plat::LockKind kind) {
    return plat::LockNamedFile(BROADCAST_FILE_NAME, kind,
                               kind == plat::EXCLUSIVE_LOCK ? plat::ABSENT_LOCKS_FOLDER : plat::ABSENT_LOCKS_NOTHING);
}

// The list replaces the file that it is kept in whole (plat::ReplaceFile):
// on any failure the old file stays as it was. It may be written in place,
// which the editors' lock guards.
ResultCode CInfo::WriteBroadcastFile() {
    // The edit is under way (if its change was not told already), and ends
    // with the line that tells how the write went, unless its lines are held
    // (ReplaceBroadcastList), which then ends it.
    BeginEdit();
    struct Finish {
        CInfo& info;
        ~Finish() {
            if (!info.holdLines)
                info.FinishEdit();
        }
    } finish{*this};
    if (!queue)
        return BAD_DATA;
    std::string text;
    int lines = 0;
    for (CRequest* entry = queue->First(); entry; entry = queue->Next()) {
        std::string line;
        auto kept = listText.find(entry);
        if (kept != listText.end()) {
            line = kept->second;
        } else {
            char token[REQ_ADDRESS_SIZE + 64];
            if (!FormatLinkToken(entry, token, sizeof token))
                continue;
            line = std::string(token) + " " + std::to_string(static_cast<long>(entry->scaleId));
        }
        line += "\n";
        plat::AppendText(text, line.data(), line.size());
        ++lines;
    }
    // An empty list where there was none is no change: no file is made.
    struct stat there;
    if (lines == 0 && ::lstat(BROADCAST_FILE_NAME, &there) != 0 && errno == ENOENT) {
        Line(kMsgEmpty);
        return SUCCESS;
    }
    // An ending signal that comes once the new list has taken the old one's
    // place ends the run after the line that tells so (plat::CommitWrite);
    // one before leaves the old list, and the line that tells that.
    // The list is never the report or the trace by another name.
    const char* const apart[] = {RESULT_FILE_NAME, kTraceFileName, nullptr};
    if (plat::ReplaceFile(BROADCAST_FILE_NAME, text.data(), text.size(), plat::NO_ROOM_WRITES_IN_PLACE,
                          plat::WRITTEN_FILE, apart) != plat::REPLACED) {
        const std::string refused = plat::WrittenRefusal(errno);
        if (!refused.empty())
            plat::NoteFailure("%s", refused.c_str());
        Report(MSG_FILE_WRITE);
        return BAD_DATA;
    }
    Line(lines > 0 ? kMsgWritten : kMsgEmpty);
    return SUCCESS;
}
