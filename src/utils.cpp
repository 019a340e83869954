/*
 * Provides the application's shared helpers: folder lookup with overrides, scratch-file ownership
 * and cleanup, atomic and no-replace file placement, output naming, a JSON loader, number
 * formatting and parsing, TLS setup for libcurl, and UTF-8 and wildcard text handling. Scratch
 * names carry an owner tag made of the process id and its start time, so a later run can see which
 * owners are gone; random_token, temp_sibling_path and make_private_temp_folder embed the tag, and
 * remove_stale_scratch matches it. Saves go to a fresh temp sibling that is synced and then
 * renamed over the target. Two mutexes guard the shared state: one for the folder overrides and
 * one for the set of tracked scratch paths.
 */
#include "utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <curl/curl.h>
#ifndef _WIN32
#include <pwd.h>
#endif

#include "constants.hpp"
#include "platform/desktop_tools.hpp"

namespace corvanta {

namespace {

// Guards the three override fields below; every reader and writer of them takes it.
std::mutex g_override_mutex;
fs::path g_app_root_override;
// True once the CORVANTA_APP_DIR variable has been consulted or an explicit override was set, so
// the variable is read at most once and never displaces an explicit setting.
bool g_app_root_override_read_env = false;
fs::path g_resource_root_override;

std::optional<unsigned long long> process_start_time(const std::string& pid);

// Reads errno when it throws, so a caller that closes or unlinks after the failing call must
// restore errno first.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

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
    // The text after ')' starts at field 3, the state letter. For "42 (a b) S 1 ..." the tokens
    // are counted from "S" as 3 until the 22nd is reached.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        // strtoull gives 0 for a non-numeric field rather than failing.
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

// Each token is the owner tag, 40 random bits and a per-process counter, all in letters and
// digits. The counter keeps tokens from one process distinct even if the random part repeats. The
// tag lets sweep_folder recognize the owner later.
std::string random_token() {
    static std::atomic<unsigned> counter{0};
    // Each thread seeds its own generator; the process id is shifted into the high bits, above the
    // 32 bits that random_device returns.
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     (static_cast<unsigned long long>(::getpid()) << 32)};
    std::ostringstream out;
    out << scratch_owner_tag() << std::hex << (rng() & 0xffffffffffULL) << counter.fetch_add(1);
    return out.str();
}

// Repeats until every byte is written, because write may accept only part. An interrupted call
// (EINTR) is retried; any other failure returns false with errno left from the failing write.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// --- folders -----------------------------------------------------------------

fs::path executable_dir() {
    // Falls back to the working folder when the running executable cannot be located.
    const fs::path exe = running_executable_path();
    return exe.empty() ? fs::current_path() : exe.parent_path();
}

// Setting the flag stops app_root_dir from reading the environment variable later. An empty folder
// turns the override off, and app_root_dir then uses the executable's folder.
void set_app_root_override(const fs::path& folder) {
    std::lock_guard lock(g_override_mutex);
    g_app_root_override = folder;
    g_app_root_override_read_env = true;
}

void set_resource_root_override(const fs::path& folder) {
    std::lock_guard lock(g_override_mutex);
    g_resource_root_override = folder;
}

// The lock is released before executable_dir runs, so only the override read is serialized.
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
        // The environment is read on the first call only; an unset or empty variable leaves no
        // override.
        if (!g_app_root_override_read_env) {
            g_app_root_override_read_env = true;
            if (const char* env = std::getenv("CORVANTA_APP_DIR"); env && *env) g_app_root_override = env;
        }
        if (!g_app_root_override.empty()) return g_app_root_override;
    }
    return executable_dir();
}

namespace {

// Function-local statics are built on first use, so tracking works no matter when it is first
// called.
std::mutex& scratch_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<fs::path>& scratch_paths() {
    static std::set<fs::path> paths;
    return paths;
}

}  // namespace

// Empty paths are ignored; a path tracked twice is stored once, because the container is a set.
void track_scratch_path(const fs::path& path) {
    if (path.empty()) return;
    std::lock_guard lock(scratch_mutex());
    scratch_paths().insert(path);
}

void untrack_scratch_path(const fs::path& path) {
    std::lock_guard lock(scratch_mutex());
    scratch_paths().erase(path);
}

