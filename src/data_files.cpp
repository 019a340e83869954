/*
 * Reads and writes the program's data files. Writes go through a hidden sibling named by
 * temp_sibling_path, which is filled, synced and renamed over the target, so a reader sees either
 * the old file or the new one. with_final_names strips those sibling names back out of error
 * messages. Reads go through read_regular_file, which refuses non-regular files and holds each
 * file to a byte limit. load_json then parses with a builder that caps nesting depth and, on
 * failure, retries once after repair_json_values mends out-of-range numbers and lone surrogate
 * escapes; stored_path_text and path_from_stored_text carry non-UTF-8 paths through JSON text.
 */
#include "data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "app_folders.hpp"
#include "number_text.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

// Reads errno at the call, so callers that close or unlink first save errno and restore it before
// calling.
void throw_errno(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

namespace {

// The owner mark lets stale leftovers be traced to their process. The 40 random bits and the
// process-wide counter, both in hex, keep two names from one process apart. The result is letters
// and digits only, which the pattern in with_final_names relies on.
std::string random_token() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     (static_cast<unsigned long long>(::getpid()) << 32)};
    std::ostringstream out;
    out << scratch_owner_tag() << std::hex << (rng() & 0xffffffffffULL) << counter.fetch_add(1);
    return out.str();
}

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error returns
// false with errno set.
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

// The sibling sits in the same folder, so the final rename stays on one file system.
fs::path temp_sibling_path(const fs::path& final_path) {
    const fs::path folder = final_path.parent_path();
    const std::string name = final_path.filename().string();
    const std::string ext = final_path.extension().string();
    std::string stem = final_path.stem().string();
    const std::string token = random_token();
    // The sibling must fit the file system's 255-byte name limit even when the
    // final name nearly fills it: the stem is cut, never inside a UTF-8 character.
    constexpr std::size_t name_max = 255;
    // One byte for the leading dot and five for ".tmp-". Example: a 30-byte token and ".json" make
    // 41 fixed bytes, so the stem keeps at most 214 bytes, backing up over continuation bytes
    // (10xxxxxx) to a character boundary.
    const std::size_t fixed = 1 + 5 + token.size() + ext.size();
    if (fixed + stem.size() > name_max) {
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
    // Forty hops bound a loop of links; a relative target is read against the link's own folder.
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
    // O_EXCL makes open fail rather than reuse a file already at the sibling name; the 0644 of a
    // new file is further cut by the umask.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno("cannot write file", path);
    // fsync comes before the rename, so the renamed file holds these bytes rather than possibly
    // nothing after a crash.
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int saved_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        errno = saved_errno;
        throw_errno("cannot write file", path);
    }
    // Keep the permissions of a file that is being replaced.
    struct stat st {};
    // lstat looks at the target itself: a regular file lends its permission bits to the sibling,
    // and a missing target leaves the sibling's own bits.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(temp.c_str(), st.st_mode & 07777);
    // rename replaces the target in one step; on failure the sibling is removed so no hidden file
    // stays behind.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        ::unlink(temp.c_str());
        errno = rename_errno;
        throw_errno("cannot replace file", path);
    }
}
}  // namespace

void write_file_atomically(const fs::path& requested, std::string_view bytes) {
    fs::path path = link_target(requested);
    // A link to a device, a named pipe or a folder is not written through: the
    // link itself is replaced, so a save never replaces /dev/zero or the like.
    std::error_code ec;
    const fs::file_status target = fs::symlink_status(path, ec);
    // Only when a link was followed and its target exists as something other than a regular file;
    // a dangling link is still written where it points.
    if (path != requested && fs::exists(target) && !fs::is_regular_file(target)) path = requested;
    write_through_temp(path, bytes);
}

// No link is followed: the rename replaces a link at path with the new file.
void write_file_replacing(const fs::path& path, std::string_view bytes) { write_through_temp(path, bytes); }

void save_json(const fs::path& path, const Json& data, std::uintmax_t limit) {
    // A text that is not UTF-8 (none should reach here) costs its stray bytes, never the whole file.
    save_data_text(path, data.dump(2, ' ', true, Json::error_handler_t::replace), limit);
}

