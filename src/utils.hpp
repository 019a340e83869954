// Small shared operations of the engine and the interface: program folders,
// JSON data files, output naming, formatting, the error log, the FFmpeg choice,
// forgiving number parsing and the TLS trust setup. Stateless and safe from any
// thread, except configure_ssl_cert_env (call it first on the UI thread).
// File operations throw std::runtime_error / std::filesystem::filesystem_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models.hpp"

typedef void CURL;

namespace corvanta {

namespace fs = std::filesystem;

// --- folders -----------------------------------------------------------------

// The folder of the running executable, links resolved.
fs::path executable_dir();
// The resource folder joined with a relative path; no existence test.
fs::path resource_path(const fs::path& relative);
// The application folder (not created). Tests point it elsewhere with
// set_app_root_override or the CORVANTA_APP_DIR environment variable.
fs::path app_root_dir();
// The application folder, created with its missing parents.
fs::path app_data_dir();
fs::path presets_path();
fs::path error_log_path();
// An empty path restores the default.
void set_app_root_override(const fs::path& folder);
void set_resource_root_override(const fs::path& folder);

// Scratch files and folders of a run in progress. Their owners remove them; a
// quit that does not wait for a run to finish removes those still listed, since
// the owners' clean-up never runs then.
void track_scratch_path(const fs::path& path);
void untrack_scratch_path(const fs::path& path);
void remove_tracked_scratch_paths() noexcept;

// The owner mark of this process's scratch and partial names: "p", the
// process id, "s", its start time in clock ticks since boot, "x" (letters and
// digits only). Names that carry it can be told apart from those of another
// running instance.
std::string scratch_owner_tag();
// Removes, from each folder (not below it), the scratch folders ("corvanta_...")
// and partial outputs (".name.tmp-...") whose owner mark names a process that
// is gone. Names without a mark, and those of live processes, are left alone.
// Returns the paths removed; errors are skipped.
std::vector<fs::path> remove_stale_scratch(const std::vector<fs::path>& folders);

// --- JSON data files ---------------------------------------------------------

// The largest data file (state, presets, rules, an imported preset) that is read.
inline constexpr std::uintmax_t DATA_FILE_LIMIT = 64ull * 1024 * 1024;
// The deepest nesting of arrays and objects a data file may hold.
inline constexpr int DATA_FILE_DEPTH_LIMIT = 64;

// The bytes of the regular file at the path (links followed); none when nothing
// is there. Anything else, a named pipe, a device or a folder, is refused
// without waiting for it, and so is a file longer than `limit` bytes: both throw
// std::runtime_error with a message naming the path and the reason. Other read
// errors throw filesystem_error.
std::optional<std::string> read_regular_file(const fs::path& path, std::uintmax_t limit);
// What stands at a path instead of a regular file, as messages name it: "a
// named pipe", "a device", "a folder", "a socket", else "not a regular file".
std::string non_regular_kind(fs::file_type type);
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
void save_json(const fs::path& path, const Json& data);
// The parsed value; the fallback (an empty object when it is null or empty)
// for a missing, empty, non-UTF-8 or malformed file, or one nested too deeply.
// What read_regular_file refuses (not a regular file, over DATA_FILE_LIMIT)
// throws its message; other read errors throw filesystem_error.
Json load_json(const fs::path& path, const Json& fallback = Json());
// Writes bytes to a temporary sibling and renames it over the path. A link on
// the last component is followed (a data file kept elsewhere stays there).
void write_file_atomically(const fs::path& path, std::string_view bytes);
// The same, but a link that stands under the path is replaced, never followed:
// for files written into an output folder.
void write_file_replacing(const fs::path& path, std::string_view bytes);
// A fresh, unused name in the folder of `final_path` with the same extension,
// for writing an output before renaming it into place.
fs::path temp_sibling_path(const fs::path& final_path);
// "Cannot write {path}: {cause}", the cause of a failed write or rename told in
// the program's words where the system's text misleads or is missing (a folder
// in the way, a full disk) and in the system's words otherwise.
std::string write_failure_text(const fs::path& path, const std::error_code& error);
// Renames a finished sibling over the final name; throws std::runtime_error
// with write_failure_text when that fails (the sibling is left to the caller).
void rename_into_place(const fs::path& from, const fs::path& to);
// A message with every temporary sibling name (see temp_sibling_path) put back
// to the final name it stands for, so users read the names they know.
std::string with_final_names(std::string message);

// --- output names --------------------------------------------------------------

// The wanted path when free, else stem_1.ext, stem_2.ext, ... (only the last
// extension counts).
fs::path unique_path(const fs::path& wanted);
// The first free name as unique_path gives it, also passing over names `taken` says are in use.
fs::path unique_path(const fs::path& wanted, const std::function<bool(const fs::path&)>& taken);
// Like unique_path, but the returned name is claimed by creating an empty file
// exclusively, so concurrent callers never get the same name.
fs::path reserve_unique_path(const fs::path& wanted);
// Claims exactly this name by creating it exclusively; false when it exists.
bool reserve_exact_path(const fs::path& path);
// Gives the complete file `from` the name `to` unless that name exists, in one
// step (an existing file is never replaced, and no empty file ever stands under
// `to`); false when the name is taken. Other failures throw filesystem_error.
bool place_without_replacing(const fs::path& from, const fs::path& to);
// Places `from` under `to` as place_without_replacing does; a name taken
// meanwhile gives way to the next free name numbered from `wanted`. Returns the
// name the file took.
fs::path place_at_free_name(const fs::path& from, fs::path to, const fs::path& wanted);

// How a finished file takes a name that is already in use: it replaces what
// stands there (a link itself, never what it points to), leaves it alone, or
// takes the next free numbered name.
enum class TakenName { replace, keep, number };
// A new, empty file under a temporary sibling name of `final_path` (see
// temp_sibling_path), created exclusively: nothing planted there is followed.
fs::path claim_temp_sibling(const fs::path& final_path);
// Moves the complete file `from` to `to` by `rule` (numbering from `to`).
// Returns the name it took, or an empty path when `keep` found the name in use;
// `from` is then left where it is.
fs::path place_finished_file(const fs::path& from, const fs::path& to, TakenName rule);
// The rule of the run's conflict mode: "skip" keeps, "rename" (without
// overwrite) numbers, anything else replaces.
TakenName taken_name_rule(const BatchSettings& settings);

// --- folders -------------------------------------------------------------------

// Creates the folder `path` itself; false when anything stands under the name
// (a link included). Other failures throw filesystem_error.
bool make_new_folder(const fs::path& path);
// A new folder at `wanted`, else at wanted_1, wanted_2, ...: an entry that
// already stands under a name is never reused. Returns the folder made.
fs::path make_fresh_folder(const fs::path& wanted);
// Makes the folders of `inner` (relative) inside the existing folder `base`.
// One that exists must be a real folder: a link, or anything else, throws, so
// nothing is ever written outside `base` through a planted link.
void make_folders_within(const fs::path& base, const fs::path& inner);
// The folder of `output`, a file of a run into `output_dir`: the output folder
// as given, and below it a subfolder of the rename pattern made as
// make_folders_within makes it.
void make_output_folder_of(const fs::path& output_dir, const fs::path& output);
// A new folder only the user can read (0700) in the system's temporary
// location, tracked as scratch until removed with remove_private_temp_folder.
fs::path make_private_temp_folder(const std::string& prefix);
void remove_private_temp_folder(const fs::path& folder);

using NameTokens = std::vector<std::pair<std::string, std::string>>;
// The rename pattern with its tokens replaced in order, then the extra tokens;
// the result stays inside the output folder (no root, no ".." component).
std::string build_name(const std::string& pattern, long long number, const fs::path& source,
                       const NameTokens& extra_tokens = {});
// Throws when a renamed output would have no name of its own (a pattern such as
// "/" or "."), so the file fails with that reason instead of an unrelated one.
void require_output_name(const std::string& base_name);
// Throws when writing `output` would replace the file `source` itself (under
// this or another name, such as a link), so no setting ever lets an output
// take the place of its own original.
void require_not_own_source(const fs::path& output, const fs::path& source);
// The number of the file at a 0-based position of a run.
long long numbered_position(long long starting_number, long long step, long long position);

// --- formatting ----------------------------------------------------------------

std::string format_bytes(long long count);
std::string timestamp_string();
// Local time with a strftime format.
std::string local_time_string(const char* format);
// Python-style shortest round-trip decimal, always with a decimal point ("3.0").
std::string format_number(double value);
// Fixed number of decimals, locale-independent, round-half-even on the exact value.
std::string format_fixed(double value, int decimals);
// The nearest whole number; an exact half goes to the even neighbour.
double round_half_even(double value);

// --- error log -------------------------------------------------------------------

// Appends the lines (joined, trimmed, one final line feed) to the error log and
// returns its path; lines already in the file are kept.
fs::path write_error_log(const std::vector<std::string>& lines);

// --- FFmpeg choice ---------------------------------------------------------------

// The program a custom FFmpeg setting names, resolved once for its check and
// its runs alike: trimmed, "~" expanded, made absolute; empty for a blank text.
std::string custom_ffmpeg_path(std::string_view text);
std::string ffmpeg_binary(const std::string& custom_path = "", const std::string& mode = "bundled");
// The FFmpeg shipped beside the program, or an empty path.
fs::path bundled_ffmpeg();

// --- number parsing ----------------------------------------------------------------

long long safe_int(const Json& value, long long fallback);
long long safe_int(std::string_view text, long long fallback);
double safe_float(const Json& value, double fallback);
double safe_float(std::string_view text, double fallback);
// A finite decimal number (surrounding blanks and one leading sign allowed, the
// point as decimal separator); none for anything else.
std::optional<double> parse_number(std::string_view text);

// --- TLS ---------------------------------------------------------------------------

std::string cert_bundle_path();
std::string configure_ssl_cert_env();
// Certificate and host-name verification on; trusts exactly the packaged bundle
// when there is one, the platform's store otherwise.
void create_ssl_context(CURL* handle);

// --- paths -------------------------------------------------------------------------

// The user's home folder from the environment or, on Unix, the password
// database; empty when unknown.
fs::path home_dir();
// A leading "~" (alone or before a separator) becomes the user's home folder and
// "~name" that user's home folder; anything else, or an unknown user, is unchanged.
// No trimming.
fs::path expand_user(std::string_view path);

// --- text helpers ------------------------------------------------------------------

std::string trim(std::string_view text);
std::string to_lower(std::string_view text);
// The pieces of text between separators, each trimmed; empty pieces are dropped.
std::vector<std::string> split_trimmed(std::string_view text, char separator);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The code point of the valid UTF-8 sequence at `pos` (which must lie inside
// `bytes`), with `pos` moved past it; none, `pos` unchanged, for an invalid one.
std::optional<char32_t> next_utf8_code_point(std::string_view bytes, std::size_t& pos);
// The characters of UTF-8 text; a byte that does not start a valid sequence
// stands for itself, so that names which are not valid UTF-8 can still be
// matched and compared.
std::u32string utf8_code_points(std::string_view text);
// Shell-style wildcard match of a whole text: "*" any run, "?" one character,
// "[abc]" / "[a-z]" a set, "[!abc]" a negated set; an unclosed "[" is literal.
// Works on the characters of UTF-8 texts (see utf8_code_points); case counts.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace corvanta
