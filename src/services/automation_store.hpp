// Automation rules and their seen-file maps, shared by the UI thread (loading,
// the rules dialog, the main table) and the automation worker, and the rules
// file "corvanta_automations.json" that holds them.
//
// Every read and write of `rows` and `seen` holds `lock` (plain, not
// re-entrant); readers that need values after releasing it copy them first.
// load() and save() take the lock themselves and must be called without it.
// save() throws std::runtime_error / std::filesystem::filesystem_error when the
// file cannot be written; the rules in memory stay as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/keyed_merge.hpp"

namespace corvanta {

inline constexpr std::string_view AUTOMATION_RULES_FILE = "corvanta_automations.json";
// The rules file's own size limit, read and written alike: its seen maps hold
// one entry per watched file, its path and about 45 bytes more (time and size
// on one line), so 256 MB holds some 2 million watched files. A save that would go over it writes nothing and
// fails; the rules and seen maps stay in memory.
inline constexpr std::uintmax_t AUTOMATION_RULES_FILE_LIMIT = 256ull * 1024 * 1024;

struct AutomationRule {
    std::string name;
    std::string folder;
    std::string preset;
    long long runs = 0;
    std::string last = "-";

    bool operator==(const AutomationRule&) const = default;
};

// What a seen file was when it was entered: its modification time in seconds
// since the epoch and its size in bytes. Entries of rules files written before
// sizes were kept have none: they compare by time alone until a pass finds the
// file with that time again and takes its size in.
struct SeenEntry {
    double mtime = 0.0;
    std::optional<std::uintmax_t> size;

    SeenEntry() = default;
    SeenEntry(double time, std::optional<std::uintmax_t> bytes = std::nullopt) : mtime(time), size(bytes) {}
    bool operator==(const SeenEntry&) const = default;
    // Whether a file of this time and size is the one entered: a different time
    // (later or earlier) or a different size is a change.
    bool matches(double time, std::uintmax_t bytes) const { return time == mtime && (!size || *size == bytes); }
};

// Path text of a file to what it was when seen.
using SeenMap = std::unordered_map<std::string, SeenEntry>;

// One entry of a watched folder.
struct WatchFile {
    std::string path;                 // the folder text, a separator and the name
    std::string name;
    std::optional<double> mtime;      // none when it cannot be read
    std::uintmax_t size = 0;          // bytes, when the time could be read
};

// A folder listing: the watched files in listing order, plus every name the
// folder holds (watched or not), so that seen entries can be checked against
// the listing without asking the file system once per entry.
struct FolderListing {
    std::vector<WatchFile> files;
    std::vector<std::string> names;
};

// The load's problem when values no reader holds had to be left out (see load_json).
extern const char* const RULE_VALUES_LEFT_OUT;

// The application folder's rules file (the folder is created when missing).
std::filesystem::path automation_rules_path();

// The path text of a file in a folder: the folder text, the platform's
// separator (unless the text already ends in one) and the name.
std::string watch_path_text(std::string_view folder, std::string_view name);

// Regular files (links to them included) directly inside the folder whose
// lower-cased extension is an image, video or audio one, in listing order.
// Throws std::filesystem::filesystem_error when the folder cannot be listed.
FolderListing list_watch_folder(const std::filesystem::path& folder, std::string_view folder_text);
std::vector<std::string> iter_watch_files(const std::string& folder);

// A modification time in seconds since the epoch; none when it cannot be read.
std::optional<double> modification_time(const std::filesystem::path& path);
// A file's time and size as a seen entry holds them, read at once; none when
// they cannot be read.
std::optional<SeenEntry> seen_entry_of(const std::filesystem::path& path);

// The folder as the rules store it: repeated separators, "." components and a
// trailing separator removed; ".." and everything else kept as typed.
std::string normalize_watch_folder(std::string_view folder);

class AutomationStore {
public:
    explicit AutomationStore(std::filesystem::path file);
    AutomationStore(const AutomationStore&) = delete;
    AutomationStore& operator=(const AutomationStore&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Reads the rules file and replaces rows and seen maps. A missing file gives
    // no rules. A file that cannot be read or used is moved aside as
    // "corvanta_automations.unreadable.json" (numbered when taken) before the
    // store starts empty, so the next save never destroys what the user had.
    // A rule that has never run (last "-") and whose seen map is empty has the
    // watched files now in its folder entered as seen.
    // Returns an English description of that problem, empty when there was none.
    std::string load();

    // Writes a copy of rows and seen maps taken under the lock. Savers queue on
    // one save lock taken before the copy, so the last copy taken is the last
    // one written and no update is lost between two savers. When the file
    // changed since this store last read or wrote it, the other writer's
    // changes (rule by rule, seen map by seen map; this store's own changes win
    // where both changed one) are merged in and taken into rows and seen.
    void save();

    // Under the lock: a copy of the rules.
    std::vector<AutomationRule> copy_rows();

    // Rules dialog operations; each takes the lock and leaves saving to the caller.
    // Adds the rule or updates the first rule of that name (runs and last kept);
    // the folder is stored normalised and every watched file now in it is
    // entered as seen. Returns the rule's position.
    std::size_t add_or_update_rule(const std::string& name, const std::string& folder, const std::string& preset);
    // Swaps the rule at the position with its neighbour in the direction (-1, +1);
    // false when either position is outside the list.
    bool move_rule(std::size_t position, int direction);
    // Removes the rules at the positions (highest first) with their seen maps;
    // returns how many were removed.
    std::size_t delete_rules(std::vector<std::size_t> positions);

    // Guards rows and seen.
    std::mutex lock;
    std::vector<AutomationRule> rows;
    std::map<std::string, SeenMap> seen;

private:
    void merge_other_writer(std::vector<AutomationRule>& rules, std::map<std::string, SeenMap>& maps);

    std::filesystem::path file_;
    std::mutex save_lock_;  // one writer of the file at a time, held across copy and write
    // What the file held when last read or written, and that version's stamp; guarded by save_lock_.
    std::vector<AutomationRule> base_rows_;
    std::map<std::string, std::size_t> base_seen_;  // seen maps by fingerprint
    std::optional<FileStamp> stamp_;
};

}  // namespace corvanta
