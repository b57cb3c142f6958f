// Link and scale text: the two texts of the command line (and of every
// broadcast list line) parsed into a request, from arbitrary bytes: the link
// text up to the first 0 byte of the input, the scale text after it.
//
// Properties: the parse ends with a count and leaves every field of the
// request in its range; a pair that the broadcast list writer accepts is
// written as a line that reads back to the same link and scale.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSetUp();
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string linkText = all.substr(0, cut);
    const std::string scaleText = cut == std::string::npos ? std::string() : all.substr(cut + 1);

    CRequest r('E');
    const int linkCount = theInfo.ParseLink(&r, linkText.c_str());
    const int scaleCount = theInfo.ParseScale(&r, scaleText.c_str());
    FUZZ_CHECK(linkCount >= 0 && scaleCount >= 0);
    FUZZ_CHECK(linkText.empty() ? linkCount == 0 : true);
    CheckRequestFields(r);
    if (linkCount <= 0 || scaleCount <= 0)
        return 0;

    // The broadcast list writer: a pair it takes must come back as it went.
    std::remove(BROADCAST_FILE_NAME);
    theInfo.FreeQueue();
    if (theInfo.AddToBroadcastList(&r) != SUCCESS) {
        theInfo.FreeQueue();
        return 0;
    }
    FUZZ_CHECK(theInfo.WriteBroadcastFile() == SUCCESS);
    theInfo.FreeQueue();

    theInfo.queue = new CRequestList;
    FILE* file = std::fopen(BROADCAST_FILE_NAME, "rb");
    FUZZ_CHECK(file != nullptr);
    const int read = theInfo.ReadBroadcastFile(file, nullptr);
    std::fclose(file);
    FUZZ_CHECK(read == 1);
    CRequest* back = theInfo.queue->First();
    FUZZ_CHECK(back != nullptr && theInfo.queue->Next() == nullptr);
    FUZZ_CHECK(back->scaleId == r.scaleId);
    FUZZ_CHECK(SameWrittenLink(*back, r));
    CheckRequestFields(*back);
    theInfo.FreeQueue();
    std::remove(BROADCAST_FILE_NAME);
    return 0;
}
