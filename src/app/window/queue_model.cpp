#include "app/window/queue_model.hpp"

#include <algorithm>
#include <cwctype>
#include <locale>
#include <set>
#include <system_error>
#include <unordered_set>

#include "constants.hpp"
#include "tk/obj.hpp"
#include "utils.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Decodes UTF-8 to code points; an invalid byte stands for itself, so that
// matching still works on names that are not valid UTF-8.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
        char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = length > 0 && i + length <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            out.push_back(b0);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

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
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            try {
                static const std::locale locale(name);
                return &std::use_facet<std::ctype<wchar_t>>(locale);
            } catch (const std::exception&) {
            }
        }
        return nullptr;
    }();
    return facet;
}

char32_t lower_char(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    const std::ctype<wchar_t>* facet = unicode_ctype();
    if (facet == nullptr || c > static_cast<char32_t>(WCHAR_MAX)) return c;
    return static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
}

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
    while (i < p.size() && (first || p[i] != U']')) {
        first = false;
        char32_t low = p[i];
        char32_t high = low;
        if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
            high = p[i + 2];
            i += 3;
        } else {
            ++i;
        }
        if (low <= c && c <= high) found = true;
    }
    if (i >= p.size()) {
        end = std::u32string::npos;
        return false;
    }
    end = i + 1;
    return found != negate;
}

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
        if (star_p == std::u32string::npos) return false;
        pi = star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

std::string path_text(const fs::path& path) { return path.string(); }

void walk_folder(const fs::path& folder, bool recursive, CollectedPaths& out) {
    std::set<std::string> visited;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        const fs::path real = fs::canonical(current, ec);
        if (!ec && !visited.insert(real.string()).second) continue;
        fs::directory_iterator it(current, fs::directory_options::none, ec);
        if (ec) {
            ++out.unreadable_folders;
            continue;
        }
        std::vector<fs::path> subfolders;
        for (const fs::directory_iterator end; it != end;) {
            const fs::directory_entry& entry = *it;
            std::error_code kind_ec;
            if (entry.is_directory(kind_ec)) {
                if (recursive) subfolders.push_back(entry.path());
            } else if (entry.is_regular_file(kind_ec)) {
                if (is_supported_file(entry.path())) {
                    out.accepted.push_back(entry.path());
                } else {
                    ++out.unsupported;
                }
            }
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

std::vector<fs::path> merged_queue(const std::vector<fs::path>& queue, const std::vector<fs::path>& added) {
    std::vector<std::string> texts;
    texts.reserve(queue.size() + added.size());
    for (const auto& p : queue) texts.push_back(path_text(p));
    for (const auto& p : added) texts.push_back(path_text(p));
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<fs::path> out;
    out.reserve(texts.size());
    for (auto& text : texts) out.emplace_back(std::move(text));
    return out;
}

std::vector<std::string> selector_patterns(std::string_view pattern) {
    std::string text = trim(pattern.empty() ? std::string_view("*") : pattern);
    std::vector<std::string> pieces;
    if (text.empty() || text == "*") return pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = trim(std::string_view(text).substr(start, comma - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        start = comma + 1;
    }
    return pieces;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    return match_from(decode_utf8(pattern), 0, decode_utf8(text), 0);
}

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return to_lower(text);
    for (char32_t c : decode_utf8(text)) append_utf8(out, lower_char(c));
    return out;
}

std::vector<fs::path> filtered_files(const std::vector<fs::path>& queue, std::string_view mode,
                                     std::string_view pattern) {
    std::vector<fs::path> out;
    out.reserve(queue.size());
    for (const fs::path& path : queue) {
        if (mode == "image") {
            if (is_image_file(path)) out.push_back(path);
        } else if (mode == "video") {
            if (is_video_file(path) || is_audio_file(path)) out.push_back(path);
        } else {
            out.push_back(path);
        }
    }
    if (mode != "custom") return out;
    std::vector<std::u32string> pieces;
    for (const std::string& piece : selector_patterns(pattern)) pieces.push_back(decode_utf8(fold_case(piece)));
    if (pieces.empty()) return out;
    std::vector<fs::path> kept;
    for (fs::path& path : out) {
        const std::u32string name = decode_utf8(fold_case(path.filename().string()));
        for (const auto& piece : pieces) {
            if (match_from(piece, 0, name, 0)) {
                kept.push_back(std::move(path));
                break;
            }
        }
    }
    return kept;
}

std::string repair_dropped_name(std::string_view name) {
    const std::u32string chars = decode_utf8(name);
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
        items = tk::Obj::from_text(data).elements();
    } catch (const std::exception&) {
        items = {std::string(data)};
    }
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const std::string& item : items) {
        if (!item.empty()) out.push_back(repair_dropped_name(item));
    }
    return out;
}

}  // namespace corvanta
