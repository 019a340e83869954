/*
 * Implements the queue's data functions. It collects media paths by walking folders, merges new
 * paths into a sorted queue without duplicates, filters the queue by mode and selector pattern,
 * and parses drop data. Case folding for the pattern uses the wide-character classification of the
 * first UTF-8 locale that loads, found once and cached; ASCII text skips it. The folder walk is
 * iterative, using a stack of pending folders and a set of canonical paths already listed, so link
 * loops end.
 */
#include "app/window/queue_model.hpp"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <locale>
#include <set>
#include <system_error>
#include <unordered_set>

#include "constants.hpp"
#include "services/run_output.hpp"
#include "tk/obj.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Encodes one code point as one to four UTF-8 bytes, chosen by range. For example, U+00E9 is below
// 0x800: 0xC0 | (0xE9 >> 6) gives 0xC3, and 0x80 | (0xE9 & 0x3F) gives 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The wide-character classification of a UTF-8 locale, when the system has one.
const std::ctype<wchar_t>* unicode_ctype() {
    // The lambda runs once, on the first call; every later call returns the cached pointer, which
    // may be null.
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            try {
                // A static whose construction throws is constructed again on the next pass, so
                // each name is tried in turn until one loads. The locale that loads lives for the
                // rest of the program, keeping the returned facet reference valid.
                static const std::locale locale(name);
                return &std::use_facet<std::ctype<wchar_t>>(locale);
            } catch (const std::exception&) {
            }
        }
        return nullptr;
    }();
    return facet;
}

// ASCII is lowered directly. Without a facet, or for a code point beyond the range of wchar_t, the
// character is returned unchanged.
char32_t lower_char(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    const std::ctype<wchar_t>* facet = unicode_ctype();
    if (facet == nullptr || c > static_cast<char32_t>(WCHAR_MAX)) return c;
    return static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool lies_within(const fs::path& inner, const fs::path& outer) {
    // Compares components pairwise; every component of outer must equal the leading component of
    // inner at the same place. For example, /a/b/c lies within /a/b, but /a/bc does not, because
    // "bc" is not "b".
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (a == inner.end() || *a != *b) return false;
    }
    return true;
}

void walk_folder(const fs::path& folder, bool recursive, CollectedPaths& out) {
    std::error_code root_ec;
    // If the root cannot be made canonical, root_ec stays set and every link met in the walk is
    // refused.
    const fs::path root = fs::canonical(folder, root_ec);
    std::set<std::string> visited;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        const fs::path real = fs::canonical(current, ec);
        // A folder whose canonical path fails is still listed, just not recorded as visited.
        if (!ec && !visited.insert(real.string()).second) continue;
        fs::directory_iterator it(current, fs::directory_options::none, ec);
        if (ec) {
            ++out.unreadable_folders;
            continue;
        }
        std::vector<fs::path> subfolders;
        // The iterator is advanced with increment(ec) at the bottom of the loop, so a listing
        // error is counted instead of thrown.
        for (const fs::directory_iterator end; it != end;) {
            const fs::directory_entry& entry = *it;
            std::error_code kind_ec;
            // A link, to a folder or a file, is taken only when it leads to a
            // place inside the chosen folder (an extracted archive's link to the
            // home folder or to a file in it queues nothing of it).
            std::error_code link_ec;
            bool inside = true;
            if (entry.is_symlink(link_ec)) {
                const fs::path target = fs::canonical(entry.path(), link_ec);
                inside = !link_ec && !root_ec && lies_within(target, root);
            }
            if (!inside) {
                // Not followed.
            } else if (entry.is_directory(kind_ec)) {
                // Earlier runs' export folders hold this program's outputs, not sources.
                if (recursive && !is_export_folder_name(entry.path().filename().string()))
                    subfolders.push_back(entry.path());
            } else if (entry.is_regular_file(kind_ec)) {
                // Only regular files, or links to them, reach here. Other entry kinds, such as
                // devices, are neither accepted nor counted.
                if (is_supported_file(entry.path())) {
                    out.accepted.push_back(entry.path());
                } else {
                    ++out.unsupported;
                }
            }
            // An error while advancing ends this folder's listing. Entries already taken from it
            // stay in out.
            it.increment(ec);
            if (ec) {
                ++out.unreadable_folders;
                break;
            }
        }
        // Depth first in name order, so the walk order does not depend on the file system.
        std::sort(subfolders.begin(), subfolders.end(), std::greater<>());
        for (auto& sub : subfolders) pending.push_back(std::move(sub));
    }
}

}  // namespace

bool is_supported_file(const fs::path& path) { return is_media_file(path); }

