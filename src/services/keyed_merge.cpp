#include "services/keyed_merge.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace corvanta {

#ifdef _WIN32
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FileStamp{0, 0, size, static_cast<long long>(time.time_since_epoch().count())};
}
#else

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino),
                     static_cast<std::uintmax_t>(info.st_size),
                     static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}
#endif

}  // namespace corvanta
