// The files the program keeps: JSON data files (state, presets, rules) read
// with bounds and written whole through a temporary sibling, the error log, and
// the wording of failed writes. Safe from any thread; concurrent writers of one
// file each replace it whole. Failures throw std::runtime_error with a message
// for the user, or std::filesystem::filesystem_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "models.hpp"

namespace corvanta {

// The largest data file (state, presets, rules, an imported preset) that is read.
inline constexpr std::uintmax_t DATA_FILE_LIMIT = 64ull * 1024 * 1024;
// The deepest nesting of arrays and objects a data file may hold.
inline constexpr int DATA_FILE_DEPTH_LIMIT = 64;

// The bytes of the regular file at the path (links followed); none when nothing
// is there. Anything else, a named pipe, a device or a folder, is refused
// without waiting for it, and so is a file longer than `limit` bytes: both throw
// std::runtime_error with a message naming the path and the reason. Other read
// errors throw filesystem_error.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit);
// What stands at a path instead of a regular file, as messages name it: "a
// named pipe", "a device", "a folder", "a socket", else "not a regular file".
std::string non_regular_kind(std::filesystem::file_type type);
// JSON text parsed in time linear in its length, keys in their order (a key
// given twice keeps its first place and its last value); none for text that is
// not JSON or nests arrays and objects deeper than `max_depth`.
std::optional<Json> parse_json_text(std::string_view text, int max_depth = DATA_FILE_DEPTH_LIMIT);
// Adds a key the object does not hold yet, without the search that operator[]
// makes, so large objects are built in linear time.
void append_new_key(Json& object, std::string key, Json value);
// A path as data files store it: valid UTF-8 unchanged; any other byte string
// (a file name that is not UTF-8) marked by a leading NUL, its stray bytes as
// "%XX" and "%" as "%25", so every name survives the JSON writer and reader.
std::string stored_path_text(std::string_view path);
// The path a stored text stands for (the inverse of stored_path_text).
std::string path_from_stored_text(std::string_view stored);

// Writes the value whole: two-space indentation, non-ASCII as \u escapes, no
// final line feed. Written to a temporary file in the same folder and renamed
// into place, so a failed write never leaves a half-written file.
// With a limit, a text longer than it is not written (std::runtime_error
// naming the limit), so the writer never leaves what its reader refuses.
void save_json(const std::filesystem::path& path, const Json& data, std::uintmax_t limit = DATA_FILE_LIMIT);
// Writes a data file's finished text as save_json writes its own, with the same limit.
void save_data_text(const std::filesystem::path& path, std::string_view text, std::uintmax_t limit = DATA_FILE_LIMIT);
// The parsed value; the fallback (an empty object when it is null or empty)
// for a missing, empty, non-UTF-8 or malformed file, or one nested too deeply.
// What read_regular_file refuses (not a regular file, over DATA_FILE_LIMIT)
// throws its message; other read errors throw filesystem_error.
// A file that is JSON but for values no reader holds (a number beyond any
// double such as 1e400, half of a surrogate pair such as "\ud800") loses those
// values only: such a number reads as null, such an escape as U+FFFD, and
// `repaired` receives how many there were.
Json load_json(const std::filesystem::path& path, const Json& fallback = Json(),
               std::uintmax_t limit = DATA_FILE_LIMIT, std::size_t* repaired = nullptr);
// The text with those values replaced as load_json replaces them, counted in `repaired`.
std::string repair_json_values(std::string_view text, std::size_t& repaired);
// Writes bytes to a temporary sibling and renames it over the path. A link on
// the last component is followed (a data file kept elsewhere stays there).
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// The same, but a link that stands under the path is replaced, never followed:
// for files written into an output folder.
void write_file_replacing(const std::filesystem::path& path, std::string_view bytes);
// A fresh, unused name in the folder of `final_path` with the same extension,
// for writing an output before renaming it into place.
std::filesystem::path temp_sibling_path(const std::filesystem::path& final_path);
// "Cannot write {path}: {cause}", the cause of a failed write or rename told in
// the program's words where the system's text misleads or is missing (a folder
// in the way, a full disk) and in the system's words otherwise.
std::string write_failure_text(const std::filesystem::path& path, const std::error_code& error);
// Renames a finished sibling over the final name; throws std::runtime_error
// with write_failure_text when that fails (the sibling is left to the caller).
void rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to);
// A message with every temporary sibling name (see temp_sibling_path) put back
// to the final name it stands for, so users read the names they know.
std::string with_final_names(std::string message);

// Appends the lines (joined, trimmed, one final line feed) to the error log and
// returns its path; lines already in the file are kept.
std::filesystem::path write_error_log(const std::vector<std::string>& lines);

// Throws std::filesystem::filesystem_error for the path, the cause taken from errno.
[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path);

}  // namespace corvanta
