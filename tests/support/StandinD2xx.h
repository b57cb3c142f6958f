// Access to the stand-in D2XX library (tests/ftd2xx) for in-process tests:
// loads it by path, points the USB link at the same file for the object's
// lifetime, and wraps its test-only functions.
#pragma once
#include <string>

class StandinD2xx {
public:
    // dir: the folder holding the stand-in library (SCALE_STANDIN_DIR).
    explicit StandinD2xx(const std::string& dir);
    ~StandinD2xx();
    bool Loaded() const { return library != nullptr; }
    const std::string& Path() const { return path; }

    void Reset();
    void AddDevice(const std::string& serial, int port = 0);
    bool Inject(const std::string& serial, const std::string& bytes);
    std::string TakeWritten(const std::string& serial);
    std::string CallLog();
    void Fail(const std::string& entry, unsigned status);
    void SetWriteLimit(int bytesPerCall);
    int OpenCount();

private:
    template <typename Fn>
    Fn Get(const char* name);
    void* library = nullptr;
    std::string path;
};
