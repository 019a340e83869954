#include "app_folders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <pwd.h>
#endif

#include "constants.hpp"
#include "data_files.hpp"
#include "platform/desktop_tools.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

std::mutex g_override_mutex;
fs::path g_app_root_override;
bool g_app_root_override_read_env = false;
fs::path g_resource_root_override;

// The start time of a process in clock ticks since boot (field 22 of its
// /proc stat line); none when it cannot be read (no such process).
std::optional<unsigned long long> process_start_time(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold blanks: count from its end.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

}  // namespace

fs::path executable_dir() {
    const fs::path exe = running_executable_path();
    return exe.empty() ? fs::current_path() : exe.parent_path();
}

void set_app_root_override(const fs::path& folder) {
    std::lock_guard lock(g_override_mutex);
    g_app_root_override = folder;
    g_app_root_override_read_env = true;
}

void set_resource_root_override(const fs::path& folder) {
    std::lock_guard lock(g_override_mutex);
    g_resource_root_override = folder;
}

fs::path resource_path(const fs::path& relative) {
    {
        std::lock_guard lock(g_override_mutex);
        if (!g_resource_root_override.empty()) return g_resource_root_override / relative;
    }
    return executable_dir() / relative;
}

fs::path app_root_dir() {
    {
        std::lock_guard lock(g_override_mutex);
        if (!g_app_root_override_read_env) {
            g_app_root_override_read_env = true;
            if (const char* env = std::getenv("CORVANTA_APP_DIR"); env && *env) g_app_root_override = env;
        }
        if (!g_app_root_override.empty()) return g_app_root_override;
    }
    return executable_dir();
}

namespace {

std::mutex& scratch_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<fs::path>& scratch_paths() {
    static std::set<fs::path> paths;
    return paths;
}

}  // namespace

void track_scratch_path(const fs::path& path) {
    if (path.empty()) return;
    std::lock_guard lock(scratch_mutex());
    scratch_paths().insert(path);
}

void untrack_scratch_path(const fs::path& path) {
    std::lock_guard lock(scratch_mutex());
    scratch_paths().erase(path);
}

void remove_tracked_scratch_paths() noexcept {
    try {
        std::lock_guard lock(scratch_mutex());
        for (const fs::path& path : scratch_paths()) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        scratch_paths().clear();
    } catch (...) {
    }
}

std::string scratch_owner_tag() {
    static const std::string tag = [] {
        const std::string pid = std::to_string(::getpid());
        return "p" + pid + "s" + std::to_string(process_start_time(pid).value_or(0)) + "x";
    }();
    return tag;
}

namespace {
// Removes the dead owners' scratch names in one folder and, down to `levels`
// subfolders deep (links not followed), in its subfolders. An export folder
// ("corvanta_export_...") and the folders inside it that held nothing but such
// names go too. Returns whether the folder holds nothing afterwards.
bool sweep_folder(const fs::path& folder, int levels, bool inside_export, std::vector<fs::path>& removed) {
    static const std::regex marked(R"(^(?:\.?corvanta_[a-z_]*|\..*\.tmp-)p([0-9]+)s([0-9]+)x)");
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    bool empty = !ec;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        std::smatch match;
        if (std::regex_search(name, match, marked)) {
            const std::optional<unsigned long long> start = process_start_time(match[1].str());
            std::error_code remove_error;
            if (!(start && std::to_string(*start) == match[2].str()) &&
                fs::remove_all(path, remove_error) > 0 && !remove_error) {
                removed.push_back(path);
                continue;
            }
            empty = false;
            continue;
        }
        std::error_code type_error;
        const bool folder_entry = it->is_directory(type_error) && !it->is_symlink(type_error);
        if (levels > 0 && folder_entry) {
            const bool export_folder = inside_export || name.starts_with("corvanta_export_");
            const std::size_t before = removed.size();
            if (sweep_folder(path, levels - 1, export_folder, removed) && export_folder &&
                removed.size() > before) {
                std::error_code remove_error;
                if (fs::remove(path, remove_error)) {
                    removed.push_back(path);
                    continue;
                }
            }
        }
        empty = false;
    }
    return empty && !ec;
}
}  // namespace

std::vector<fs::path> remove_stale_scratch(const std::vector<fs::path>& folders, int subfolder_levels) {
    std::vector<fs::path> removed;
    // Without a process table no owner can be told apart: everything stays.
    std::error_code table_error;
    if (!fs::exists("/proc/self/stat", table_error)) return removed;
    std::set<fs::path> done;
    for (const fs::path& folder : folders) {
        if (folder.empty() || !done.insert(folder).second) continue;
        sweep_folder(folder, subfolder_levels, false, removed);
    }
    return removed;
}

fs::path app_data_dir() {
    fs::path dir = app_root_dir();
    fs::create_directories(dir);
    return dir;
}

fs::path presets_path() { return app_data_dir() / std::string(PRESET_FILE); }
fs::path error_log_path() { return app_root_dir() / std::string(ERROR_LOG_FILE); }

fs::path make_private_temp_folder(const std::string& prefix) {
    // The owner mark lets a later start remove the folder should this process die.
    std::string pattern = (fs::temp_directory_path() / (prefix + scratch_owner_tag() + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw_errno("cannot create a temporary folder", pattern);
    const fs::path folder = buffer.data();
    track_scratch_path(folder);
    return folder;
}

void remove_private_temp_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    untrack_scratch_path(folder);
}

fs::path home_dir() {
#ifdef _WIN32
    if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) return profile;
    const char* drive = std::getenv("HOMEDRIVE");
    const char* rest = std::getenv("HOMEPATH");
    if (drive && rest) return std::string(drive) + rest;
#else
    if (const char* env = std::getenv("HOME"); env && *env) return env;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
#endif
    return {};
}

fs::path expand_user(std::string_view path) {
    const std::string value(path);
    if (value.empty() || value.front() != '~') return fs::path(value);
    const std::size_t slash = value.find_first_of("/\\");
    const std::string user = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        home = home_dir().string();
    } else {
#ifndef _WIN32
        if (const passwd* entry = ::getpwnam(user.c_str()); entry && entry->pw_dir) home = entry->pw_dir;
#endif
    }
    if (home.empty()) return fs::path(value);
    while (home.size() > 1 && (home.back() == '/' || home.back() == '\\')) home.pop_back();
    return fs::path(slash == std::string::npos ? home : home + value.substr(slash));
}

}  // namespace corvanta
