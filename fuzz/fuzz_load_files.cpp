// The input file readers of the loads, on arbitrary file contents: index,
// nutrition and recipe files (read block by block as the machine asks),
// keyboard map, label, footer and message files and the configuration file
// (read whole before the run). What a reader produced is then cut into
// frames by the machine of either platform, as a run would send them.
//
// Input: the reader (and the platform in the high bit), the first index and
// the span to the last, then the file.
//
// Properties: every block that a streamed reader hands out fits the
// machine's payload, a whole-file reader never holds more than the data
// block, and every frame built carries at most 230 data bytes.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "protocol/CPlat_D.h"
#include "protocol/CPlat_E.h"
#include "run/CRequest.h"
#include "tools/frontend/CTxKeysReq.h"
#include "tools/frontend/CTxNutriReq.h"
#include "tools/frontend/CTxPluReq.h"
#include "tools/frontend/CTxRecipeReq.h"
#include "tools/frontend/CTxTextReq.h"
#include "tools/frontend/ConfigFile.h"
#include "tools/promo_send/CTxMesgReq.h"

namespace {

constexpr int kRoom = 230;
const char kFile[] = "load.txt";

// The data bytes of the frame in the machine's buffer: for platform E those
// after the sequence number's '*', for platform D those after the lead byte
// and, in a numbered block, after its number; up to the ETX and the two
// check bytes and the final 0.
int DataBytes(const CMachine& m, uint16_t platform, bool numbered) {
    const uint8_t* f = m.TxData() + m.TxStart();
    const int n = static_cast<int>(m.TxLength()) - m.TxStart();
    FUZZ_CHECK(n >= 5 && f[n - 4] == 0x03);
    int from = 1;
    if (platform == PLAT_E || numbered) {
        while (from < n - 4 && f[from] != '*')
            ++from;
        ++from;
    }
    return n - 4 - from;
}

bool Numbered(char letter) { return letter == 'Q' || letter == 'U' || letter == 'Y' || letter == 'O'; }

// Builds the command and every data frame of the request on a machine of
// its platform, nothing sent.
void CutIntoFrames(CRequest& r, bool streamed) {
    if (!r.AttachMachine())
        return;
    CMachine& m = *r.machine;
    if (m.Prepare(&r) != SUCCESS)
        return;
    const bool e = r.platform == PLAT_E;
    const StateFn command = e ? CPlat_E::Command : CPlat_D::Command;
    const StateFn dataBlock = e ? CPlat_E::DataBlock : CPlat_D::DataBlock;
    const StateFn sendData = e ? CPlat_E::SendData : CPlat_D::SendData;
    command(&m);
    if (m.TxLength() == 0)
        return;
    // The command frame of platform D carries the address before its STX.
    if (e)
        FUZZ_CHECK(DataBytes(m, PLAT_E, false) <= kRoom);
    if (!(r.flags & REQ_MULTI))
        return;
    for (int blocks = 0; blocks < 4096; ++blocks) {
        dataBlock(&m);
        if (streamed)
            FUZZ_CHECK(r.dataLength <= m.MaxPayload());
        if (m.State() != sendData)
            break;
        FUZZ_CHECK(DataBytes(m, r.platform, !e && Numbered(r.command)) <= kRoom);
        if (!(r.flags & REQ_MORE))
            break;
    }
}

// Reads a streamed load block by block as a machine asks for them.
void ReadBlocks(CStreamReq& r) {
    if (!r.AttachMachine())
        return;
    int status = 0;
    for (int32_t block = 0; block < 100000 && status == 0; ++block) {
        status = r.GetData(block);
        FUZZ_CHECK(status >= -1 && status <= 2);
        FUZZ_CHECK(r.dataLength >= 0 && r.dataLength <= r.machine->MaxPayload());
        if (status == 0 || status == 1)
            FUZZ_CHECK(r.dataLength > 0);
    }
    FUZZ_CHECK(status != 0);
    // Once ended, nothing more.
    FUZZ_CHECK(r.GetData(100001) == 2);
}

void Prepare(CRequest& r, uint16_t platform, int32_t first, int32_t last) {
    r.platform = platform;
    r.SetAddress("COM1");
    r.scaleId = 1;
    r.firstIndex = first;
    r.lastIndex = last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSetUp();
    FuzzInput in(data, size);
    const uint8_t kind = in.Byte();
    const uint16_t platform = (kind & 0x80) ? PLAT_D : PLAT_E;
    const int32_t first = in.Byte();
    const int32_t last = first + in.Byte();
    FuzzWriteFile(kFile, in.Rest());

    std::unique_ptr<CStreamReq> stream;
    std::unique_ptr<CWholeFileReq> whole;
    switch (kind % 10) {
    case 0: stream.reset(new CTxPluReq('U')); break;
    case 1: stream.reset(new CTxNutriReq('n')); break;
    case 2: stream.reset(new CTxRecipeReq('I')); break;
    case 3: stream.reset(new CTxRecipeReq('Q')); break;
    case 4: {
        // The keyboard map reads into its data block by a reader of its own.
        CTxKeysReq keys((kind & 0x40) ? 'O' : 'K');
        Prepare(keys, platform, first, last);
        FUZZ_CHECK(keys.SetFileName(kFile) > 0);
        const int n = keys.LoadFile();
        FUZZ_CHECK(n == keys.dataLength && n < REQ_DATA_SIZE);
        if (n > 0)
            CutIntoFrames(keys, false);
        return 0;
    }
    case 5: whole.reset(new CTxEtiqReq('e')); break;
    case 6: whole.reset(new CTxFootReq('r')); break;
    case 7: whole.reset(new CTxMesgReq('X')); break;
    default: {
        CRequest config('P');
        Prepare(config, platform, first, last);
        const int n = LoadConfigFile(config, kFile);
        FUZZ_CHECK(n == config.dataLength && n < REQ_DATA_SIZE);
        CutIntoFrames(config, false);
        return 0;
    }
    }
    if (stream) {
        Prepare(*stream, platform, (kind % 10) >= 2 ? first + 1 : first, (kind % 10) >= 2 ? last + 1 : last);
        FUZZ_CHECK(stream->SetFileName(kFile) > 0);
        ReadBlocks(*stream);
        CutIntoFrames(*stream, true);
    } else {
        Prepare(*whole, platform, first, last);
        FUZZ_CHECK(whole->SetFileName(kFile) > 0);
        const int n = whole->LoadFile();
        FUZZ_CHECK(n >= 0 && n < REQ_DATA_SIZE && whole->dataLength < REQ_DATA_SIZE);
        if (n > 0)
            CutIntoFrames(*whole, false);
    }
    return 0;
}
