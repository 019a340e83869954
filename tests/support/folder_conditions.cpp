#include "support/folder_conditions.hpp"

#include <sys/fsuid.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace corvanta::testing {

namespace fs = std::filesystem;

namespace {
constexpr uid_t ORDINARY_USER = 65534;

// A small tmpfs over `folder`; an empty text when it is there.
std::string mount_small(const fs::path& folder, bool read_only) {
    const unsigned long flags = read_only ? MS_RDONLY : 0;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, "size=64k") != 0) {
        return std::string("cannot mount a file system here: ") + std::strerror(errno);
    }
    return {};
}
}  // namespace

ScopedCondition::ScopedCondition(const std::string& kind, const fs::path& place)
    : kind_(kind), place_(place), target_(place) {
    if (kind == "no permission") {
        fs::permissions(place, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        user_ = ::geteuid() == 0;
    } else if (kind == "read-only" || kind == "full") {
        why_not_ = mount_small(place, kind == "read-only");
        mounted_ = why_not_.empty();
        if (mounted_ && kind == "full") {
            // Filled until the file system refuses more.
            std::ofstream fill(place / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            for (int i = 0; i < 64 && fill.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
            }
        }
    } else if (kind == "missing") {
        std::ofstream(place / "plain_file") << "x";
        target_ = place / "plain_file";
    } else {
        why_not_ = "unknown condition " + kind;
    }
}

ScopedCondition::~ScopedCondition() {
    leave();
    if (mounted_) ::umount2(place_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::permissions(place_, fs::perms::owner_all, fs::perm_options::add, ec);
}

void ScopedCondition::enter() {
    if (user_) ::setfsuid(ORDINARY_USER);
}

void ScopedCondition::leave() {
    if (user_) ::setfsuid(0);
}

}  // namespace corvanta::testing
