// The platform E receiver: one request of any kind against scale answers
// taken from the input (see FuzzReceiver.h).
#include "FuzzReceiver.h"
#include "FuzzSupport.h"
#include "protocol/CMachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunReceiver(data, size, PLAT_E);
    return 0;
}