// Meant for shutdown: every failure is swallowed. Paths that could not be removed are still
// dropped from the set.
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
    // Built once per process. The start time tells a reused process id apart from the original
    // one. For pid 4242 started at tick 987654 the tag is "p4242s987654x"; it becomes "p4242s0x"
    // when /proc cannot be read.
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
    // Matches "corvanta_" plus lowercase letters and underscores, or a hidden ".stem.tmp-" temp
    // sibling, each followed directly by the owner tag. Group 1 is the process id and group 2 the
    // start time.
    static const std::regex marked(R"(^(?:corvanta_[a-z_]*|\..*\.tmp-)p([0-9]+)s([0-9]+)x)");
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // The folder counts as empty only if it could be opened; each entry that stays clears this
    // flag.
    bool empty = !ec;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        std::smatch match;
        if (std::regex_search(name, match, marked)) {
            // The owner is alive only when a process with that id exists and has the same start
            // time. If the process is gone, or its id now belongs to a later process, the entry is
            // removed.
            const std::optional<unsigned long long> start = process_start_time(match[1].str());
            std::error_code remove_error;
            // An entry counts as removed only if remove_all deleted something without error;
            // otherwise it stays and the folder is not empty.
            if (!(start && std::to_string(*start) == match[2].str()) &&
                fs::remove_all(path, remove_error) > 0 && !remove_error) {
                removed.push_back(path);
                continue;
            }
            empty = false;
            continue;
        }
        std::error_code type_error;
        // Symbolic links to folders are not entered, so a sweep never leaves the listed folders
        // through a link.
        const bool folder_entry = it->is_directory(type_error) && !it->is_symlink(type_error);
        if (levels > 0 && folder_entry) {
            const bool export_folder = inside_export || name.starts_with("corvanta_export_");
            const std::size_t before = removed.size();
            // A subfolder goes only if it lies in an export folder, holds nothing after its own
            // sweep, and that sweep removed something. An export folder that was already empty
            // stays. fs::remove deletes empty folders only.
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
    // An iteration error makes the result false even if no kept entry was seen.
    return empty && !ec;
}
}  // namespace

// Folders are compared by path text, so an identical entry is swept once; empty entries are
// skipped. Returns every removed path, files and folders alike, in removal order.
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
    // create_directories throws filesystem_error on failure. presets_path goes through here, but
    // error_log_path does not create the folder.
    fs::path dir = app_root_dir();
    fs::create_directories(dir);
    return dir;
}

fs::path presets_path() { return app_data_dir() / std::string(PRESET_FILE); }
fs::path error_log_path() { return app_root_dir() / std::string(ERROR_LOG_FILE); }

// --- JSON data files ---------------------------------------------------------

fs::path temp_sibling_path(const fs::path& final_path) {
    // The sibling sits in the same folder, so the final rename stays on one file system.
    const fs::path folder = final_path.parent_path();
    const std::string name = final_path.filename().string();
    const std::string ext = final_path.extension().string();
    std::string stem = final_path.stem().string();
    const std::string token = random_token();
    // The sibling must fit the file system's 255-byte name limit even when the
    // final name nearly fills it: the stem is cut, never inside a UTF-8 character.
    constexpr std::size_t name_max = 255;
    // The fixed part is the leading '.', ".tmp-", the token and the extension. With a 20-character
    // token and ".json", fixed is 31, leaving 224 bytes for the stem.
    const std::size_t fixed = 1 + 5 + token.size() + ext.size();
    if (fixed + stem.size() > name_max) {
        // stem[keep] is the first byte to be dropped. If it is a UTF-8 continuation byte
        // (10xxxxxx), the cut backs up until it falls before a character's lead byte. keep is
        // always below stem.size() here.
        std::size_t keep = name_max > fixed ? name_max - fixed : 0;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        stem.resize(keep);
    }
    return folder / ("." + stem + ".tmp-" + token + ext);
}

namespace {
// The file a path finally names: symbolic links on the last component are
// followed (also a dangling one), so a replacement lands where the link points
// instead of turning the link into a plain file.
fs::path link_target(const fs::path& path) {
    fs::path current = path;
    std::error_code ec;
    // At most 40 hops, so a loop of links ends. A read error stops at the last link reached, and a
    // relative target is resolved against the link's own folder.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(current, ec)); ++hops) {
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) break;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}
}  // namespace

namespace {
void write_through_temp(const fs::path& path, std::string_view bytes) {
    const fs::path temp = temp_sibling_path(path);
    // O_EXCL makes sure the temp file is newly created and never an existing file or a link.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno("cannot write file", path);
    // fsync runs before the rename so that the name never points at contents not yet on disk.
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Saved because close may change errno before the exception is built.
    const int saved_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        errno = saved_errno;
        throw_errno("cannot write file", path);
    }
    // Keep the permissions of a file that is being replaced.
    struct stat st {};
    // lstat does not follow links: a regular file's mode bits, including setuid, setgid and
    // sticky, are copied. Otherwise the new file keeps 0644 less the umask.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(temp.c_str(), st.st_mode & 07777);
    // rename replaces the target atomically, so readers see either the old file or the new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        ::unlink(temp.c_str());
        errno = rename_errno;
        throw_errno("cannot replace file", path);
    }
}
}  // namespace

void write_file_atomically(const fs::path& requested, std::string_view bytes) {
    // A dangling link still counts: link_target returns its target, which this save then creates.
    fs::path path = link_target(requested);
    // A link to a device, a named pipe or a folder is not written through: the
    // link itself is replaced, so a save never replaces /dev/zero or the like.
    std::error_code ec;
    const fs::file_status target = fs::symlink_status(path, ec);
    // Falls back to the link itself only when the target exists and is not a regular file.
    if (path != requested && fs::exists(target) && !fs::is_regular_file(target)) path = requested;
    write_through_temp(path, bytes);
}

// No link following here: a link at the path is itself replaced by a plain file.
void write_file_replacing(const fs::path& path, std::string_view bytes) { write_through_temp(path, bytes); }

void save_json(const fs::path& path, const Json& data) {
    // A text that is not UTF-8 (none should reach here) costs its stray bytes, never the whole file.
    write_file_atomically(path, data.dump(2, ' ', true, Json::error_handler_t::replace));
}

