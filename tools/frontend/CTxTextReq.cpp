/*
 * Loads a label or footer text: the whole file is read at once into the data block, each line end
 * goes out as CR, and the text ends with one '@'. Store and Refuse from CWholeFileReq do the
 * writing, and Refuse sets scanDone, which ends the loop at the next test.
 */
#include "tools/frontend/CTxTextReq.h"

#include <string>

#include "platform/textfile.h"
#include "run/CInfo.h"

namespace {
constexpr uint8_t kLineEnd = '\r';
constexpr int kTextEnd = '@';
}  // namespace

CTextReq::CTextReq(char command, int32_t maxLineEnds, int32_t maxLineWidth)
    : CWholeFileReq(command), maxLineEnds(maxLineEnds), maxLineWidth(maxLineWidth) {}

int CTextReq::LoadFile() {
    FILE* f = OpenForLoad();
    if (!f) return 0;
    // scanCount: line ends read; scanRun: characters of the present line;
    // scanRecord: 1 while the present line has text.
    scanCount = 0;
    scanRun = 0;
    scanRecord = 1;
    scanDone = 0;
    while (!scanDone) {
        int c = plat::TextGetc(f);
        // End of file is taken as the end mark, so a file without '@' ends the same way.
        if (c == EOF) c = kTextEnd;
        if (c == '\n' || c == '\r') {
            scanRecord = 0;
            scanRun = 0;
            // Each LF or CR counts; with a limit of 10, the 11th line end refuses the load and
            // returns 0.
            if (++scanCount > maxLineEnds)
                Refuse(MSG_FILE_TOO_LONG, "line " + std::to_string(scanCount) + " ends with a line end, one more "
                                              "than the " + std::to_string(maxLineEnds) + " that the text may hold");
            else
                Store(kLineEnd);
        } else if (c == kTextEnd) {
            // The last line gets its line end when it has text.
            if (loaded > 0 && scanRecord == 1) Store(kLineEnd);
            // Store of the CR above may have refused the load and set scanDone; the '@' is then
            // not stored.
            if (!scanDone) Store(kTextEnd);
            scanDone = 1;
        } else {
            scanRecord = 1;
            if (++scanRun > maxLineWidth)
                Refuse(MSG_FILE_TOO_LONG, "line " + std::to_string(scanCount + 1) + " is longer than " +
                                              std::to_string(maxLineWidth) + " characters, the most that a line may hold");
            else
                Store(static_cast<uint8_t>(c));
        }
    }
    std::fclose(f);
    return loaded;
}
