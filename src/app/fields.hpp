// Filling the named fields of an interface text ("{name}", "{percent:.0f}")
// after it has been translated. Never fails: a field without a value, a format
// that does not fit the value and stray braces are left as they stand, and
// filled values are never read again as fields. Pure; any thread.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanta {

struct Field {
    std::string name;
    std::variant<std::string, long long, double> value;

    Field(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
    Field(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
    Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    Field(std::string n, double v) : name(std::move(n)), value(v) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Field(std::string n, I v)
        : name(std::move(n)), value(static_cast<long long>(v)) {}
};

// Supported formats: none, or [0][width][.precision][d|f|s] ("{percent:.0f}",
// "{number:04d}"). Numbers without a format read as Python writes them ("2.0").
std::string fill_fields(std::string_view text, const std::vector<Field>& fields);
inline std::string fill_fields(std::string_view text, std::initializer_list<Field> fields) {
    return fill_fields(text, std::vector<Field>(fields));
}

}  // namespace corvanta
