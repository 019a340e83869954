#include "video_profiles.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lang/option_vocabulary.hpp"
#include "processors/image/image_processor.hpp"
#include "processors/video/video_clips.hpp"

namespace corvanta {
namespace {

TEST(BitrateProfiles, ProfileResolutionAndRatioToKbps) {
    struct Case {
        const char* profile;
        const char* resolution;
        const char* ratio;
        int kbps;
    };
    const Case cases[] = {
        {"Low", "854_480", "9:16", 850},  // 17.28 steps of 50 -> 17
        {"Medium", "1280_720", "4:5", 2400},
        {"Low", "1920_1080", "4:5", 2600},           // 52.5 -> the even 52, not 53
        {"medium", "1920_1080", "1:1", 4100},        // small letters
        {" HIGH ", " 3840_2160 ", " 21:9 ", 24200},  // trimmed, any case
        {"High", "640_360", "Original", 9000},       // unlisted resolution: the "original" row
        {"Low", "1280_720", "7:3", 2200},            // unlisted ratio: multiplier 1.0
        {"Low", "1280_720", "16:9 ", 2200},
        {"Low", "854_480", "2:3", 950},           // 18.72 -> 19
        {"", "", "", 5000},                       // empty: Medium, original, Original
        {"Ultra", "original", "Original", 5000},  // unknown profile: Medium
        {"High", "1920_1080", "3:2", 8100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_video_bitrate_kbps(c.profile, c.resolution, c.ratio), c.kbps)
            << c.profile << " / " << c.resolution << " / " << c.ratio;
    }
    EXPECT_EQ(resolve_video_bitrate_kbps("High", "original"), 9000);  // ratio defaults to "Original"
}

TEST(BitrateProfiles, KbpsToNearestProfile) {
    struct Case {
        Json value;
        const char* resolution;
        const char* ratio;
        const char* profile;
    };
    const Case cases[] = {
        {4250, "original", "Original", "Low"},     // halfway between 3500 and 5000: the earlier
        {7000, "original", "Original", "Medium"},  // halfway between 5000 and 9000
        {7001, "original", "Original", "High"},
        {2200, "original", "Original", "Low"},    // the record default
        {4250.9, "original", "Original", "Low"},  // whole part only
        {"4250.9", "original", "Original", "Low"},
        {" 9000 ", "original", "Original", "High"},
        {"abc", "original", "Original", "Medium"},  // no number
        {"4,999", "original", "Original", "Medium"},  // a comma is no decimal point here
        {"+-2", "original", "Original", "Medium"},
        {"nan", "original", "Original", "Medium"},
        {" ", "original", "Original", "Medium"},
        {"", "original", "Original", "Low"},  // no value counts as 0
        {nullptr, "original", "Original", "Low"},
        {-100, "original", "Original", "Low"},
        {Json::array(), "original", "Original", "Medium"},
        {1800, "854_480", "Original", "Medium"},
        {2600, "1920_1080", "4:5", "Low"},
        {3750, "1920_1080", "4:5", "Medium"},
        {24200, "3840_2160", "21:9", "High"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitrate_profile_from_kbps(c.value, c.resolution, c.ratio), c.profile)
            << c.value.dump() << " / " << c.resolution << " / " << c.ratio;
    }
    EXPECT_EQ(bitrate_profile_from_kbps(5000), "Medium");  // defaults "original" / "Original"
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

template <class Rows, class Key>
std::set<std::string_view> keys_of(const Rows& rows, Key key) {
    std::set<std::string_view> keys;
    for (const auto& row : rows) keys.insert(key(row));
    return keys;
}

std::set<std::string_view> values_of(const OptionTable& table) {
    return keys_of(table.entries, [](const OptionLabel& entry) { return entry.value; });
}

// The form's choices of the video export, the crop ratio and the quality
// profile each have the engine's row that gives them a size, a ratio or a
// bitrate, and the engine keeps no row the form cannot choose (the bitrate
// multipliers also serve ratios typed into presets).
TEST(VideoChoices, EveryChoiceOfTheFormHasItsEngineRow) {
    const auto first = [](const auto& row) { return std::string_view(row.first); };
    EXPECT_EQ(values_of(VIDEO_RESOLUTION_LABELS),
              keys_of(VIDEO_RESOLUTION_PRESETS, [](const VideoResolutionPreset& p) { return p.key; }));
    EXPECT_EQ(values_of(VIDEO_RESOLUTION_LABELS),
              keys_of(VIDEO_BITRATE_PRESETS_BY_RESOLUTION,
                      [](const ResolutionBitrates& r) { return r.resolution_preset; }));
    EXPECT_EQ(values_of(VIDEO_ASPECT_RATIO_LABELS),
              keys_of(VIDEO_ASPECT_RATIOS, [](const VideoAspectRatio& r) { return r.key; }));
    const std::set<std::string_view> multiplied = keys_of(ASPECT_RATIO_BITRATE_MULTIPLIERS, first);
    for (std::string_view ratio : values_of(VIDEO_ASPECT_RATIO_LABELS))
        EXPECT_TRUE(multiplied.contains(ratio)) << ratio;
    std::set<std::string_view> crops = keys_of(CROP_RATIOS, first);
    crops.insert("Original");  // crops nothing
    EXPECT_EQ(values_of(CROP_RATIO_LABELS), crops);
    EXPECT_EQ(values_of(VIDEO_QUALITY_LABELS), keys_of(VIDEO_BITRATE_PRESETS, first));
}

}  // namespace
}  // namespace corvanta