void save_data_text(const fs::path& path, std::string_view text, std::uintmax_t limit) {
    // Checked before anything is written, so an oversized value leaves the old file untouched; the
    // message rounds both sizes down to whole MiB.
    if (text.size() > limit) {
        throw std::runtime_error("Cannot write " + path.string() + ": it would hold " +
                                 std::to_string(text.size() / (1024 * 1024)) + " MB, more than its limit of " +
                                 std::to_string(limit / (1024 * 1024)) + " MB");
    }
    write_file_atomically(path, text);
}

// Words for error messages; any other type falls to the default.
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
// Maps a stat mode to the type that non_regular_kind names; anything else becomes unknown.
fs::file_type type_of_mode(mode_t mode) {
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISCHR(mode)) return fs::file_type::character;
    if (S_ISBLK(mode)) return fs::file_type::block;
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    return fs::file_type::unknown;
}
}  // namespace

std::optional<std::string> read_regular_file(const fs::path& path, std::uintmax_t limit) {
    // Not blocking: opening a named pipe with no writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A missing file is the only open failure that is not thrown; the caller takes its fallback.
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_errno("cannot read file", path);
    }
    // Closes the descriptor on every exit, throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the name
    // points at later.
    if (::fstat(fd, &st) != 0) throw_errno("cannot read file", path);
    if (!S_ISREG(st.st_mode)) {
        throw std::runtime_error("Cannot read " + path.string() + ": it is " +
                                 non_regular_kind(type_of_mode(st.st_mode)) + ", not a file.");
    }
    const auto too_large = [&] {
        return std::runtime_error("Cannot read " + path.string() + ": it is larger than " +
                                  format_bytes(static_cast<long long>(limit)) + ".");
    };
    // Checked before reading, so an oversized file is refused without any of it being read.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) throw too_large();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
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
    // max_depth counts open arrays and objects; at 1 a top-level container is allowed but nothing
    // nested in it.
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
    // A repeated key keeps its first position and its last value: the index points back at the
    // existing slot, which the value then overwrites. Example: {"a":1,"b":2,"a":3} gives a:3 then
    // b:2.
    bool key(string_t& key) override {
        Level& top = stack_.back();
        auto& object = top.value->get_ref<Json::object_t&>();
        const auto [at, fresh] = top.keys.try_emplace(key, object.size());
        if (fresh) {
            // Appended through the underlying vector, bypassing the ordered object's key search;
            // slot_ stays valid because the value is the very next event.
            object.Container::emplace_back(std::move(key), Json());
            slot_ = &object.Container::back().second;
        } else {
            slot_ = &(object.Container::begin() + static_cast<std::ptrdiff_t>(at->second))->second;
        }
        return true;
    }
    // Returning false stops sax_parse, which then returns false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool too_deep() const { return too_deep_; }

private:
    struct Level {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;
    };

    // A value goes to the root, to the end of the open array, or to the slot the last key chose;
    // the returned pointer is where it now lives.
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
    // Refusing here stops sax_parse with false, and too_deep_ records why.
    bool open(Json empty) {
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

// Parser exceptions count as failure, just as nesting past max_depth does.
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

namespace {
// Reads the four hex digits at at into value; false when fewer than four remain or one is not hex.
bool hex4(std::string_view text, std::size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}
bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}
}  // namespace

