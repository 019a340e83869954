/*
 * Loads a Whisper vocabulary from one of three file layouts into an id-indexed list of token texts
 * plus a reverse text-to-id map, and turns ids back into UTF-8. Token texts use a byte-level
 * alphabet in which each of the 256 byte values is one code point; token_bytes maps each code
 * point back through that table and decode joins the bytes and repairs invalid UTF-8.
 */
#include "processors/video/whisper/tokenizer.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "processors/video/whisper/model_file.hpp"
#include "data_files.hpp"
#include "text.hpp"

namespace corvanta::whisper {

namespace {

// Printable bytes stand for themselves; the others take the code points from
// 256 upwards in byte order.
const std::array<char32_t, 256>& byte_chars() {
    // Bytes 0 to 32 are not printable here, so byte 0 becomes U+0100 and byte 32 (space) U+0120;
    // the table is built once.
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            t[b] = printable ? static_cast<char32_t>(b) : next++;
        }
        return t;
    }();
    return table;
}

std::string read_text(const std::filesystem::path& path) {
    // Size-capped read that refuses anything but a regular file.
    return read_model_part(path, "vocabulary file", DATA_FILE_LIMIT);
}

std::vector<std::string> tokens_from_json_list(const std::filesystem::path& path) {
    try {
        const auto json = nlohmann::json::parse(read_text(path));
        if (!json.is_array()) throw ModelError("The vocabulary file " + path.string() + " is not a list of tokens.");
        std::vector<std::string> tokens;
        tokens.reserve(json.size());
        // An entry that is not a string throws a JSON exception, reported below as invalid JSON.
        for (const auto& item : json) tokens.push_back(item.get<std::string>());
        return tokens;
    } catch (const nlohmann::json::exception&) {
        throw ModelError("The vocabulary file " + path.string() + " is not valid JSON.");
    }
}

std::vector<std::string> tokens_from_lines(const std::filesystem::path& path) {
    std::vector<std::string> tokens;
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
        // A trailing carriage return is stripped; empty lines still take an id.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        tokens.push_back(line);
    }
    return tokens;
}

std::vector<std::string> tokens_from_tokenizer_json(const std::filesystem::path& path) {
    try {
        const auto json = nlohmann::json::parse(read_text(path));
        std::vector<std::pair<long long, std::string>> entries;
        if (json.contains("model") && json["model"].contains("vocab"))
            for (const auto& [text, id] : json["model"]["vocab"].items()) entries.emplace_back(id.get<long long>(), text);
        if (json.contains("added_tokens"))
            for (const auto& added : json["added_tokens"])
                entries.emplace_back(added.at("id").get<long long>(), added.at("content").get<std::string>());
        long long largest = -1;
        for (const auto& [id, text] : entries) {
            // The id bound caps the vector allocated below; ids missing between entries stay empty
            // strings, and no entries give an empty vocabulary.
            if (id < 0 || id > 10'000'000) throw ModelError("The tokenizer file " + path.string() + " has a bad token id.");
            largest = std::max(largest, id);
        }
        std::vector<std::string> tokens(static_cast<std::size_t>(largest + 1));
        for (auto& [id, text] : entries) tokens[static_cast<std::size_t>(id)] = std::move(text);
        return tokens;
    } catch (const nlohmann::json::exception&) {
        throw ModelError("The tokenizer file " + path.string() + " is not valid JSON.");
    }
}

}  // namespace

std::string byte_to_token_char(unsigned char byte) { return encode_utf8(byte_chars()[byte]); }

int token_char_to_byte(char32_t code_point) {
    // Inverse of byte_chars, built on first use.
    static const std::unordered_map<char32_t, int> reverse = [] {
        std::unordered_map<char32_t, int> map;
        for (int b = 0; b < 256; ++b) map[byte_chars()[b]] = b;
        return map;
    }();
    auto it = reverse.find(code_point);
    return it == reverse.end() ? -1 : it->second;
}

Tokenizer::Tokenizer(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {
    // emplace keeps the first id of a text that appears twice, such as repeated empty lines.
    for (std::size_t i = 0; i < tokens_.size(); ++i) ids_.emplace(tokens_[i], static_cast<int>(i));
}

Tokenizer Tokenizer::from_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Errors while checking count as absent, and vocabulary.json is preferred over vocabulary.txt,
    // then tokenizer.json.
    if (std::filesystem::exists(folder / "vocabulary.json", ec))
        return Tokenizer(tokens_from_json_list(folder / "vocabulary.json"));
    if (std::filesystem::exists(folder / "vocabulary.txt", ec))
        return Tokenizer(tokens_from_lines(folder / "vocabulary.txt"));
    if (std::filesystem::exists(folder / "tokenizer.json", ec))
        return Tokenizer(tokens_from_tokenizer_json(folder / "tokenizer.json"));
    throw ModelError("The model folder " + folder.string() +
                     " has no vocabulary (vocabulary.json, vocabulary.txt or tokenizer.json).");
}

std::optional<int> Tokenizer::id_of(std::string_view token) const {
    auto it = ids_.find(std::string(token));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

std::string Tokenizer::token_bytes(int id) const {
    const std::string& text = token(id);
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        auto cp = next_utf8_code_point(text, pos);
        // Where no code point can be read, one byte is skipped; a code point outside the byte
        // alphabet is copied as its own UTF-8 bytes.
        if (!cp) {
            ++pos;
            continue;
        }
        const int byte = token_char_to_byte(*cp);
        if (byte >= 0)
            out += static_cast<char>(byte);
        else
            out.append(text, start, pos - start);
    }
    return out;
}

std::string Tokenizer::decode(const std::vector<int>& ids, int text_limit) const {
    std::string bytes;
    for (int id : ids) {
        // Negative, special and out-of-range ids are skipped instead of throwing as token() would.
        if (id < 0 || id >= text_limit || static_cast<std::size_t>(id) >= tokens_.size()) continue;
        bytes += token_bytes(id);
    }
    // Bytes are joined first, so a character split across tokens is rebuilt before repair.
    return sanitize_utf8(bytes);
}

}  // namespace corvanta::whisper
