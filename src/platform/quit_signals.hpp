// The end-of-session signals (SIGTERM from a logout or shutdown, SIGINT from a
// terminal) turned into an ordinary quit: while a QuitSignals lives, each such
// signal calls `deliver` on a watcher thread of its own, never inside the
// signal handler, so `deliver` may post the quit to the UI thread. Create and
// destroy it on the UI thread; destroying it restores the default handling.
// Where the platform has no such signals it does nothing.
#pragma once

#include <functional>
#include <thread>

namespace corvanta {

class QuitSignals {
public:
    explicit QuitSignals(std::function<void()> deliver);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::function<void()> deliver_;
    std::thread watcher_;
    int read_fd_ = -1;
};

}  // namespace corvanta
