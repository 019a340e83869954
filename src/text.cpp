/*
 * Byte-level and UTF-8 text helpers with no shared state. trim, to_lower and is_blank work on
 * ASCII bytes only. next_utf8_code_point is the one UTF-8 decoder: is_valid_utf8, sanitize_utf8
 * and utf8_code_points each walk a text with it and differ only in what they do at a byte it
 * rejects. wildcard_match decodes both pattern and text into code points and runs an iterative
 * glob matcher over them, so "?" and sets consume one character rather than one byte.
 */
#include "text.hpp"

#include <cctype>

namespace corvanta {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_view(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only the 26 ASCII capitals change. Every byte of a multi-byte UTF-8 sequence is 0x80 or
        // above, so those bytes pass through untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_locale_letter(unsigned char c) { return std::isalpha(c) != 0; }

std::string title_case(std::string_view text, bool (*is_letter)(unsigned char)) {
    std::string out(text);
    bool word_start = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Any byte the rule rejects sets word_start. With is_ascii_letter, "o'neil-smith" becomes
        // "O'Neil-Smith".
        if (is_letter(u)) {
            c = static_cast<char>(word_start ? std::toupper(u) : std::tolower(u));
            word_start = false;
        } else {
            word_start = true;
        }
    }
    return out;
}

std::vector<std::string> split_trimmed(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    // The <= gives one more pass after a trailing separator or on empty text. That pass yields an
    // empty piece, which is dropped, so "" gives no pieces and "a,,b," gives "a" and "b".
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) end = text.size();
        std::string piece = trim(text.substr(begin, end - begin));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        // end is at most text.size(), so begin reaches at most size()+1, which ends the loop.
        begin = end + 1;
    }
    return pieces;
}

std::optional<char32_t> next_utf8_code_point(std::string_view bytes, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte fixes the length (1 to 4) and supplies the top bits. A continuation byte, or
    // any byte from 0xF8 up, is rejected here.
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    // Rejects a sequence cut off by the end of the text. Since pos < size() is required, the
    // subtraction cannot wrap.
    if (bytes.size() - pos < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(bytes[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 =
        // 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, minimum rejects overlong forms: C0 80 decodes to 0, which is below
    // minimum[2] = 0x80. Values past U+10FFFF and UTF-16 surrogate halves are refused too.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // pos moves only on success, which lets callers decide how to step past a bad byte.
    pos += len;
    return cp;
}

std::string encode_utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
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
        // A valid sequence is copied as its original bytes, not re-encoded.
        if (next_utf8_code_point(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            // This is U+FFFD in UTF-8. Only one byte is skipped, so a lone three-byte lead
            // followed by ASCII gives one U+FFFD with the ASCII kept.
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
            // The raw byte value becomes the character, e.g. a stray 0xFF becomes U+00FF. Decoding
            // then resumes at the next byte.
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
    // first lets "]" right after "[" or "[!" be a member instead of the closer, so "[]a]" matches
    // "]" or "a".
    while (i < p.size() && (first || p[i] != U']')) {
        first = false;
        char32_t low = p[i];
        char32_t high = low;
        // A "-" forms a range only when something other than "]" follows it; in "[a-]" the "-" is
        // a member itself.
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
    // Every member is scanned even after a hit, so end always lands just past the closing "]".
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
                // star_p is where matching resumes after the star; star_s is the first text
                // position the star has not yet swallowed.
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
                // The set is parsed again on every visit, including visits made after
                // backtracking.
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
        // On any mismatch, the last star swallows one more character and the pattern after it is
        // retried. For "*b" against "ab", the match fails at "a", then the star takes "a" and "b"
        // matches.
        if (star_p == std::u32string::npos) return false;
        pi = star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
    return match_from(utf8_code_points(pattern), 0, utf8_code_points(text), 0);
}

}  // namespace corvanta
