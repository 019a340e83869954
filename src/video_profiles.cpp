/*
 * Turns a quality profile name, a resolution preset and an aspect ratio into a video bitrate in
 * kbps, and maps a stored bitrate back to the profile whose bitrate lies nearest. The bitrate
 * comes from the profile's column of the resolution table, scaled by the aspect-ratio multiplier.
 * bitrate_profile_from_kbps reverses this by computing every profile's bitrate with
 * resolve_video_bitrate_kbps and keeping the closest. Unknown inputs fall back to "Medium", the
 * table's first row or a multiplier of 1.0.
 */
#include "video_profiles.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "number_text.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

// The order decides ties in bitrate_profile_from_kbps, where the earlier profile wins.
constexpr std::array<std::string_view, 3> PROFILE_ORDER = {"Low", "Medium", "High"};

// First letter of every word upper case, the rest lower case; a word is a run
// of letters.
std::string _title_case(std::string_view text) {
    // Works byte by byte, so any non-ASCII byte ends a word: "hIGH" becomes "High" and "x-low"
    // becomes "X-Low".
    std::string out(text);
    bool previous_is_letter = false;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool is_letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (is_letter) {
            c = previous_is_letter ? static_cast<char>(std::tolower(u)) : static_cast<char>(std::toupper(u));
        }
        previous_is_letter = is_letter;
    }
    return out;
}

std::string _normalize_profile(std::string_view profile) {
    // An empty name means "Medium", and a name that is not a profile after trimming and
    // title-casing, such as "Ultra", also becomes "Medium".
    std::string text = trim(profile.empty() ? std::string_view("Medium") : profile);
    text = _title_case(text);
    if (std::find(PROFILE_ORDER.begin(), PROFILE_ORDER.end(), text) == PROFILE_ORDER.end()) return "Medium";
    return text;
}

const ResolutionBitrates& _resolution_row(std::string_view resolution_preset) {
    const std::string key =
        trim(resolution_preset.empty() ? std::string_view("original") : resolution_preset);
    for (const auto& row : VIDEO_BITRATE_PRESETS_BY_RESOLUTION) {
        if (row.resolution_preset == key) return row;
    }
    // An unlisted preset is matched exactly after trimming, with case counting, and falls back to
    // the table's first row.
    return VIDEO_BITRATE_PRESETS_BY_RESOLUTION.front();  // "original"
}

double _ratio_multiplier(std::string_view aspect_ratio) {
    const std::string key = trim(aspect_ratio.empty() ? std::string_view("Original") : aspect_ratio);
    for (const auto& [ratio, multiplier] : ASPECT_RATIO_BITRATE_MULTIPLIERS) {
        if (ratio == key) return multiplier;
    }
    // An unlisted ratio leaves the base bitrate unscaled.
    return 1.0;
}

int _base_bitrate(const ResolutionBitrates& row, std::string_view profile) {
    if (profile == "Low") return row.low;
    if (profile == "High") return row.high;
    return row.medium;
}

}  // namespace

int resolve_video_bitrate_kbps(std::string_view profile, std::string_view resolution_preset,
                               std::string_view aspect_ratio) {
    const std::string name = _normalize_profile(profile);
    const int base = _base_bitrate(_resolution_row(resolution_preset), name);
    const double multiplier = _ratio_multiplier(aspect_ratio);
    // Rounds to a multiple of 50. For example, 2500 × 1.33 = 3325 gives 66.5 steps, which rounds
    // to 66, so the result is 3300. Anything below 500 is raised to 500.
    const double steps = round_half_even(static_cast<double>(base) * multiplier / 50.0);
    return std::max(500, static_cast<int>(steps) * 50);
}

std::string bitrate_profile_from_kbps(const Json& bitrate, std::string_view resolution_preset,
                                      std::string_view aspect_ratio) {
    double value = 0.0;
    // Null, false and the empty string count as 0, and true counts as 1. An array, an object or an
    // unparsable number gives "Medium".
    if (bitrate.is_null()) {
        value = 0.0;
    } else if (bitrate.is_boolean()) {
        value = bitrate.get<bool>() ? 1.0 : 0.0;
    } else if (bitrate.is_string() && bitrate.get_ref<const std::string&>().empty()) {
        value = 0.0;
    } else if (bitrate.is_number()) {
        value = safe_float(bitrate, std::numeric_limits<double>::quiet_NaN());
        if (std::isnan(value)) return "Medium";
    } else if (bitrate.is_string()) {
        // A plain number only: the comma-as-point reading belongs to safe_float.
        const auto parsed = parse_number(bitrate.get_ref<const std::string&>());
        if (!parsed) return "Medium";
        value = *parsed;
    } else {
        return "Medium";
    }
    // Fractions are dropped toward zero, so 1999.9 compares as 1999.
    value = std::trunc(value);

    std::string best = "Medium";
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::string_view profile : PROFILE_ORDER) {
        const int kbps = resolve_video_bitrate_kbps(profile, resolution_preset, aspect_ratio);
        const double distance = std::fabs(value - static_cast<double>(kbps));
        // The strict comparison keeps the earlier profile when two distances are equal.
        if (distance < best_distance) {
            best_distance = distance;
            best = std::string(profile);
        }
    }
    return best;
}

}  // namespace corvanta
