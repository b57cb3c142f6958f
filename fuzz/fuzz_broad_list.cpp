// The broadcast list: arbitrary BROAD.DAT contents through the queue that a
// broadcast load builds from them, and through an edit (insert or replace a
// scale, remove one) and the write that follows, in a private folder.
//
// Input: an operation byte, three bytes of the command's scale, the
// command's link text led by its length, then the file.
//
// Properties: the queue is the listed 'E' entries, the command, then an ENQ
// and an 'M' for each 'E' entry in reverse order, each pair on its entry's
// link, every entry on the command's platform and flags (an 'E' entry left
// over from a link text without its scale has no pair and no scale); an
// edit either writes a file that reads back to the edited list, or leaves
// the file as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"

namespace {

void CheckQueue(CRequest& command) {
    std::vector<CRequest*> entries;
    for (CRequest* e = theInfo.queue->First(); e; e = theInfo.queue->Next())
        entries.push_back(e);
    size_t k = 0;
    while (k < entries.size() && entries[k] != &command) {
        FUZZ_CHECK(entries[k]->command == 'E');
        ++k;
    }
    FUZZ_CHECK(k >= 1 && k < entries.size());
    const size_t pairs = (entries.size() - 1 - k) / 2;
    FUZZ_CHECK(entries.size() == k + 1 + 2 * pairs && pairs >= 1 && pairs <= k);
    bool commandScaleEntered = false;
    for (size_t i = 0; i < pairs; ++i) {
        const CRequest* enter = entries[k - 1 - i];
        const CRequest* enq = entries[k + 1 + 2 * i];
        const CRequest* leave = entries[k + 2 + 2 * i];
        FUZZ_CHECK(enter->platform == command.platform && enter->flags == command.flags);
        FUZZ_CHECK(enq->command == CMD_ENQ && leave->command == 'M');
        FUZZ_CHECK(enq->scaleId == enter->scaleId && leave->scaleId == enter->scaleId);
        FUZZ_CHECK(SameWrittenLink(*enq, *enter) && SameWrittenLink(*leave, *enter));
        commandScaleEntered = commandScaleEntered || enter->scaleId == command.scaleId;
    }
    FUZZ_CHECK(commandScaleEntered);
    // An 'E' entry without its ENQ and 'M' is what is left of a link text
    // whose scale never came (the list fell back to the command's scale
    // alone): it has no scale, so its validation stops the queue.
    for (size_t i = 0; i + pairs < k; ++i)
        FUZZ_CHECK(entries[i]->scaleId == -1);
}

// The list as it stands, as copies (the queue goes away before the compare).
std::vector<CRequest*> Snapshot() {
    std::vector<CRequest*> out;
    if (!theInfo.queue)
        return out;
    for (CRequest* e = theInfo.queue->First(); e; e = theInfo.queue->Next()) {
        CRequest* c = new CRequest('E');
        c->CopyLinkFrom(*e);
        out.push_back(c);
    }
    return out;
}

void Free(std::vector<CRequest*>& list) {
    for (CRequest* c : list)
        delete c;
    list.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSetUp();
    FuzzInput in(data, size);
    const uint8_t op = in.Byte();
    const uint32_t scale = (static_cast<uint32_t>(in.Byte()) << 16 | in.Word()) % 1000000u;
    const std::string linkText = in.Piece();
    const std::string file = in.Rest();

    CRequest command('U');
    if (theInfo.ParseLink(&command, linkText.c_str()) <= 0) {
        CRequest fallback('U');
        theInfo.ParseLink(&fallback, "COM1:19200,n,8,1,0");
        command.CopyLinkFrom(fallback);
    }
    command.scaleId = static_cast<int32_t>(scale);
    if (op & 0x10)
        command.platform = PLAT_D;

    // The queue of a broadcast load.
    theInfo.FreeQueue();
    FuzzWriteFile(BROADCAST_FILE_NAME, file);
    theInfo.BuildQueue(&command);
    FUZZ_CHECK(theInfo.queue != nullptr);
    CheckQueue(command);
    theInfo.FreeQueue();

    // An edit and its write.
    const ResultCode edit =
        (op & 1) ? theInfo.RemoveFromBroadcastList(&command) : theInfo.AddToBroadcastList(&command);
    std::vector<CRequest*> edited = Snapshot();
    const ResultCode written = theInfo.WriteBroadcastFile();
    theInfo.FreeQueue();
    std::string after;
    FUZZ_CHECK(FuzzReadFile(BROADCAST_FILE_NAME, after));
    if (written != SUCCESS) {
        FUZZ_CHECK(after == file);
    } else {
        theInfo.queue = new CRequestList;
        FILE* f = std::fopen(BROADCAST_FILE_NAME, "rb");
        FUZZ_CHECK(f != nullptr);
        const int read = theInfo.ReadBroadcastFile(f, nullptr);
        std::fclose(f);
        std::vector<CRequest*> back = Snapshot();
        theInfo.FreeQueue();
        FUZZ_CHECK(read == (edited.empty() ? 0 : 1));
        FUZZ_CHECK(back.size() == edited.size());
        for (size_t i = 0; i < back.size(); ++i) {
            FUZZ_CHECK(back[i]->scaleId == edited[i]->scaleId);
            FUZZ_CHECK(SameWrittenLink(*back[i], *edited[i]));
        }
        if (edit == SUCCESS && !(op & 1)) {
            bool found = false;
            for (CRequest* c : back)
                if (c->scaleId == command.scaleId) {
                    FUZZ_CHECK(SameWrittenLink(*c, command));
                    found = true;
                    break;
                }
            FUZZ_CHECK(found);
        }
        Free(back);
    }
    Free(edited);
    std::remove(BROADCAST_FILE_NAME);
    return 0;
}
