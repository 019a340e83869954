#include "app/fields.hpp"

#include <cctype>
#include <cmath>
#include <optional>

#include "number_text.hpp"

namespace corvanta {

namespace {

struct Format {
    bool zero = false;
    std::size_t width = 0;
    int precision = -1;
    char type = 0;
};

bool identifier(std::string_view name) {
    if (name.empty()) return false;
    const auto first = static_cast<unsigned char>(name.front());
    if (!(std::isalpha(first) || first == '_')) return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '_')) return false;
    }
    return true;
}

std::optional<Format> parse_format(std::string_view format_text) {
    Format format;
    std::size_t i = 0;
    if (i < format_text.size() && format_text[i] == '0') {
        format.zero = true;
        ++i;
    }
    std::size_t digits = 0;
    while (i < format_text.size() && std::isdigit(static_cast<unsigned char>(format_text[i])) && digits < 4) {
        format.width = format.width * 10 + static_cast<std::size_t>(format_text[i] - '0');
        ++i;
        ++digits;
    }
    if (i < format_text.size() && format_text[i] == '.') {
        ++i;
        int precision = 0;
        std::size_t count = 0;
        while (i < format_text.size() && std::isdigit(static_cast<unsigned char>(format_text[i])) &&
               count < 2) {
            precision = precision * 10 + (format_text[i] - '0');
            ++i;
            ++count;
        }
        if (count == 0) return std::nullopt;
        format.precision = precision;
    }
    if (i < format_text.size()) {
        format.type = format_text[i];
        ++i;
        if (format.type != 'd' && format.type != 'f' && format.type != 's') return std::nullopt;
    }
    if (i != format_text.size()) return std::nullopt;
    return format;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string pad_number(std::string digits, const Format& format) {
    const std::size_t length = code_points(digits);
    if (length >= format.width) return digits;
    const std::size_t missing = format.width - length;
    if (format.zero) {
        const std::size_t sign = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
        digits.insert(sign, missing, '0');
        return digits;
    }
    return std::string(missing, ' ') + digits;
}

// The text of one value in a format, or nothing when they do not fit together.
std::optional<std::string> render(const std::variant<std::string, long long, double>& value,
                                  const Format& format) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (format.type != 0 && format.type != 's') return std::nullopt;
        if (format.zero) return std::nullopt;
        std::string out = *text;
        if (format.precision >= 0) {
            // Cut to precision code points.
            std::size_t count = 0, i = 0;
            for (; i < out.size(); ++i) {
                if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
                    if (count == static_cast<std::size_t>(format.precision)) break;
                    ++count;
                }
            }
            out.resize(i);
        }
        const std::size_t length = code_points(out);
        if (length < format.width) out.append(format.width - length, ' ');
        return out;
    }
    if (format.type == 's') return std::nullopt;
    if (const auto* whole = std::get_if<long long>(&value)) {
        if (format.type == 'f')
            return pad_number(
                format_fixed(static_cast<double>(*whole), format.precision < 0 ? 6 : format.precision),
                format);
        if (format.precision >= 0) return std::nullopt;
        return pad_number(std::to_string(*whole), format);
    }
    const double number = std::get<double>(value);
    if (format.type == 'd') return std::nullopt;
    if (format.type == 'f')
        return pad_number(format_fixed(number, format.precision < 0 ? 6 : format.precision), format);
    if (format.precision >= 0) return std::nullopt;
    return pad_number(format_number(number), format);
}

}  // namespace

std::string fill_fields(std::string_view text, const std::vector<Field>& fields) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t close = text.find('}', i + 1);
        const std::size_t next_open = text.find('{', i + 1);
        if (close == std::string_view::npos || (next_open != std::string_view::npos && next_open < close)) {
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view inner = text.substr(i + 1, close - i - 1);
        const std::size_t colon = inner.find(':');
        const std::string_view name = inner.substr(0, colon);
        const std::string_view format_text =
            colon == std::string_view::npos ? std::string_view() : inner.substr(colon + 1);
        std::optional<std::string> filled;
        if (identifier(name)) {
            for (const Field& field : fields) {
                if (field.name != name) continue;
                if (auto format = parse_format(format_text)) filled = render(field.value, *format);
                break;
            }
        }
        if (filled) {
            out += *filled;
        } else {
            out.append(text.substr(i, close - i + 1));
        }
        i = close + 1;
    }
    return out;
}

}  // namespace corvanta
