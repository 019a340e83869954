/*
 * Holds the folder by opening its lock file unshared: the open handle is the lock, and it is freed
 * when the destructor closes it or the process ends.
 */
#include "platform/instance_lock.hpp"

#include <windows.h>

namespace corvanta {

InstanceLock::InstanceLock(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / INSTANCE_LOCK_FILE;
    // Opened without sharing: a second opener fails until this handle closes.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // An existing file that cannot be written is opened read-only, still unshared; a sharing
    // violation on either open means another process holds it.
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        state_ = ::GetLastError() == ERROR_SHARING_VIOLATION ? State::taken : State::unavailable;
        return;
    }
    state_ = State::held;
    handle_ = reinterpret_cast<long long>(file);
}

InstanceLock::~InstanceLock() {
    if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace corvanta