// Gives the wording used in "it is ..." messages; regular files and links fall to the default.
std::string non_regular_kind(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo:
            return "a named pipe";
        case fs::file_type::character:
        case fs::file_type::block:
            return "a device";
        case fs::file_type::directory:
            return "a folder";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

namespace {
// Called only after fstat, which follows links, so a link never reaches here; regular files map to
// unknown.
fs::file_type type_of_mode(mode_t mode) {
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISCHR(mode)) return fs::file_type::character;
    if (S_ISBLK(mode)) return fs::file_type::block;
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    return fs::file_type::unknown;
}
}  // namespace

// Returns nullopt only when the file does not exist. Other open or read errors throw
// filesystem_error, and non-regular files or files over the limit throw runtime_error. A limit of
// 0 still admits an empty file.
std::optional<std::string> read_regular_file(const fs::path& path, std::uintmax_t limit) {
    // Not blocking: opening a named pipe with no writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_errno("cannot read file", path);
    }
    // Closes the descriptor on every exit, including each throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno("cannot read file", path);
    // Checked on the opened descriptor rather than on the path, so the type cannot change between
    // the check and the read.
    if (!S_ISREG(st.st_mode)) {
        throw std::runtime_error("Cannot read " + path.string() + ": it is " +
                                 non_regular_kind(type_of_mode(st.st_mode)) + ", not a file.");
    }
    const auto too_large = [&] {
        return std::runtime_error("Cannot read " + path.string() + ": it is larger than " +
                                  format_bytes(static_cast<long long>(limit)) + ".");
    };
    // st_size is checked before reserving, so the reservation never exceeds the limit.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) throw too_large();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        // The non-blocking flag from open has no effect on reads from a regular file.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot read file", path);
        }
        if (n == 0) break;
        // A file that grows while it is read is still held to the limit.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) throw too_large();
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

namespace {
// Builds the value as the parser reports it. Objects are filled through their
// underlying list with a hash index per open object, since the ordered
// object's own insert searches its keys one by one.
class LinearJsonBuilder : public nlohmann::json_sax<Json> {
public:
    LinearJsonBuilder(Json& root, int max_depth) : root_(root), max_depth_(max_depth) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Only called inside an object, so the top level is an object. A repeated key overwrites the
    // earlier slot in its first position: {"a":1,"b":2,"a":3} yields a:3 then b:2.
    bool key(string_t& key) override {
        Level& top = stack_.back();
        auto& object = top.value->get_ref<Json::object_t&>();
        const auto [at, fresh] = top.keys.try_emplace(key, object.size());
        if (fresh) {
            // Appends through the underlying container, skipping the ordered map's key search; the
            // stored index is the new pair's position.
            object.Container::emplace_back(std::move(key), Json());
            slot_ = &object.Container::back().second;
        } else {
            // Rebuilt from the index each time, since earlier appends may have moved the
            // container's storage.
            slot_ = &(object.Container::begin() + static_cast<std::ptrdiff_t>(at->second))->second;
        }
        return true;
    }
    // Returning false makes sax_parse stop and report failure instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool too_deep() const { return too_deep_; }

private:
    struct Level {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;
    };

