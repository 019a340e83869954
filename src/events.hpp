// Shared signalling types of the engine: a cancel event that any thread may set
// and poll, and the progress callbacks of the pipelines. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvanta {

class CancelEvent {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            flag_.store(true);
        }
        cv_.notify_all();
    }
    void clear() { flag_.store(false); }
    bool is_set() const { return flag_.load(); }
    // Waits up to the timeout; true when the event is set.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return flag_.load(); });
    }

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

using CancelEventPtr = std::shared_ptr<CancelEvent>;

// Stage name and fraction of the whole file, 0..1 ("render", "finalize", ...).
using ProgressCallback = std::function<void(const std::string& stage, double fraction)>;

}  // namespace corvanta
