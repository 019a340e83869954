// The vocabulary of a Whisper model: token texts in the byte-level form (every
// byte of UTF-8 text stands as one printable character), the special tokens
// found by their names, and decoding of token ids back to UTF-8 text. Read from
// the model folder's vocabulary.json / vocabulary.txt, or tokenizer.json when
// neither is there. Immutable after loading; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvanta::whisper {

class Tokenizer {
public:
    explicit Tokenizer(std::vector<std::string> tokens);

    // Throws ModelError when no vocabulary file is there or it cannot be read.
    static Tokenizer from_folder(const std::filesystem::path& folder);

    std::size_t size() const { return tokens_.size(); }
    const std::string& token(int id) const { return tokens_.at(static_cast<std::size_t>(id)); }
    std::optional<int> id_of(std::string_view token) const;

    // UTF-8 text of the ids; ids at or above `text_limit` (the special tokens)
    // are left out. Byte sequences that are not valid UTF-8 become U+FFFD.
    std::string decode(const std::vector<int>& ids, int text_limit) const;
    // The raw bytes one token stands for.
    std::string token_bytes(int id) const;

private:
    std::vector<std::string> tokens_;
    std::unordered_map<std::string, int> ids_;
};

// The byte-level character of one byte, as UTF-8, and the reverse (-1 for a
// character that stands for no byte).
std::string byte_to_token_char(unsigned char byte);
int token_char_to_byte(char32_t code_point);

}  // namespace corvanta::whisper
