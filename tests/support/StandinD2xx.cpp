#include "StandinD2xx.h"

#include <dlfcn.h>
#include <stdexcept>
#include <vector>

#include "links/D2xx.h"

StandinD2xx::StandinD2xx(const std::string& dir) : path(dir + "/libftd2xx.so") {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error("cannot load " + path);
    d2xx::SetLibraryName(path.c_str());
    // dlopen of a path already loaded in the process returns the same handle, so state left by an
    // earlier test is cleared here.
    Reset();
}

StandinD2xx::~StandinD2xx() {
    Reset();
    d2xx::SetLibraryName(nullptr);
    dlclose(library);
}

template <typename Fn>
Fn StandinD2xx::Get(const char* name) {
    void* f = dlsym(library, name);
    if (!f)
        throw std::runtime_error(std::string("stand-in lacks ") + name);
    return reinterpret_cast<Fn>(f);
}

void StandinD2xx::Reset() { Get<void (*)()>("StandinReset")(); }

void StandinD2xx::AddDevice(const std::string& serial, int port) {
    Get<void (*)(const char*, int)>("StandinAddDevice")(serial.c_str(), port);
}

bool StandinD2xx::Inject(const std::string& serial, const std::string& bytes) {
    return Get<int (*)(const char*, const void*, unsigned)>("StandinInject")(
               serial.c_str(), bytes.data(), static_cast<unsigned>(bytes.size())) != 0;
}

std::string StandinD2xx::TakeWritten(const std::string& serial) {
    std::vector<char> buf(1 << 20);
    const unsigned n = Get<unsigned (*)(const char*, void*, unsigned)>("StandinTakeWritten")(
        serial.c_str(), buf.data(), static_cast<unsigned>(buf.size()));
    return std::string(buf.data(), n);
}

std::string StandinD2xx::CallLog() {
    auto fn = Get<unsigned (*)(char*, unsigned)>("StandinCallLog");
    // A first call with no buffer gives the length; one more byte leaves room for the terminating
    // NUL.
    std::vector<char> buf(fn(nullptr, 0) + 1);
    fn(buf.data(), static_cast<unsigned>(buf.size()));
    return std::string(buf.data());
}

void StandinD2xx::Fail(const std::string& entry, unsigned status) {
    Get<void (*)(const char*, unsigned)>("StandinFail")(entry.c_str(), status);
}

void StandinD2xx::SetWriteLimit(int bytesPerCall) { Get<void (*)(int)>("StandinSetWriteLimit")(bytesPerCall); }

int StandinD2xx::OpenCount() { return Get<int (*)()>("StandinOpenCount")(); }
