#include "number_text.hpp"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <system_error>

#include "text.hpp"

namespace corvanta {

std::string format_fixed(double value, int decimals) {
    char buffer[128];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return std::to_string(value);
    return std::string(buffer, result.ptr);
}

double round_half_even(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5) return lower + 1.0;
    if (fraction < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

std::string format_number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Python writes 1e+16 style from 1e16 on and 1e-05 below 1e-4; fixed otherwise.
    const double magnitude = std::fabs(value);
    if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        text.assign(buffer, result.ptr);
        // to_chars writes e+16 / e-05 already; Python keeps at least two exponent digits.
        return text;
    }
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    text.assign(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string format_bytes(long long count) {
    if (count <= 0) return "0 B";
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int index = 0;
    double value = static_cast<double>(count);
    // Whole part of log base 1024, computed exactly on integers.
    long long threshold = 1024;
    while (index < 4 && count >= threshold) {
        ++index;
        if (threshold > (1LL << 52)) break;
        threshold *= 1024;
    }
    value = static_cast<double>(count) / std::pow(1024.0, index);
    return format_fixed(value, 1) + " " + units[index];
}

std::string local_time_string(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string timestamp_string() { return local_time_string("%Y%m%d_%H%M%S"); }

long long safe_int(std::string_view text, long long fallback) {
    const std::string trimmed = trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fallback;
    unsigned long long magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return fallback;
    if (negative) {
        if (magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1ULL) return fallback;
        return magnitude == static_cast<unsigned long long>(LLONG_MAX) + 1ULL ? LLONG_MIN
                                                                             : -static_cast<long long>(magnitude);
    }
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX)) return fallback;
    return static_cast<long long>(magnitude);
}

long long safe_int(const Json& value, long long fallback) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<unsigned long long>();
        return v > static_cast<unsigned long long>(LLONG_MAX) ? fallback : static_cast<long long>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return fallback;
        return static_cast<long long>(std::trunc(v));
    }
    if (value.is_string()) return safe_int(std::string_view(value.get_ref<const std::string&>()), fallback);
    return fallback;
}

double safe_float(std::string_view text, double fallback) {
    std::string cleaned = trim(text);
    for (char& c : cleaned) {
        if (c == ',') c = '.';
    }
    return parse_number(cleaned).value_or(fallback);
}

std::optional<double> parse_number(std::string_view text) {
    std::string_view view = text;
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back()))) view.remove_suffix(1);
    // One sign at most: the parser below takes a minus itself, so a plus is
    // removed only when no second sign follows.
    if (!view.empty() && view.front() == '+') {
        view.remove_prefix(1);
        if (!view.empty() && (view.front() == '-' || view.front() == '+')) return std::nullopt;
    }
    if (view.empty()) return std::nullopt;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc() || ptr != view.data() + view.size()) return std::nullopt;
    // Non-finite values ("inf", "nan") would reach FFmpeg command lines and
    // geometry; they count as unreadable.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

double safe_float(const Json& value, double fallback) {
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? v : fallback;
    }
    if (value.is_string()) return safe_float(std::string_view(value.get_ref<const std::string&>()), fallback);
    // A flag or no value has no numeric text.
    return fallback;
}

}  // namespace corvanta