    // The first value becomes the root. Later values append to an open array, or fill the slot
    // that the preceding key made in an open object.
    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json* parent = stack_.back().value;
        if (parent->is_array()) {
            auto& array = parent->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json empty) {
        // max_depth is the number of containers that may be open at once. With 2, [[1]] parses,
        // but [[[1]]] fails at the third '['.
        if (static_cast<int>(stack_.size()) >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        // A child is complete before anything else joins its parent, so the
        // pointer stays valid while the child is open.
        stack_.push_back({place(std::move(empty)), {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    int max_depth_;
    bool too_deep_ = false;
    std::vector<Level> stack_;
    Json* slot_ = nullptr;
};
}  // namespace

// Returns nullopt on a syntax error, a thrown parser exception, or too deep a nesting; any partly
// built root is dropped.
std::optional<Json> parse_json_text(std::string_view text, int max_depth) {
    Json root;
    LinearJsonBuilder builder(root, max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder);
    } catch (const Json::exception&) {
        ok = false;
    }
    if (!ok || builder.too_deep()) return std::nullopt;
    return root;
}

// No check for an existing key: the caller must know the key is absent, or the object ends up with
// it twice. A value that is not an object is replaced by an empty one.
void append_new_key(Json& object, std::string key, Json value) {
    if (!object.is_object()) object = Json::object();
    object.get_ref<Json::object_t&>().Container::emplace_back(std::move(key), std::move(value));
}

std::string stored_path_text(std::string_view path) {
    // Valid UTF-8 is kept as it is unless it starts with a NUL byte, because a leading NUL marks
    // the encoded form. In that form, valid characters are copied, and each invalid byte and each
    // '%' becomes %XX. For example, "a\xFFb%" becomes NUL, "a%FFb%25".
    if (is_valid_utf8(path) && (path.empty() || path.front() != '\0')) return std::string(path);
    static const char* hex = "0123456789ABCDEF";
    std::string out(1, '\0');
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t start = pos;
        // On failure next_utf8_code_point leaves pos unchanged, so the byte at pos is escaped
        // below.
        if (path[pos] != '%' && next_utf8_code_point(path, pos)) {
            out.append(path, start, pos - start);
            continue;
        }
        const auto byte = static_cast<unsigned char>(path[pos++]);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
    return out;
}

std::string path_from_stored_text(std::string_view stored) {
    // Text without the leading NUL was stored as it is. Otherwise the NUL is skipped and %XX is
    // decoded, accepting either letter case.
    if (stored.empty() || stored.front() != '\0') return std::string(stored);
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 1; i < stored.size(); ++i) {
        // A '%' that is not followed by two hex digits is kept literally.
        if (stored[i] == '%' && i + 2 < stored.size() && digit(stored[i + 1]) >= 0 &&
            digit(stored[i + 2]) >= 0) {
            out += static_cast<char>(digit(stored[i + 1]) * 16 + digit(stored[i + 2]));
            i += 2;
        } else {
            out += stored[i];
        }
    }
    return out;
}

Json load_json(const fs::path& path, const Json& fallback) {
    // A null or empty fallback, including an empty array, becomes an empty object. A missing file,
    // invalid UTF-8 or a parse failure yields the fallback; other read errors and oversize files
    // throw from read_regular_file.
    const Json fb = (fallback.is_null() || fallback.empty()) ? Json::object() : fallback;
    const std::optional<std::string> bytes = read_regular_file(path, DATA_FILE_LIMIT);
    if (!bytes || !is_valid_utf8(*bytes)) return fb;
    std::optional<Json> parsed = parse_json_text(*bytes);
    return parsed ? std::move(*parsed) : fb;
}

std::string write_failure_text(const fs::path& path, const std::error_code& error) {
    std::string cause;
    std::error_code ignored;
    // Blames a folder either when the error says so or when the path names one now.
    if (error == std::errc::is_a_directory || fs::is_directory(path, ignored)) {
        cause = "a folder with this name is in the way";
    } else if (error == std::errc::no_space_on_device || error.value() == EDQUOT) {
        cause = "the disk is full";
    } else {
        cause = error.message();
    }
    return "Cannot write " + path.string() + ": " + cause;
}

void rename_into_place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // fs::rename replaces an existing file at the destination.
    fs::rename(from, to, error);
    if (error) throw std::runtime_error(write_failure_text(to, error));
}

std::string with_final_names(std::string message) {
    // "." + stem + ".tmp-" + token + extension, as temp_sibling_path makes them.
    static const std::regex temp_name(R"((^|[/\\'"\s])\.([^/\\'"]+?)\.tmp-[A-Za-z0-9]+)");
    return std::regex_replace(message, temp_name, "$1$2");
}

// --- output names --------------------------------------------------------------

namespace {
// The stem and extension come from the last component only: "clip.mp4" with n=2 gives
// "clip_2.mp4", and "a.tar.gz" gives "a.tar_2.gz".
fs::path numbered_candidate(const fs::path& wanted, long long n) {
    return wanted.parent_path() /
           (wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
}
bool path_taken(const fs::path& path) {
    std::error_code ec;
    // Uses symlink_status, so a dangling link also counts as taken.
    return fs::exists(fs::symlink_status(path, ec));
}
}  // namespace

fs::path unique_path(const fs::path& wanted) {
    return unique_path(wanted, [](const fs::path&) { return false; });
}

// Checks the disk and the caller's predicate, trying wanted and then _1, _2 and so on until one is
// free. Nothing is created, so the name can be taken before use; place_at_free_name retries for
// that case.
fs::path unique_path(const fs::path& wanted, const std::function<bool(const fs::path&)>& taken) {
    auto free = [&](const fs::path& candidate) { return !path_taken(candidate) && !taken(candidate); };
    if (free(wanted)) return wanted;
    for (long long n = 1;; ++n) {
        fs::path candidate = numbered_candidate(wanted, n);
        if (free(candidate)) return candidate;
    }
}

bool reserve_exact_path(const fs::path& path) {
    // O_CREAT|O_EXCL creates an empty file in one step and fails with EEXIST for any existing
    // entry, a link included. Only that case returns false; other errors throw.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw_errno("cannot create output file", path);
    }
    ::close(fd);
    return true;
}

bool place_without_replacing(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE fails with EEXIST instead of replacing.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // These error codes mean the file system or kernel lacks the flag; only they reach the
    // fallback below.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw_errno("cannot write output file", to);
    // File systems without the no-replace rename: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw_errno("cannot write output file", to);
    }
    ::unlink(from.c_str());
    return true;
}

fs::path place_at_free_name(const fs::path& from, fs::path to, const fs::path& wanted) {
    while (!place_without_replacing(from, to)) to = unique_path(wanted);
    return to;
}

fs::path reserve_unique_path(const fs::path& wanted) {
    // Unlike unique_path, each candidate is created as an empty placeholder, so once returned, the
    // name belongs to the caller.
    if (reserve_exact_path(wanted)) return wanted;
    for (long long n = 1;; ++n) {
        fs::path candidate = numbered_candidate(wanted, n);
        if (reserve_exact_path(candidate)) return candidate;
    }
}

fs::path claim_temp_sibling(const fs::path& final_path) {
    for (;;) {
        // Each pass draws a new token; the loop ends only on success or a thrown error.
        fs::path temp = temp_sibling_path(final_path);
        if (reserve_exact_path(temp)) return temp;
    }
}

// replace renames over any existing file. keep returns an empty path when the name is taken and
// leaves from in place. number moves the file to the first free numbered name.
fs::path place_finished_file(const fs::path& from, const fs::path& to, TakenName rule) {
    switch (rule) {
        case TakenName::replace:
            if (::rename(from.c_str(), to.c_str()) != 0) throw_errno("cannot write output file", to);
            return to;
        case TakenName::keep:
            return place_without_replacing(from, to) ? to : fs::path();
        case TakenName::number:
            break;
    }
    return place_at_free_name(from, to, to);
}

TakenName taken_name_rule(const BatchSettings& settings) {
    // "skip" keeps existing files; "rename" numbers only when overwrite is off. Every other mode,
    // and "rename" with overwrite on, replaces.
    if (settings.conflict_mode == "skip") return TakenName::keep;
    if (settings.conflict_mode == "rename" && !settings.overwrite) return TakenName::number;
    return TakenName::replace;
}

bool make_new_folder(const fs::path& path) {
    // EEXIST returns false for any existing entry, not just folders. The mode is reduced by the
    // umask.
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    throw_errno("cannot create folder", path);
}

fs::path make_fresh_folder(const fs::path& wanted) {
    // Numbers the full name, not the stem: "out" gives "out_1", and "a.b" gives "a.b_1".
    if (make_new_folder(wanted)) return wanted;
    for (long long n = 1;; ++n) {
        fs::path candidate = wanted.parent_path() / (wanted.filename().string() + "_" + std::to_string(n));
        if (make_new_folder(candidate)) return candidate;
    }
}

void make_folders_within(const fs::path& base, const fs::path& inner) {
    fs::path current = base;
    // relative_path drops any root. Each component is created here and checked with lstat, so an
    // existing link is refused and output is never written through it.
    for (const fs::path& part : inner.relative_path()) {
        if (part.empty() || part == ".") continue;
        current /= part;
        if (make_new_folder(current)) continue;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) throw_errno("cannot create folder", current);
        if (S_ISLNK(st.st_mode)) {
            throw std::runtime_error("The output folder holds a link under the name " + current.string() +
                                     ": nothing is written through it");
        }
        if (!S_ISDIR(st.st_mode)) throw std::runtime_error("Not a folder: " + current.string());
    }
}

void make_output_folder_of(const fs::path& output_dir, const fs::path& output) {
    // output_dir is created with create_directories; only the part below it goes through the link
    // checks.
    if (!output_dir.empty()) fs::create_directories(output_dir);
    make_folders_within(output_dir, output.parent_path().lexically_relative(output_dir));
}

fs::path make_private_temp_folder(const std::string& prefix) {
    // The owner mark lets a later start remove the folder should this process die.
    std::string pattern = (fs::temp_directory_path() / (prefix + scratch_owner_tag() + "XXXXXX")).string();
    // mkdtemp edits the name in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw_errno("cannot create a temporary folder", pattern);
    const fs::path folder = buffer.data();
    // Tracked so remove_tracked_scratch_paths removes it at shutdown if nothing else does.
    track_scratch_path(folder);
    return folder;
}

void remove_private_temp_folder(const fs::path& folder) {
    std::error_code ec;
    // Removal errors are ignored, and the path is untracked either way.
    fs::remove_all(folder, ec);
    untrack_scratch_path(folder);
}

namespace {
void replace_all(std::string& text, const std::string& token, const std::string& value) {
    if (token.empty()) return;
    std::size_t pos = 0;
    // Searching resumes after the inserted value, so a value that contains the token is not
    // expanded again. With "{n}" replaced by "{n}{n}", the loop still ends.
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), value);
        pos += value.size();
    }
}

