// The data side of the batch queue: collecting media files from chosen or
// dropped paths, the sorted queue, the filtered view that the table shows and
// a manual batch runs, and reading the data of a file drop. No widgets; pure
// functions (the folder walk reads the file system). Any thread; nothing
// throws except std::bad_alloc.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "constants.hpp"

namespace corvanta {

// A file is supported when its suffix is in the image, video or audio set.
bool is_supported_file(const std::filesystem::path& path);

struct CollectedPaths {
    std::vector<std::filesystem::path> accepted;  // supported files, in walk order
    int unsupported = 0;                          // files with another suffix
    int unreadable_folders = 0;                   // folders whose entries could not be listed
};

// Walks each folder (every level when recursive, else its direct children),
// taking regular files only (links to files count, links to folders are
// followed once: a link loop never walks a folder twice). A path that is not a
// folder is taken by its suffix alone, whether or not it exists. A folder that
// cannot be read is skipped and counted; the walk goes on.
CollectedPaths collect_media_paths(const std::vector<std::filesystem::path>& paths, bool recursive);

// The queue after an addition: old entries and new ones, each path once, in
// ascending order of the path text (byte order of UTF-8 is code-point order).
std::vector<std::filesystem::path> merged_queue(std::vector<std::filesystem::path> queue,
                                                std::vector<std::filesystem::path> added);

// The comma-separated pieces of a selector pattern, trimmed, empty ones
// dropped; empty when the pattern keeps every file ("", "*", ",,,").
std::vector<std::string> selector_patterns(std::string_view pattern);

// Lower case for matching names, beyond ASCII where the system knows the letters.
std::string fold_case(std::string_view text);

// The entries of the queue that the file mode ("all", "image", "video" with
// audio, "custom" with the selector pattern, matched case-insensitively on the
// file name) takes, in queue order.
std::vector<std::filesystem::path> filtered_files(const std::vector<std::filesystem::path>& queue,
                                                  std::string_view mode, std::string_view pattern);
// The same view as the positions of its entries in the queue.
std::vector<std::size_t> filtered_positions(const std::vector<std::filesystem::path>& queue, std::string_view mode,
                                            std::string_view pattern);

// The paths of a file drop: the data is a toolkit list (paths with blanks
// arrive braced). Names whose UTF-8 bytes arrived one character per byte are
// decoded again. Data that is no well-formed list counts as one path.
std::vector<std::string> parse_dropped_paths(std::string_view data);

// A dropped name whose characters are all at most U+00FF and whose bytes, taken
// one per character, are valid UTF-8 with at least one non-ASCII byte, decoded
// as that UTF-8; any other name unchanged.
std::string repair_dropped_name(std::string_view name);

}  // namespace corvanta
