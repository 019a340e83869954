// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvanta::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }
    // Writes bytes to a file below the folder (parents created) and returns its path.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

// Makes `folder` read-only and runs `work` on a thread of its own that cannot
// pass over file permissions (also when the tests run as root; the FFmpeg
// processes it starts inherit that). Returns false, without running `work`, when
// the folder still takes new files on that thread. The folder is made writable
// again afterwards.
bool run_with_read_only_folder(const std::filesystem::path& folder, const std::function<void()>& work);

// Points the application folder at a temporary folder for the test's lifetime.
class ScopedAppDir {
public:
    ScopedAppDir();
    ~ScopedAppDir();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace corvanta::testing
