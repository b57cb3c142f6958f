#include "tools/promo_send/CTxMesgReq.h"

#include <string>

#include "platform/textfile.h"
#include "run/CInfo.h"

namespace {
// Text characters are taken while fewer bytes than this are stored; line
// ends are taken without that test.
constexpr int32_t kMessageRoom = 200;
}  // namespace

int CTxMesgReq::LoadFile() {
    FILE* f = OpenForLoad();
    if (!f) return 0;
    scanDone = 0;
    while (!scanDone) {
        int c = plat::TextGetc(f);
        if (c == EOF) {
            // An empty file leaves nothing to send: said, not passed over.
            if (loaded == 0) Refuse(MSG_FILE_CONTENT, "the file is empty: there is no message to send");
            scanDone = 1;
        } else if (c == '\n' || c == '\r') {
            Store('\r');
        } else if (dataLength >= kMessageRoom) {
            Refuse(MSG_FILE_TOO_LONG, "the message is longer than " + std::to_string(kMessageRoom) +
                                          " bytes (its line ends counted)");
        } else {
            Store(static_cast<uint8_t>(c));
        }
    }
    std::fclose(f);
    return loaded;
}