// A folder given directly is walked; any other path is judged by its suffix alone. Accepted files
// follow the order of paths, and within a folder the walk order.
CollectedPaths collect_media_paths(const std::vector<fs::path>& paths, bool recursive) {
    CollectedPaths out;
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            walk_folder(path, recursive, out);
        } else if (is_supported_file(path)) {
            out.accepted.push_back(path);
        } else {
            ++out.unsupported;
        }
    }
    return out;
}

// After sorting, equal paths sit side by side, so unique keeps each one once. The whole queue is
// re-sorted, so any earlier manual order is lost. For example, [a, b] plus [c, a] gives [a, a, b,
// c], then [a, b, c].
std::vector<fs::path> merged_queue(std::vector<fs::path> queue, std::vector<fs::path> added) {
    queue.reserve(queue.size() + added.size());
    std::move(added.begin(), added.end(), std::back_inserter(queue));
    const auto text_less = [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); };
    const auto text_equal = [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); };
    std::sort(queue.begin(), queue.end(), text_less);
    queue.erase(std::unique(queue.begin(), queue.end(), text_equal), queue.end());
    return queue;
}

std::vector<std::string> selector_patterns(std::string_view pattern) {
    // An empty pattern counts as "*", and "*" alone yields no pieces, which callers take as "keep
    // every file".
    const std::string text = trim(pattern.empty() ? std::string_view("*") : pattern);
    if (text == "*") return {};
    return split_trimmed(text, ',');
}

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Pure ASCII text takes the byte-wise to_lower. Otherwise each code point is decoded, lowered
    // and encoded again.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return to_lower(text);
    for (char32_t c : utf8_code_points(text)) append_utf8(out, lower_char(c));
    return out;
}

// Works in two stages: the mode filter first, then, only for "custom", the pattern pieces against
// the file name. A file is kept when any piece matches. The pieces are folded once, before the
// loop.
std::vector<std::size_t> filtered_positions(const std::vector<fs::path>& queue, std::string_view mode,
                                            std::string_view pattern) {
    std::vector<std::size_t> out;
    out.reserve(queue.size());
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (file_matches_mode(queue[i].native(), mode)) out.push_back(i);
    }
    if (mode != "custom") return out;
    std::vector<std::string> pieces;
    for (const std::string& piece : selector_patterns(pattern)) pieces.push_back(fold_case(piece));
    // A pattern with no pieces keeps everything the mode filter took.
    if (pieces.empty()) return out;
    std::vector<std::size_t> kept;
    for (const std::size_t i : out) {
        const std::string& text = queue[i].native();
        // The name is the text after the last '/'; a path with no slash is matched whole.
        const std::size_t slash = text.rfind('/');
        const std::string name = fold_case(slash == std::string::npos ? std::string_view(text)
                                                                      : std::string_view(text).substr(slash + 1));
        for (const auto& piece : pieces) {
            if (wildcard_match(piece, name)) {
                kept.push_back(i);
                break;
            }
        }
    }
    return kept;
}

std::vector<fs::path> filtered_files(const std::vector<fs::path>& queue, std::string_view mode,
                                     std::string_view pattern) {
    std::vector<fs::path> out;
    const std::vector<std::size_t> positions = filtered_positions(queue, mode, pattern);
    out.reserve(positions.size());
    for (const std::size_t i : positions) out.push_back(queue[i]);
    return out;
}

// For example, "Ã©" is U+00C3 U+00A9; taken as the bytes C3 A9, it is valid UTF-8 and becomes "é".
// A code point above U+00FF returns the name unchanged at once, and so does a name that is pure
// ASCII.
std::string repair_dropped_name(std::string_view name) {
    const std::u32string chars = utf8_code_points(name);
    std::string bytes;
    bool high = false;
    for (char32_t c : chars) {
        if (c > 0xFF) return std::string(name);
        if (c >= 0x80) high = true;
        bytes.push_back(static_cast<char>(c));
    }
    if (!high || !is_valid_utf8(bytes)) return std::string(name);
    return bytes;
}

std::vector<std::string> parse_dropped_paths(std::string_view data) {
    std::vector<std::string> items;
    try {
        // The data is read as a toolkit list, so braced paths with blanks come out as single
        // elements.
        items = tk::Obj::from_text(data).elements();
    } catch (const std::exception&) {
        items = {std::string(data)};
    }
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const std::string& item : items) {
        // Empty elements are dropped before the names are repaired.
        if (!item.empty()) out.push_back(repair_dropped_name(item));
    }
    return out;
}

}  // namespace corvanta