std::string zero_padded(long long number, int width) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    const int room = width - (number < 0 ? 1 : 0);
    // The width includes the minus sign: -7 at width 4 gives "-007", and 12345 stays "12345".
    if (static_cast<int>(digits.size()) < room) digits.insert(0, static_cast<std::size_t>(room) - digits.size(), '0');
    return number < 0 ? "-" + digits : digits;
}

// A pattern may name subfolders of the output folder ("takes/{stem}"), but a
// pattern from an imported preset must not reach any other folder: a leading
// separator and "." components go, ".." components become "_".
std::string inside_output_folder(const std::string& name) {
    std::string out, part;
    // Runs at each separator and at the end: an empty or "." part is dropped, and ".." becomes
    // "_". "/../a/./b" yields "_/a/b", and repeated slashes collapse.
    const auto flush = [&] {
        if (part == "..") part = "_";
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        part.clear();
    };
    for (char c : name) {
#ifdef _WIN32
        if (c == '\\') c = '/';
        if (c == ':') c = '_';
#endif
        // A NUL would cut the name short at the system call, so it becomes "_".
        if (c == '\0') c = '_';
        if (c == '/') {
            flush();
        } else {
            part += c;
        }
    }
    flush();
    return out;
}

}  // namespace

std::string build_name(const std::string& pattern, long long number, const fs::path& source,
                       const NameTokens& extra_tokens) {
    std::string name = pattern;
    std::string ext = source.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // Replacement runs in this order, with extra tokens last. For pattern
    // "takes/{stem}_{number:04d}.{ext}", number 7 and source "/in/clip.mov", the result is
    // "takes/clip_0007.mov".
    replace_all(name, "{number}", std::to_string(number));
    replace_all(name, "{number:04d}", zero_padded(number, 4));
    // Date and time are read on each call, so names in one batch can differ if the clock moves on.
    replace_all(name, "{date}", local_time_string("%Y-%m-%d"));
    replace_all(name, "{time}", local_time_string("%H-%M-%S"));
    replace_all(name, "{stem}", source.stem().string());
    replace_all(name, "{ext}", ext);
    replace_all(name, "{folder}", source.parent_path().filename().string());
    for (const auto& [token, value] : extra_tokens) replace_all(name, token, value);
    return inside_output_folder(name);
}

