// Video bitrate profiles: a quality profile ("Low", "Medium", "High"), a
// resolution preset and an aspect ratio to a bitrate in kbit/s, and back.
// Pure functions over constant tables; callable from any thread; never throw.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "models.hpp"

namespace corvanta {

// Bitrates of the three profiles at the original size (also used by the
// built-in video presets).
inline constexpr std::array<std::pair<std::string_view, int>, 3> VIDEO_BITRATE_PRESETS = {{
    {"Low", 3500},
    {"Medium", 5000},
    {"High", 9000},
}};

struct ResolutionBitrates {
    std::string_view resolution_preset;
    int low;
    int medium;
    int high;
};

inline constexpr std::array<ResolutionBitrates, 5> VIDEO_BITRATE_PRESETS_BY_RESOLUTION = {{
    {"original", 3500, 5000, 9000},
    {"854_480", 1200, 1800, 2800},
    {"1280_720", 2200, 3200, 5000},
    {"1920_1080", 3500, 5000, 9000},
    {"3840_2160", 9000, 14000, 22000},
}};

// More ratios than the form offers; every one of them is valid input.
inline constexpr std::array<std::pair<std::string_view, double>, 10> ASPECT_RATIO_BITRATE_MULTIPLIERS = {{
    {"Original", 1.0},
    {"16:9", 1.0},
    {"9:16", 0.72},
    {"1:1", 0.82},
    {"4:5", 0.75},
    {"5:4", 0.9},
    {"4:3", 0.9},
    {"3:2", 0.9},
    {"2:3", 0.78},
    {"21:9", 1.1},
}};

// The bitrate of a profile in whole kbit/s: the table entry of the resolution
// times the ratio's multiplier, rounded to a multiple of 50 (ties to even), at
// least 500. An unknown profile counts as "Medium", an unknown resolution as
// "original", an unknown ratio as multiplier 1.0; inputs are trimmed.
int resolve_video_bitrate_kbps(std::string_view profile, std::string_view resolution_preset,
                               std::string_view aspect_ratio = "Original");

// The profile whose bitrate lies nearest to the whole part of `bitrate` (a
// number or a numeric text; null or an empty text count as 0), the earlier of
// "Low", "Medium", "High" on a tie. A value that is no number gives "Medium".
std::string bitrate_profile_from_kbps(const Json& bitrate, std::string_view resolution_preset = "original",
                                      std::string_view aspect_ratio = "Original");

}  // namespace corvanta