std::string repair_json_values(std::string_view text, std::size_t& repaired) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            // An escape is copied as a pair, so an escaped quote never ends the string.
            if (c == '\\' && i + 1 < text.size()) {
                unsigned unit = 0;
                if (text[i + 1] == 'u' && hex4(text, i + 2, unit)) {
                    unsigned low = 0;
                    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
                    // A high surrogate followed by a low one is a whole character, copied as its
                    // twelve bytes.
                    if (high && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                        hex4(text, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
                        out.append(text, i, 12);
                        i += 12;
                    } else if (high || (unit >= 0xDC00 && unit <= 0xDFFF)) {
                        out += "\\ufffd";  // half a pair stands for no character
                        ++repaired;
                        i += 6;
                    } else {
                        out.append(text, i, 6);
                        i += 6;
                    }
                    continue;
                }
                out.append(text, i, 2);
                i += 2;
                continue;
            }
            if (c == '"') in_string = false;
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // The token runs over digits, dots, signs and exponent letters, so "1e400" is one
            // token.
            std::size_t j = i + 1;
            while (j < text.size() && number_char(text[j])) ++j;
            const std::string_view token = text.substr(i, j - i);
            double value = 0.0;
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
            // Only a token that from_chars reads whole and finds out of range becomes null, as
            // "1e400" does; a malformed token is left for the parser to reject.
            if (error == std::errc::result_out_of_range && end == token.data() + token.size()) {
                out += "null";  // a number no double holds
                ++repaired;
            } else {
                out.append(token);
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Appends without looking for the key, so the caller must know the object lacks it; a non-object
// is first replaced by an empty object.
void append_new_key(Json& object, std::string key, Json value) {
    if (!object.is_object()) object = Json::object();
    object.get_ref<Json::object_t&>().Container::emplace_back(std::move(key), std::move(value));
}

// Text that is valid UTF-8 and does not start with NUL is stored as it is. Anything else gets a
// leading NUL as a marker, followed by whole UTF-8 characters as they are and every other byte,
// each '%' included, as %XX. Example: "a", byte 0xFF, "%" becomes NUL then "a%FF%25".
std::string stored_path_text(std::string_view path) {
    if (is_valid_utf8(path) && (path.empty() || path.front() != '\0')) return std::string(path);
    static const char* hex = "0123456789ABCDEF";
    std::string out(1, '\0');
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t start = pos;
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
    // Without the leading NUL, the text is the path itself.
    if (stored.empty() || stored.front() != '\0') return std::string(stored);
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 1; i < stored.size(); ++i) {
        // Lower-case digits are accepted too; a '%' without two hex digits after it is kept as it
        // is.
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

Json load_json(const fs::path& path, const Json& fallback, std::uintmax_t limit, std::size_t* repaired) {
    // A null fallback, or an empty array or object, becomes an empty object.
    const Json fb = (fallback.is_null() || fallback.empty()) ? Json::object() : fallback;
    const std::optional<std::string> bytes = read_regular_file(path, limit);
    // A missing file and text that is not UTF-8 both give the fallback; non-regular, oversized and
    // unreadable files throw from read_regular_file.
    if (!bytes || !is_valid_utf8(*bytes)) return fb;
    std::optional<Json> parsed = parse_json_text(*bytes);
    if (!parsed) {
        // One value no reader can hold costs that value, not the whole file.
        std::size_t count = 0;
        const std::string mended = repair_json_values(*bytes, count);
        // Reparsed only when something was mended; *repaired is set only when the mended text
        // parses.
        if (count > 0) parsed = parse_json_text(mended);
        if (parsed && repaired != nullptr) *repaired = count;
    }
    return parsed ? std::move(*parsed) : fb;
}

std::string write_failure_text(const fs::path& path, const std::error_code& error) {
    std::string cause;
    std::error_code ignored;
    // The folder test runs on path whatever the error, so a folder in the way is named even when
    // rename reports another cause.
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
    fs::rename(from, to, error);
    if (error) throw std::runtime_error(write_failure_text(to, error));
}

std::string with_final_names(std::string message) {
    // "." + stem + ".tmp-" + token + extension, as temp_sibling_path makes them.
    static const std::regex temp_name(R"((^|[/\\'"\s])\.([^/\\'"]+?)\.tmp-[A-Za-z0-9]+)");
    return std::regex_replace(message, temp_name, "$1$2");
}

fs::path write_error_log(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    // Trimmed and ended with one newline, so appended reports each end on their own line.
    text = trim(text) + "\n";
    const fs::path path = error_log_path();
    // O_APPEND keeps earlier reports, and O_CREAT starts the log when it is missing.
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

}  // namespace corvanta
