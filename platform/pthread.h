// Threads for the links: start, join, and a raised priority where the
// process is allowed one.
#pragma once
#include <thread>

namespace plat {

class Thread {
public:
    Thread() {}
    ~Thread() { Join(); }
    // Starts fn(arg) on a new thread; 1, or 0 when no thread could be started.
    int Start(void (*fn)(void*), void* arg);
    // Waits for the thread to end; nothing when none was started.
    void Join();
    bool Started() const { return worker.joinable(); }

private:
    std::thread worker;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
};

// Raises the calling thread's priority a step where the process may; returns
// 1 and the previous value in saved when it changed it, else 0 (a no-op).
int RaiseThreadPriority(int& saved);
// Puts back the priority that RaiseThreadPriority saved.
void RestoreThreadPriority(int saved);

}  // namespace plat
