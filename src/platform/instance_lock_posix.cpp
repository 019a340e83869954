#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace corvanta {

InstanceLock::InstanceLock(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / INSTANCE_LOCK_FILE;
    // A read-only folder that holds the file already still gives a lock on it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A read-only folder without it: the folder itself is locked, so that two
    // starts on it still cannot both run.
    if (fd < 0) fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The lock belongs to this open file: a child started later does not hold it.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        state_ = errno == EWOULDBLOCK ? State::taken : State::unavailable;
        ::close(fd);
        return;
    }
    state_ = State::held;
    handle_ = fd;
}

InstanceLock::~InstanceLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace corvanta
