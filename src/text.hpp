// Text helpers: trimming, ASCII lower case, splitting, UTF-8 checks and
// repair, and wildcard matching. Pure and safe from any thread; nothing throws
// except on memory exhaustion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The blanks trim removes: space, tab, line feed, carriage return, form feed
// and vertical tab.
bool is_blank(char c);
std::string trim(std::string_view text);
// The text without its leading and trailing blanks, as a view into it.
std::string_view trim_view(std::string_view text);
// ASCII letters lowered; every other byte unchanged.
std::string to_lower(std::string_view text);
// The first letter of every word upper case and its other letters lower case,
// a word being a run of bytes that `is_letter` accepts; everything else is
// unchanged. The case changes are std::toupper / std::tolower.
std::string title_case(std::string_view text, bool (*is_letter)(unsigned char));
// Letter rules for title_case: the 52 ASCII letters, or whatever std::isalpha
// accepts in the current C locale.
bool is_ascii_letter(unsigned char c);
bool is_locale_letter(unsigned char c);
// The pieces of text between separators, each trimmed; empty pieces are dropped.
std::vector<std::string> split_trimmed(std::string_view text, char separator);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The code point of the valid UTF-8 sequence at `pos` (which must lie inside
// `bytes`), with `pos` moved past it; none, `pos` unchanged, for an invalid one.
std::optional<char32_t> next_utf8_code_point(std::string_view bytes, std::size_t& pos);
// The UTF-8 bytes of one code point.
std::string encode_utf8(char32_t cp);
// The characters of UTF-8 text; a byte that does not start a valid sequence
// stands for itself, so that names which are not valid UTF-8 can still be
// matched and compared.
std::u32string utf8_code_points(std::string_view text);
// Shell-style wildcard match of a whole text: "*" any run, "?" one character,
// "[abc]" / "[a-z]" a set, "[!abc]" a negated set; an unclosed "[" is literal.
// Works on the characters of UTF-8 texts (see utf8_code_points); case counts.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace corvanta
