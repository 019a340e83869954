/*
 * Checks that BatchSettings survives a round trip through its JSON dictionary form. to_dict writes
 * the fields in field_names() order with their defaults, and from_dict drops unknown keys and
 * fills in missing ones with defaults. A value of an unexpected JSON type is converted for readers
 * but written back unchanged until its field is assigned. The last test checks that a
 * FileJobResult built from a source path alone leaves every other field empty, false or zero.
 */
#include <gtest/gtest.h>

#include "models.hpp"

namespace corvanta {
namespace {

TEST(BatchSettings, DictKeepsFieldOrderAndDefaults) {
    const Json dict = BatchSettings().to_dict();
    // A JSON object holds one entry per key, so this size equals the name count only if no name
    // repeats.
    ASSERT_EQ(dict.size(), BatchSettings::field_names().size());  // no name twice
    EXPECT_EQ(dict.begin().key(), "mode");
    EXPECT_EQ((--dict.end()).key(), "gpu_acceleration");
    std::vector<std::string> keys;
    for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, BatchSettings::field_names());
    EXPECT_EQ(dict["resize_value"], 1080);
    EXPECT_EQ(dict["video_prepend_length"], 3.0);
    // EXPECT_EQ would also pass for the integer 3, so the type check makes sure the default is
    // written as a floating-point number.
    EXPECT_TRUE(dict["video_prepend_length"].is_number_float());
    EXPECT_EQ(dict["watermark_text"], "Corvanta");
    EXPECT_EQ(dict["rename_pattern"], "asset_{number:04d}");
    EXPECT_EQ(dict["subtitle_stroke_mode"], "color");
}

TEST(BatchSettings, FromDictDropsUnknownKeysAndDefaultsMissingOnes) {
    // An empty object gives a value equal to a default-constructed one.
    EXPECT_EQ(BatchSettings::from_dict(Json::object()), BatchSettings());
    const Json input = {{"quality", 55}, {"from_a_newer_version", "x"}, {"target_format", "png"}};
    const BatchSettings s = BatchSettings::from_dict(input);
    EXPECT_EQ(s.quality, 55);
    EXPECT_EQ(s.target_format, "png");
    EXPECT_EQ(s.threads, 4);  // missing: default
    const Json out = s.to_dict();
    EXPECT_FALSE(out.contains("from_a_newer_version"));
    EXPECT_EQ(BatchSettings::from_dict(out), s);
}

TEST(BatchSettings, ValuesOfAnotherTypeSurviveUnchanged) {
    // Each value has a type other than its field's: text for a number, a decimal comma, an integer
    // for a bool, an integer for a double, a double for an int and null for text.
    const Json input = {{"resize_value", "1080"},     {"trim_start", "2,5"},  {"resize_enabled", 0},
                        {"video_append_length", 4},   {"threads", 2.7},       {"mode", nullptr}};
    const BatchSettings s = BatchSettings::from_dict(input);
    // Readers see converted values ...
    EXPECT_EQ(s.resize_value, 1080);
    EXPECT_DOUBLE_EQ(s.trim_start, 2.5);
    EXPECT_FALSE(s.resize_enabled);
    EXPECT_DOUBLE_EQ(s.video_append_length, 4.0);
    // 2.7 is read as 2: the fraction is cut off, not rounded.
    EXPECT_EQ(s.threads, 2);
    // ... and the dictionary form gives back exactly what was read.
    const Json out = s.to_dict();
    for (const auto& [key, value] : input.items()) {
        EXPECT_EQ(out[key], value) << key;
        // JSON equality treats 4 and 4.0 as equal, so the type is compared separately to show the
        // raw value came back untouched.
        EXPECT_EQ(out[key].type(), value.type()) << key;
    }
    // A copy through the dictionary is equal; a later change wins over the raw value.
    BatchSettings copy = BatchSettings::from_dict(out);
    EXPECT_EQ(copy, s);
    copy.resize_value = 640;
    // Once the field is assigned, the new value is written instead of the raw "1080" read from
    // input.
    EXPECT_EQ(copy.to_dict()["resize_value"], 640);
    EXPECT_NE(copy, s);
}

TEST(FileJobResult, DefaultsWithOnlyTheSource) {
    const FileJobResult r("a.jpg");
    EXPECT_EQ(r.source_path, "a.jpg");
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.empty());
    EXPECT_TRUE(r.output_path.empty());
    EXPECT_EQ(r.before_size, 0);
    EXPECT_EQ(r.after_size, 0);
    EXPECT_EQ(r.duration_seconds, 0.0);
    EXPECT_TRUE(r.warnings.empty());
}

}  // namespace
}  // namespace corvanta