void require_output_name(const std::string& base_name) {
    if (base_name.empty()) throw std::runtime_error("The rename pattern gives an empty file name");
}

void require_not_own_source(const fs::path& output, const fs::path& source) {
    std::error_code ec;
    // equivalent catches hard links and links when both files exist. The lexical comparison covers
    // an output that does not exist yet.
    const bool same = fs::equivalent(output, source, ec);
    if ((!ec && same) ||
        fs::absolute(output, ec).lexically_normal() == fs::absolute(source, ec).lexically_normal()) {
        throw std::runtime_error("The output would replace its own source file " + source.string() +
                                 ": choose another output folder or name");
    }
}

long long numbered_position(long long starting_number, long long step, long long position) {
    // A step below 1 counts as 1: start 10, step 5, position 3 gives 25.
    return starting_number + position * (step < 1 ? 1 : step);
}

// --- formatting ----------------------------------------------------------------

std::string format_fixed(double value, int decimals) {
    // If to_chars fails, for example because a huge value does not fit the buffer, std::to_string
    // is used with its six decimals.
    char buffer[128];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return std::to_string(value);
    return std::string(buffer, result.ptr);
}

double round_half_even(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2 (floor
    // -3, fmod -1, so -3+1).
    if (fraction > 0.5) return lower + 1.0;
    if (fraction < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

std::string format_number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Python writes 1e+16 style from 1e16 on and 1e-05 below 1e-4; fixed otherwise.
    const double magnitude = std::fabs(value);
    // Examples: 1e16 gives "1e+16" and 0.00001 gives "1e-05". Zero is never scientific.
    if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        text.assign(buffer, result.ptr);
        // to_chars writes e+16 / e-05 already; Python keeps at least two exponent digits.
        return text;
    }
    // Fixed notation without a precision gives the shortest text that reads back to the same
    // value. A whole number gets ".0": 3 gives "3.0", and -0.0 gives "-0.0".
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    text.assign(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string format_bytes(long long count) {
    if (count <= 0) return "0 B";
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int index = 0;
    double value = static_cast<double>(count);
    // Whole part of log base 1024, computed exactly on integers.
    long long threshold = 1024;
    // Counts whole powers of 1024 up to TB: 1536 gives index 1 and prints "1.5 KB", and 5×1024³
    // gives "5.0 GB".
    while (index < 4 && count >= threshold) {
        ++index;
        // Stops before the threshold passes 2^52 times 1024, which keeps the multiplication inside
        // long long.
        if (threshold > (1LL << 52)) break;
        threshold *= 1024;
    }
    value = static_cast<double>(count) / std::pow(1024.0, index);
    return format_fixed(value, 1) + " " + units[index];
}

std::string local_time_string(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller-owned struct, so concurrent calls do not share results.
    localtime_r(&now, &local);
    char buffer[128];
    // strftime returns 0 when the text would not fit in 128 bytes, which yields an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

// Year, month and day, an underscore, then hour, minute and second, all as digits with no
// separators.
std::string timestamp_string() { return local_time_string("%Y%m%d_%H%M%S"); }

// --- error log -------------------------------------------------------------------

fs::path write_error_log(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    // Lines are joined with newlines and trimmed, and one newline ends the entry; an empty list
    // writes a lone newline.
    text = trim(text) + "\n";
    const fs::path path = error_log_path();
    // O_APPEND puts each entry at the current end. The folder is not created here, so opening
    // fails if it is missing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno("cannot write error log", path);
    const bool ok = write_all(fd, text);
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        errno = saved;
        throw_errno("cannot write error log", path);
    }
    return path;
}

// --- FFmpeg choice ---------------------------------------------------------------

fs::path bundled_ffmpeg() {
#ifdef _WIN32
    const char* name = "ffmpeg.exe";
#else
    const char* name = "ffmpeg";
#endif
    // The app root is searched first, then its bin subfolder; a candidate must be a regular file
    // executable by this process. An empty path means none was found.
    const fs::path root = app_root_dir();
    for (const fs::path& candidate : {root / name, root / "bin" / name}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string custom_ffmpeg_path(std::string_view text) {
    const std::string trimmed = trim(text);
    // "~" is expanded and a relative path is made absolute against the working folder: "ffmpeg"
    // becomes the file of that name in the working folder.
    if (trimmed.empty()) return {};
    // A bare name means the file in the working folder, as the check finds it,
    // never a program of that name on the search path.
    return fs::absolute(expand_user(trimmed)).lexically_normal().make_preferred().string();
}

std::string ffmpeg_binary(const std::string& custom_path, const std::string& mode) {
    // "custom" with a blank path falls through to the bundled lookup. "system" returns the bare
    // name so that the search path decides.
    if (mode == "custom" && !trim(custom_path).empty()) return custom_ffmpeg_path(custom_path);
    if (mode == "system") return "ffmpeg";
    const fs::path bundled = bundled_ffmpeg();
    return bundled.empty() ? std::string("ffmpeg") : bundled.string();
}

// --- number parsing ----------------------------------------------------------------

long long safe_int(std::string_view text, long long fallback) {
    const std::string trimmed = trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    // A single sign is taken off by hand; from_chars for unsigned values takes no sign, so "+-5"
    // falls back.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fallback;
    unsigned long long magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Trailing text falls back: "12abc" and "" return the fallback, while " 42 " gives 42.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return fallback;
    if (negative) {
        // A negative number may reach 2^63, so "-9223372036854775808" gives LLONG_MIN. Smaller
        // magnitudes fit long long before negation.
        if (magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1ULL) return fallback;
        return magnitude == static_cast<unsigned long long>(LLONG_MAX) + 1ULL ? LLONG_MIN
                                                                             : -static_cast<long long>(magnitude);
    }
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX)) return fallback;
    return static_cast<long long>(magnitude);
}

long long safe_int(const Json& value, long long fallback) {
    // Flags count as 0 or 1; null, arrays and objects fall back.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<unsigned long long>();
        return v > static_cast<unsigned long long>(LLONG_MAX) ? fallback : static_cast<long long>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // 9.2e18 stays below LLONG_MAX (about 9.223e18), so the cast cannot overflow. Fractions
        // truncate toward zero: 2.9 gives 2, and -2.9 gives -2.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return fallback;
        return static_cast<long long>(std::trunc(v));
    }
    if (value.is_string()) return safe_int(std::string_view(value.get_ref<const std::string&>()), fallback);
    return fallback;
}

double safe_float(std::string_view text, double fallback) {
    // Commas count as decimal points: "1,5" gives 1.5, and "1,000" gives 1.0.
    std::string cleaned = trim(text);
    for (char& c : cleaned) {
        if (c == ',') c = '.';
    }
    return parse_number(cleaned).value_or(fallback);
}

std::optional<double> parse_number(std::string_view text) {
    std::string_view view = text;
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back()))) view.remove_suffix(1);
    // One sign at most: the parser below takes a minus itself, so a plus is
    // removed only when no second sign follows.
    if (!view.empty() && view.front() == '+') {
        view.remove_prefix(1);
        // Rejects "+-1" and "++1"; from_chars would itself refuse a leading plus.
        if (!view.empty() && (view.front() == '-' || view.front() == '+')) return std::nullopt;
    }
    if (view.empty()) return std::nullopt;
    double value = 0.0;
    // An out-of-range value such as "1e999" sets an error code and is unreadable.
    auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc() || ptr != view.data() + view.size()) return std::nullopt;
    // Non-finite values ("inf", "nan") would reach FFmpeg command lines and
    // geometry; they count as unreadable.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

