// Numbers and times as text, locale-independent, and the forgiving readers of
// numbers from stored values and fields. Pure and safe from any thread; the
// readers never throw (they give the fallback).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models.hpp"

namespace corvanta {

std::string format_bytes(long long count);
std::string timestamp_string();
// Local time with a strftime format.
std::string local_time_string(const char* format);
// Python-style shortest round-trip decimal, always with a decimal point ("3.0").
std::string format_number(double value);
// Fixed number of decimals, locale-independent, round-half-even on the exact value.
std::string format_fixed(double value, int decimals);
// The nearest whole number; an exact half goes to the even neighbour.
double round_half_even(double value);

long long safe_int(const Json& value, long long fallback);
long long safe_int(std::string_view text, long long fallback);
double safe_float(const Json& value, double fallback);
double safe_float(std::string_view text, double fallback);
// A finite decimal number (surrounding blanks and one leading sign allowed, the
// point as decimal separator); none for anything else.
std::optional<double> parse_number(std::string_view text);

}  // namespace corvanta
