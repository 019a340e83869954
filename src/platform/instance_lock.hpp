// One running instance per application folder: a lock on a file in the folder
// (on the folder itself when the file can be neither made nor opened), held
// while the InstanceLock lives and given up by the system when the
// process ends however it ends. Create and destroy it on the thread that starts
// the program. Never throws for the lock's sake.
#pragma once

#include <filesystem>

namespace corvanta {

inline constexpr const char* INSTANCE_LOCK_FILE = "corvanta.lock";

class InstanceLock {
public:
    enum class State {
        held,         // this process holds the folder
        taken,        // another running process holds it
        unavailable,  // neither the lock file nor the folder can be opened and locked
    };

    explicit InstanceLock(const std::filesystem::path& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }

private:
    State state_ = State::unavailable;
    long long handle_ = -1;
};

}  // namespace corvanta
