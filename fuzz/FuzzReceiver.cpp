#include "FuzzReceiver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "links/CConnectLine.h"
#include "run/CRequest.h"

namespace {

// Command, load, query and unload letters, and the status enquiry.
const char kLetters[] = {'A', 'B', 'C', 'E', 'H', 'I', 'J', 'K', 'M', 'O', 'P', 'Q', 'T', 'U', 'W',
                         'X', 'Y', 'Z', 'c', 'e', 'f', 'n', 'r', 'z', 'D', 'F', 'G', 'L', 'N', 'R',
                         'S', 'V', 'd', 's', CMD_ENQ};
constexpr size_t kLetterCount = sizeof kLetters;

const char kFileName[] = "fuzzdata.bin";

// A request whose load blocks come from the input and whose reply blocks
// are checked as they are handed over.
class FuzzRequest : public CRequest {
public:
    explicit FuzzRequest(char command) : CRequest(command) {}
    std::vector<std::string> blocks;
    int replies = 0;

    int GetData(int32_t block) override {
        if (block < 0 || static_cast<size_t>(block) >= blocks.size())
            return 2;
        ResetData();
        SetData(blocks[block].data(), static_cast<int>(blocks[block].size()));
        return static_cast<size_t>(block) + 1 == blocks.size() ? 1 : 0;
    }
    void PutData(int32_t) override {
        FUZZ_CHECK(dataLength >= 0 && dataLength < REQ_DATA_SIZE);
        ++replies;
    }
};

// Keys for the keyboard-map commands: 28 fields of 1 to 5 digits.
std::string Keys() {
    std::string s;
    for (int i = 1; i <= 28; ++i)
        s += std::to_string(i) + "*";
    return s;
}

}  // namespace

void RunReceiver(const uint8_t* data, size_t size, uint16_t platform) {
    FuzzSetUp();
    static StepTime* time = new StepTime;
    // The ring holds every answer at once: keep within its room.
    if (size > 16000)
        return;
    FuzzInput in(data, size);
    const char letter = kLetters[in.Byte() % kLetterCount];
    const uint8_t flags = in.Byte();
    FuzzRequest r(letter);
    r.platform = platform;
    if (!(flags & 1))
        r.ClearRadio();
    r.SetAddress("COM7");
    r.scaleId = (flags & 2) ? 999999 : 1 + in.Byte();
    r.firstIndex = in.Byte();
    r.lastIndex = r.firstIndex + in.Byte();
    if (letter == 'W' || letter == 'B') {
        r.date = (flags & 4) ? -1 : 311299;
        r.time = (flags & 4) ? -1 : 235959;
    }
    const int blockCount = in.Byte() % 8;
    for (int i = 0; i < blockCount; ++i)
        r.blocks.push_back(in.Piece());
    const std::string body = in.Bytes(in.Word() % 4096);
    if (flags & 8) {
        r.SetData(body.data(), static_cast<int>(body.size()));
    } else {
        // Data that the validation takes, so that the run gets to the link.
        std::string fixed;
        switch (letter) {
        case 'J': fixed = "R$"; break;
        case 'c': fixed = "1234"; break;
        case 'X': fixed = "OFERTA"; break;
        case 'P': fixed = std::string(29, '1'); break;
        case 'K': case 'O': fixed = Keys(); break;
        case 'e': case 'r': fixed = "LINHA\rLINHA@"; break;
        default: break;
        }
        r.SetData(fixed.data(), static_cast<int>(fixed.size()));
    }
    FuzzWriteFile(kFileName, body);
    std::snprintf(r.filePath, REQ_FILE_PATH_SIZE, "%s", kFileName);
    if (letter == 'f')
        r.firstIndex = 1 + r.firstIndex % 34;

    ScriptedLink* link = new ScriptedLink;
    while (in.Left() > 0)
        link->AddAnswer(in.Piece());
    FUZZ_CHECK(link->Open(&theConnectLine.List(), r.link) == 1);
    // The 'M' run releases the use that an 'E' run left.
    if (letter == 'M')
        link->AddRef();

    time->StartRun();
    const ResultCode result = r.Execute();
    time->EndRun();
    FUZZ_CHECK(result >= -21 && result <= 8);
    if (result < 0)
        FUZZ_CHECK(r.err < 0);
    FUZZ_CHECK(link->Writes() < 5000);
    // Every use the run took of the link is given back, except the one that
    // an 'E' run keeps; an 'M' run also gives back the one an 'E' run kept.
    // A request refused by its validation (tip 10) takes no link.
    uint32_t uses = letter == 'M' ? 2 : 1;
    if (r.tip != 10)
        uses = letter == 'E' ? 2 : 1;
    FUZZ_CHECK(link->UseCount() == uses);
    if (std::getenv("SCALE_FUZZ_VERBOSE"))
        std::fprintf(stderr, "letter %d: result %d, err %d, %u frames written, %d reply blocks\n", letter,
                     static_cast<int>(result), static_cast<int>(r.err), link->Writes(), r.replies);
    r.ReleaseMachine();
    theConnectLine.ReleaseAll();
}
