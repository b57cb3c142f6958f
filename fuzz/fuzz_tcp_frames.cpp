// The TCP link's frame search on arbitrary byte streams: the input is cut
// into receives (each led by its length byte) and collected as the link's
// receive thread collects them: appended to the held bytes, the frame
// search run after every receive, a whole frame delivered from its start
// byte to the last byte held, and a full buffer made room in before the next
// receive.
//
// Properties: nothing is delivered without an ETX that has two bytes after
// it; what is delivered starts with a start byte (STX, ACK, NAK or EOT) at
// or before that ETX and is the tail of the held bytes; the bytes kept when
// the buffer is full are a tail that starts with a start byte, the rest of
// the buffer zeroed; the buffer never overflows.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "links/CConnectTcp.h"

namespace {

bool IsStart(uint8_t b) { return b == 0x02 || b == 0x06 || b == 0x15 || b == 0x04; }

void CheckFrame(const uint8_t* held, int32_t count, int32_t start) {
    FUZZ_CHECK(start >= 0 && start < count);
    FUZZ_CHECK(IsStart(held[start]));
    // An ETX at or after the start with at least two bytes after it.
    bool etx = false;
    for (int32_t i = start; i < count - 2 && !etx; ++i)
        etx = held[i] == 0x03;
    FUZZ_CHECK(etx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // Each receive is a piece of up to 63 bytes, repeated 1, 22, 43 or 64
    // times by the two high bits of its length byte, so that short inputs
    // also fill the buffer.
    std::vector<uint8_t> buffer(TCP_BUFFER_SIZE, 0);
    int32_t held = 0;
    bool complete = false;
    while (in.Left() > 0) {
        if (complete) {
            std::memset(buffer.data(), 0, buffer.size());
            held = 0;
            complete = false;
        }
        if (held == TCP_BUFFER_SIZE) {
            std::vector<uint8_t> before(buffer);
            const int32_t kept = CConnectTcp::DiscardStale(buffer.data(), held);
            FUZZ_CHECK(kept >= 0 && kept < TCP_BUFFER_SIZE);
            if (kept > 0) {
                FUZZ_CHECK(IsStart(buffer[0]));
                FUZZ_CHECK(std::memcmp(buffer.data(), before.data() + (held - kept), static_cast<size_t>(kept)) == 0);
            }
            for (int32_t i = kept; i < TCP_BUFFER_SIZE; ++i)
                FUZZ_CHECK(buffer[i] == 0);
            held = kept;
        }
        const uint8_t lead = in.Byte();
        std::string piece = in.Bytes(lead & 0x3F);
        const int repeat = 1 + (lead >> 6) * 21;
        std::string received;
        for (int i = 0; i < repeat; ++i)
            received += piece;
        if (received.empty())
            continue;  // a receive of nothing (peer closed) changes nothing
        const int32_t room = TCP_BUFFER_SIZE - held;
        const int32_t n = static_cast<int32_t>(received.size()) < room ? static_cast<int32_t>(received.size()) : room;
        std::memcpy(buffer.data() + held, received.data(), static_cast<size_t>(n));
        held += n;
        FUZZ_CHECK(held <= TCP_BUFFER_SIZE);

        int32_t start = -1;
        if (CConnectTcp::FindFrame(buffer.data(), held, start)) {
            CheckFrame(buffer.data(), held, start);
            complete = true;
        } else {
            // Without a frame: no start byte stands before an ETX that has
            // its two check bytes, unless the last 0x03 held still waits for
            // its own (the last ETX decides).
            int32_t last = -1, lastWhole = -1, firstStart = -1;
            for (int32_t i = held - 1; i >= 0; --i) {
                if (buffer[i] == 0x03 && last < 0)
                    last = i;
                if (buffer[i] == 0x03 && lastWhole < 0 && i <= held - 3)
                    lastWhole = i;
                if (IsStart(buffer[i]))
                    firstStart = i;
            }
            const bool lastWaits = last >= 0 && held - 1 - last < 2;
            const bool seen = firstStart >= 0 && lastWhole >= firstStart;
            FUZZ_CHECK(!seen || lastWaits);
        }
    }
    return 0;
}
