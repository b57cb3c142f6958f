// Threads for the links: start, join, and a raised priority where the
// process is allowed one.
#pragma once
#include <cstddef>
#include <pthread.h>

namespace plat {

// The stack of a link's thread. A link's thread only moves bytes between
// its device and its ring: the deepest use measured over the test suite is
// about 9 KB (the stand-in D2XX library's calls included). A stack of its
// own with ample room to spare (a D2XX library of the adapter's maker may
// take more) lets a broadcast to thousands of scales fit in the address
// space, where the default stack (8 MB each) would not. The sanitizers'
// builds take several times as much stack per call.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kLinkThreadStack = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kLinkThreadStack = 1024 * 1024;
#else
constexpr size_t kLinkThreadStack = 128 * 1024;
#endif
#else
constexpr size_t kLinkThreadStack = 128 * 1024;
#endif

class Thread {
public:
    Thread() {}
    ~Thread() { Join(); }
    // Starts fn(arg) on a new thread with a stack of kLinkThreadStack; 1, or
    // 0 when no thread could be started.
    int Start(void (*fn)(void*), void* arg);
    // Waits for the thread to end; nothing when none was started.
    void Join();
    bool Started() const { return started; }

private:
    static void* Run(void* self);

    pthread_t worker{};
    bool started = false;
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
};

// Raises the calling thread's priority a step where the process may; returns
// 1 and the previous value in saved when it changed it, else 0 (a no-op).
int RaiseThreadPriority(int& saved);
// Puts back the priority that RaiseThreadPriority saved.
void RestoreThreadPriority(int saved);

}  // namespace plat