double safe_float(const Json& value, double fallback) {
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? v : fallback;
    }
    if (value.is_string()) return safe_float(std::string_view(value.get_ref<const std::string&>()), fallback);
    // A flag or no value has no numeric text.
    return fallback;
}

// --- TLS ---------------------------------------------------------------------------

std::string cert_bundle_path() {
    // Goes through resource_path, so a resource override also moves the bundle. An empty string
    // means no bundle file.
    std::error_code ec;
    const fs::path bundle = resource_path("assets/cacert.pem");
    if (fs::is_regular_file(bundle, ec)) return bundle.string();
    return "";
}

std::string configure_ssl_cert_env() {
    static std::once_flag once;
    static std::string bundle;
    // Runs once per process. Each variable is set only when it is unset, so values already in the
    // environment win.
    std::call_once(once, [] {
        bundle = cert_bundle_path();
        if (bundle.empty()) return;
        for (const char* name : {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"}) {
            const char* current = std::getenv(name);
            if (current == nullptr) ::setenv(name, bundle.c_str(), 0);
        }
    });
    return bundle;
}

void create_ssl_context(CURL* handle) {
    const std::string bundle = configure_ssl_cert_env();
    // Peer and host checks are always on. With a bundle, CAPATH is cleared so that only the
    // bundle's certificates are trusted; without one, libcurl's default store applies.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!bundle.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
}

// --- paths -------------------------------------------------------------------------

fs::path home_dir() {
#ifdef _WIN32
    if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) return profile;
    const char* drive = std::getenv("HOMEDRIVE");
    const char* rest = std::getenv("HOMEPATH");
    if (drive && rest) return std::string(drive) + rest;
#else
    // HOME is used first, then the password database entry; an empty path means neither gave a
    // folder.
    if (const char* env = std::getenv("HOME"); env && *env) return env;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
#endif
    return {};
}

