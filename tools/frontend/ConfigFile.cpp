#include "tools/frontend/ConfigFile.h"

#include <cstdio>
#include <cstring>

#include "platform/pnote.h"
#include "platform/textfile.h"
#include "run/CRequest.h"
#include "tools/frontend/CFileReq.h"

int LoadConfigFile(CRequest& request, const std::string& openName) {
    std::string path;
    // A name that names no file is told with the folders it was looked for in.
    if (!FindInputFile(openName, path))
        return 0;
    FILE* f = OpenInputFile(path.c_str());
    if (!f)
        return 0;
    // The command sends a fixed number of bytes from the start of the block:
    // after a shorter file they must be zeros, not an earlier file's bytes.
    request.data.Zero(REQ_DATA_SIZE);
    request.ResetData();
    int count = 0;
    for (int c; (c = plat::TextGetc(f)) != EOF;) {
        if (c == '\r' || c == '\n')
            continue;
        if (!request.AppendData(static_cast<uint8_t>(c)))
            break;
        ++count;
    }
    std::fclose(f);
    if (count == 0)
        plat::NoteFailure("%s holds nothing but line ends: there is no configuration to send", path.c_str());
    return count;
}
