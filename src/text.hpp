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