fs::path expand_user(std::string_view path) {
    const std::string value(path);
    if (value.empty() || value.front() != '~') return fs::path(value);
    // The user part ends at the first slash of either kind: "~" and "~/docs" use this user's home,
    // and "~name/x" looks up that account.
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
    // An unknown user or a missing home leaves the text unchanged.
    if (home.empty()) return fs::path(value);
    while (home.size() > 1 && (home.back() == '/' || home.back() == '\\')) home.pop_back();
    // Trailing separators were trimmed from home, but "/" itself was kept, so "/home/a/" and "/x"
    // join to "/home/a/x".
    return fs::path(slash == std::string::npos ? home : home + value.substr(slash));
}

// --- text helpers ------------------------------------------------------------------

std::string trim(std::string_view text) {
    // A fixed ASCII whitespace set, independent of locale; other bytes, UTF-8 included, are kept.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // ASCII letters only; bytes of multi-byte characters are untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string> split_trimmed(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    // Runs once more when begin equals the size, so the last piece is read. Empty pieces are
    // dropped: "a, ,b," gives ["a","b"], and "" gives none.
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) end = text.size();
        std::string piece = trim(text.substr(begin, end - begin));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        begin = end + 1;
    }
    return pieces;
}

std::optional<char32_t> next_utf8_code_point(std::string_view bytes, std::size_t& pos) {
    // Requires pos < bytes.size(). On failure pos is left unchanged, so callers decide how to step
    // past the bad byte.
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte gives the sequence length and its own payload bits. For "é" (C3 A9): 0x03<<6 |
    // 0x29 = 0xE9.
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    // A sequence cut off by the end of the input is invalid.
    if (bytes.size() - pos < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(bytes[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 gives 0, below the two-byte minimum of 0x80), values above
    // U+10FFFF and UTF-16 surrogates.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += len;
    return cp;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Empty input is valid.
        if (!next_utf8_code_point(bytes, pos)) return false;
    }
    return true;
}

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (next_utf8_code_point(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            // Each bad byte becomes one U+FFFD, and decoding resumes at the next byte: "a\xC3"
            // gives "a" followed by U+FFFD.
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

std::u32string utf8_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const auto cp = next_utf8_code_point(text, pos)) {
            out.push_back(*cp);
        } else {
            // A stray byte becomes the code point with its value, so a pattern and a name that
            // hold the same stray byte still match.
            out.push_back(static_cast<unsigned char>(text[pos++]));
        }
    }
    return out;
}

namespace {

// The set at pattern[i] (just after "["): true when c is in it; `end` is set to
// the index after the closing "]". False with end = npos when the set is unclosed.
bool match_set(const std::u32string& p, std::size_t i, char32_t c, std::size_t& end) {
    bool negate = false;
    if (i < p.size() && p[i] == U'!') {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    // A ']' directly after '[' or '[!' is a member, not the end of the set.
    while (i < p.size() && (first || p[i] != U']')) {
        first = false;
        char32_t low = p[i];
        char32_t high = low;
        // A '-' right before ']' is a literal member; ranges compare code points. "[!0-9]" matched
        // against 'x' is true.
        if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
            high = p[i + 2];
            i += 3;
        } else {
            ++i;
        }
        if (low <= c && c <= high) found = true;
    }
    // Without a closing ']' the caller treats '[' as an ordinary character.
    if (i >= p.size()) {
        end = std::u32string::npos;
        return false;
    }
    end = i + 1;
    return found != negate;
}

// '*' matches any run, empty included; '?' matches one code point; '[...]' matches a set. There is
// no escape character, and '/' is not special.
bool match_from(const std::u32string& p, std::size_t pi, const std::u32string& s, std::size_t si) {
    // Iterative with one backtrack point for the last "*": linear in practice.
    std::size_t star_p = std::u32string::npos;
    std::size_t star_s = 0;
    while (si < s.size()) {
        if (pi < p.size()) {
            const char32_t pc = p[pi];
            if (pc == U'*') {
                star_p = ++pi;
                star_s = si;
                continue;
            }
            if (pc == U'?') {
                ++pi;
                ++si;
                continue;
            }
            if (pc == U'[') {
                std::size_t end = 0;
                const bool in_set = match_set(p, pi + 1, s[si], end);
                // An unclosed '[' matches only a literal '['.
                if (end == std::u32string::npos) {
                    // Unclosed: the bracket is an ordinary character.
                    if (s[si] == U'[') {
                        ++pi;
                        ++si;
                        continue;
                    }
                } else if (in_set) {
                    pi = end;
                    ++si;
                    continue;
                }
            } else if (pc == s[si]) {
                ++pi;
                ++si;
                continue;
            }
        }
        // On a mismatch the last '*' absorbs one more character, and matching resumes just after
        // it; with no '*' seen, the match fails.
        if (star_p == std::u32string::npos) return false;
        pi = star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // Trailing stars, skipped just above, match the empty rest.
    return pi == p.size();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Matches the whole text, comparing code points, so case matters.
    return match_from(utf8_code_points(pattern), 0, utf8_code_points(text), 0);
}

}  // namespace corvanta
