#include "services/preset_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "models.hpp"
#include "support/temp_dir.hpp"
#include "app_folders.hpp"
#include "data_files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedAppDir;
using testing::TempDir;

const std::vector<std::string> BUILTIN_NAMES = {
    "Instagram/Facebook Portrait Images 4:5",
    "Instagram/Facebook/LinkedIn Square Images 1:1",
    "Instagram/Facebook/LinkedIn Portrait Videos 4:5",
    "Instagram/Facebook/LinkedIn Square Videos 1:1",
    "TikTok/Instagram/Facebook/YouTube Vertical Videos 9:16",
    "YouTube/Facebook/LinkedIn Landscape Videos 16:9",
    "Ecommerce Product Images 1:1",
    "Ecommerce Listing Images 3:2",
    "Ecommerce Transparent PNG",
    "Media-Optimizer",
    "BG-Removal",
    "Subtitle-Generator",
    "Audio-To-Video",
};

// The record field names without the machine-wide ones, in field order.
std::vector<std::string> preset_field_names() {
    std::vector<std::string> names;
    for (const auto& name : BatchSettings::field_names()) {
        if (!is_global_key(name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

fs::path collection_file(const ScopedAppDir& app) { return app.path() / "corvanta_presets.json"; }

// Writes a collection holding presets A, B and C (A with a stray key and a
// machine-wide key, as an older or hand-edited file might have).
void write_abc(const ScopedAppDir& app) {
    Json data = Json::parse(R"({
        "presets": {
            "A": {"mode": "image", "quality": 70, "no_such_field": 1, "ffmpeg_mode": "custom"},
            "B": {"mode": "video"},
            "C": {"mode": "all", "threads": 2}
        },
        "kept": {"note": "written by another version"}
    })");
    save_json(collection_file(app), data);
}

std::vector<fs::path> set_aside_files(const ScopedAppDir& app) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(app.path())) {
        if (entry.path().filename().string().find(".unreadable") != std::string::npos)
            found.push_back(entry.path());
    }
    return found;
}

TEST(PresetManager, FirstStartWritesTheBuiltInPresetsInOrderWithoutMachineWideKeys) {
    ScopedAppDir app;
    PresetManager store;
    EXPECT_EQ(store.path(), collection_file(app));
    EXPECT_EQ(store.list_names(), BUILTIN_NAMES);

    const Json file = load_json(collection_file(app));
    ASSERT_EQ(keys_of(file), std::vector<std::string>{"presets"});
    ASSERT_EQ(keys_of(file["presets"]), BUILTIN_NAMES);
    for (const auto& name : BUILTIN_NAMES) {
        EXPECT_EQ(keys_of(file["presets"][name]), preset_field_names()) << name;
    }

    // A few presets in full: listed fields set, everything else at its default.
    BatchSettings portrait;
    portrait.mode = "image";
    portrait.resize_mode = "height";
    portrait.resize_value = 1350;
    portrait.crop_ratio = "4:5";
    portrait.quality = 86;
    EXPECT_EQ(store.get(BUILTIN_NAMES[0]), portrait);

    BatchSettings vertical;
    vertical.mode = "video";
    vertical.video_resolution_preset = "1920_1080";
    vertical.video_aspect_ratio = "9:16";
    vertical.target_format = "mp4";
    vertical.bitrate_kbps = 5000;
    EXPECT_EQ(store.get(BUILTIN_NAMES[4]), vertical);

    BatchSettings png;
    png.mode = "image";
    png.resize_value = 1600;
    png.target_format = "png";
    png.image_target_format = "png";
    png.compression_enabled = false;
    png.lossless = true;
    EXPECT_EQ(store.get("Ecommerce Transparent PNG"), png);

    BatchSettings audio_to_video;
    audio_to_video.mode = "video";
    audio_to_video.video_source_strategy = "replace";
    audio_to_video.subtitle_enabled = true;
    EXPECT_EQ(store.get("Audio-To-Video"), audio_to_video);
    EXPECT_EQ(store.get("Audio-To-Video")->video_replace_media_type, "image");

    // A second start reads the file and writes nothing.
    const std::string bytes = read_file(collection_file(app));
    PresetManager again;
    EXPECT_EQ(again.list_names(), BUILTIN_NAMES);
    EXPECT_EQ(read_file(collection_file(app)), bytes);
}

TEST(PresetManager, EveryBuiltInPresetIsTheDefaultsWithItsOwnSettings) {
    ScopedAppDir app;
    const fs::path nested = app.path() / "not" / "yet" / "there";
    set_app_root_override(nested);  // the application folder is created at first start
    PresetManager store;
    const Json file = load_json(nested / "corvanta_presets.json");
    set_app_root_override(app.path());

    const Json all_defaults = BatchSettings{}.to_dict();
    Json defaults = Json::object();
    for (const auto& [key, value] : all_defaults.items()) {
        if (!is_global_key(key)) defaults[key] = value;
    }
    // The defaults the presets rely on.
    EXPECT_EQ(defaults["resize_mode"], "width");
    EXPECT_EQ(defaults["resize_value"], 1080);
    EXPECT_EQ(defaults["quality"], 82);
    EXPECT_EQ(defaults["video_fps"], 30);
    EXPECT_EQ(defaults["video_target_format"], "mp4");
    EXPECT_EQ(defaults["video_replace_media_type"], "image");
    EXPECT_EQ(defaults["remove_background"], false);

    const char* video = R"("mode": "video", "video_resolution_preset": "1920_1080", "target_format": "mp4",
                           "bitrate_kbps": 5000, )";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {BUILTIN_NAMES[0],
         R"({"mode": "image", "resize_mode": "height", "resize_value": 1350, "crop_ratio": "4:5", "quality": 86})"},
        {BUILTIN_NAMES[1], R"({"mode": "image", "crop_ratio": "1:1", "quality": 86})"},
        {BUILTIN_NAMES[2], std::string("{") + video + R"("video_aspect_ratio": "4:5"})"},
        {BUILTIN_NAMES[3], std::string("{") + video + R"("video_aspect_ratio": "1:1"})"},
        {BUILTIN_NAMES[4], std::string("{") + video + R"("video_aspect_ratio": "9:16"})"},
        {BUILTIN_NAMES[5], std::string("{") + video + R"("video_aspect_ratio": "16:9"})"},
        {BUILTIN_NAMES[6], R"({"mode": "image", "resize_value": 1600, "crop_ratio": "1:1", "quality": 90})"},
        {BUILTIN_NAMES[7], R"({"mode": "image", "resize_value": 1600, "crop_ratio": "3:2", "quality": 90})"},
        {BUILTIN_NAMES[8], R"({"mode": "image", "resize_value": 1600, "target_format": "png",
                               "image_target_format": "png", "compression_enabled": false, "lossless": true})"},
        {BUILTIN_NAMES[9], R"({"mode": "all", "quality": 80, "bitrate_kbps": 3500})"},
        {BUILTIN_NAMES[10], R"({"mode": "image", "resize_enabled": false, "target_format": "png",
                                "image_target_format": "png", "compression_enabled": false,
                                "remove_background": true, "ai_background_remove": true})"},
        {BUILTIN_NAMES[11], R"({"mode": "video", "subtitle_enabled": true})"},
        {BUILTIN_NAMES[12], R"({"mode": "video", "video_source_strategy": "replace", "subtitle_enabled": true})"},
    };
    ASSERT_EQ(keys_of(file["presets"]), BUILTIN_NAMES);
    for (const auto& [name, overrides] : expected) {
        Json want = defaults;
        const Json own = Json::parse(overrides);
        for (const auto& [key, value] : own.items()) {
            ASSERT_TRUE(want.contains(key)) << key;
            want[key] = value;
        }
        EXPECT_EQ(file["presets"][name], want) << name;  // same values, same JSON types
    }
}

TEST(PresetManager, ASinglePresetFileIsNotReseeded) {
    ScopedAppDir app;
    save_json(collection_file(app), Json::parse(R"({"presets": {"Mine": {"mode": "video"}}})"));
    const std::string bytes = read_file(collection_file(app));
    PresetManager store;
    EXPECT_EQ(store.list_names(), std::vector<std::string>{"Mine"});
    EXPECT_EQ(read_file(collection_file(app)), bytes);
}

TEST(PresetManager, ReseedsAnEmptyOrUnusableCollectionAndKeepsWhatItCannotRead) {
    struct Case {
        const char* name;
        const char* bytes;
        Json other_keys;  // top-level keys besides "presets" expected afterwards
        bool set_aside;   // the old bytes are kept in a side file
    };
    const Case cases[] = {
        {"empty presets", R"({"theme": "dark", "presets": {}})", Json{{"theme", "dark"}}, false},
        {"no presets key", R"({"theme": "dark"})", Json{{"theme", "dark"}}, false},
        {"empty file", "", Json::object(), false},
        {"malformed JSON", R"({"presets": {"Mine": {"mode": "image"},})", Json::object(), true},
        {"not UTF-8", "{\"presets\": {\"Caf\xe9\": {}}}", Json::object(), true},
        {"top level not an object", R"([{"presets": {}}])", Json::object(), true},
        {"presets not an object", R"({"presets": ["Mine"], "theme": "dark"})", Json::object(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAppDir app;
        std::ofstream(collection_file(app), std::ios::binary) << c.bytes;
        PresetManager store;
        EXPECT_EQ(store.list_names(), BUILTIN_NAMES);

        Json file = load_json(collection_file(app));
        EXPECT_EQ(keys_of(file["presets"]), BUILTIN_NAMES);
        file.erase("presets");
        EXPECT_EQ(file, c.other_keys);

        const auto aside = set_aside_files(app);
        if (c.set_aside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(aside[0].filename(), "corvanta_presets.unreadable.json");
            EXPECT_EQ(read_file(aside[0]), c.bytes);
        } else {
            EXPECT_TRUE(aside.empty());
        }
    }

    // An earlier side file is never overwritten.
    ScopedAppDir app;
    std::ofstream(app.path() / "corvanta_presets.unreadable.json") << "first";
    std::ofstream(collection_file(app)) << "second {";
    PresetManager store;
    EXPECT_EQ(read_file(app.path() / "corvanta_presets.unreadable.json"), "first");
    EXPECT_EQ(read_file(app.path() / "corvanta_presets.unreadable_1.json"), "second {");
}

TEST(PresetManager, AUsableCollectionStaysAsItIsAndGetCleansThePreset) {
    ScopedAppDir app;
    write_abc(app);
    const std::string bytes = read_file(collection_file(app));
    PresetManager store;
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(read_file(collection_file(app)), bytes);

    // The stored "custom" FFmpeg mode is machine-wide and never given out.
    const auto a = store.get("A");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->ffmpeg_mode, "bundled");
    EXPECT_EQ(a->mode, "image");
    EXPECT_EQ(a->quality, 70);
    EXPECT_EQ(a->resize_value, 1080);
    EXPECT_EQ(a->to_dict().count("no_such_field"), 0u);

    // Writing back keeps the file's own top-level keys and the presets as held.
    store.save();
    EXPECT_EQ(load_json(collection_file(app)), Json::parse(bytes));
}

TEST(PresetManager, GetGivesNothingOnlyForMissingNonObjectOrEmptyPresets) {
    ScopedAppDir app;
    save_json(collection_file(app), Json::parse(R"({"presets": {
        "number": 5, "text": "image", "list": [], "empty": {},
        "only machine-wide": {"ffmpeg_mode": "custom", "subtitle_model": "tiny"},
        "only unknown": {"colour": "red"},
        "one field": {"ffmpeg_path": "/opt/ffmpeg", "threads": 1}
    }})"));
    PresetManager store;
    for (const char* name : {"absent", "number", "text", "list", "empty"}) {
        EXPECT_FALSE(store.get(name).has_value()) << name;
    }
    // A stored preset whose keys are all machine-wide or unknown still runs, on the defaults.
    for (const char* name : {"only machine-wide", "only unknown"}) {
        const auto defaults = store.get(name);
        ASSERT_TRUE(defaults.has_value()) << name;
        EXPECT_EQ(defaults->to_dict(), BatchSettings().to_dict()) << name;
    }
    const auto one = store.get("one field");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->threads, 1);
    EXPECT_EQ(one->ffmpeg_path, "");
}

TEST(PresetManager, SaveReplacesInPlaceOrAppendsAndStoresNoMachineWideKeys) {
    ScopedAppDir app;
    write_abc(app);
    PresetManager store;

    BatchSettings settings;
    settings.quality = 55;
    settings.ffmpeg_mode = "custom";
    settings.ffmpeg_path = "/opt/ffmpeg";
    settings.subtitle_model = "tiny";
    store.save_preset("B", settings);
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "C"}));
    store.save_preset("D", settings);
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "C", "D"}));

    const Json file = load_json(collection_file(app));
    EXPECT_EQ(keys_of(file), (std::vector<std::string>{"presets", "kept"}));
    EXPECT_EQ(keys_of(file["presets"]), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(keys_of(file["presets"]["B"]), preset_field_names());
    EXPECT_EQ(file["presets"]["B"]["quality"], 55);
    EXPECT_EQ(file["presets"]["D"], file["presets"]["B"]);

    PresetManager reloaded;
    EXPECT_EQ(reloaded.list_names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(reloaded.get("B")->quality, 55);
    EXPECT_EQ(reloaded.get("B")->ffmpeg_mode, "bundled");
}

TEST(PresetManager, MoveSwapsWithTheNeighbourOrRefusesAtTheEnds) {
    ScopedAppDir app;
    write_abc(app);
    PresetManager store;
    const std::string before = read_file(collection_file(app));

    struct Refused {
        const char* name;
        int direction;
    };
    for (const Refused& r : {Refused{"A", -1}, Refused{"C", +1}, Refused{"C", +3}, Refused{"missing", +1}}) {
        EXPECT_FALSE(store.move_preset(r.name, r.direction)) << r.name << " " << r.direction;
    }
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(read_file(collection_file(app)), before);

    EXPECT_TRUE(store.move_preset("A", +1));
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_TRUE(store.move_preset("C", -2));
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"C", "A", "B"}));

    const Json file = load_json(collection_file(app));
    EXPECT_EQ(keys_of(file["presets"]), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(file["presets"]["C"]["threads"], 2);  // the presets travel with their names
    EXPECT_EQ(file["kept"]["note"], "written by another version");
}

TEST(PresetManager, DeleteRemovesAndAnEmptiedCollectionIsReseededAtTheNextStart) {
    ScopedAppDir app;
    write_abc(app);
    {
        PresetManager store;
        store.delete_preset("missing");  // no error
        store.delete_preset("B");
        EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "C"}));
        EXPECT_EQ(keys_of(load_json(collection_file(app))["presets"]), (std::vector<std::string>{"A", "C"}));
        store.delete_preset("A");
        store.delete_preset("C");
        EXPECT_TRUE(store.list_names().empty());
        EXPECT_TRUE(load_json(collection_file(app))["presets"].empty());
    }
    PresetManager next_start;
    EXPECT_EQ(next_start.list_names(), BUILTIN_NAMES);
    EXPECT_EQ(load_json(collection_file(app))["kept"]["note"], "written by another version");
}

TEST(PresetManager, ExportWritesEveryPresetCleanedInOrder) {
    ScopedAppDir app;
    save_json(collection_file(app), Json::parse(R"({"presets": {
        "Zeta": {"quality": 60, "background_removal_model": "u2net", "junk": true},
        "Not a preset": 3,
        "Caf\u00e9": {"mode": "video", "bitrate_kbps": "4000"}
    }, "kept": 1})"));
    PresetManager store;
    TempDir out;
    store.export_presets(out / "presets.json");
    EXPECT_EQ(
        read_file(out / "presets.json"),
        "{\n  \"presets\": {\n    \"Zeta\": {\n      \"quality\": 60\n    },\n"
        "    \"Caf\\u00e9\": {\n      \"mode\": \"video\",\n      \"bitrate_kbps\": \"4000\"\n    }\n  }\n}");
}

TEST(PresetManager, ImportReplacesInPlaceAppendsInFileOrderAndSkipsNonObjects) {
    ScopedAppDir app;
    write_abc(app);
    PresetManager store;
    TempDir in;
    const auto exchange = in.write("exchange.json", R"({"presets": {
        "Y": {"mode": "video", "quality": 40},
        "B": {"quality": 10, "ffmpeg_path": "/tmp/other-ffmpeg", "junk": 1},
        "Broken": "not a preset",
        "X": {"threads": 3}
    }, "ignored": true})");
    EXPECT_EQ(store.import_presets(exchange), 3u);
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "C", "Y", "X"}));

    const Json file = load_json(collection_file(app));
    EXPECT_EQ(keys_of(file), (std::vector<std::string>{"presets", "kept"}));
    EXPECT_EQ(file["presets"]["B"], Json::parse(R"({"quality": 10})"));
    EXPECT_EQ(file["presets"]["Y"], Json::parse(R"({"mode": "video", "quality": 40})"));
    EXPECT_EQ(store.get("B")->ffmpeg_path, "");
    EXPECT_EQ(store.get("B")->mode, "all");  // replaced whole, not merged

    // Files that hold no presets import nothing, and the collection is still written.
    for (const char* bytes : {"", "{\"presets\": ", "[]", "{\"presets\": []}", "{\"other\": {}}"}) {
        std::ofstream(collection_file(app), std::ios::binary | std::ios::trunc) << "{}";
        const auto path = in.write("bad.json", bytes);
        EXPECT_EQ(store.import_presets(path), 0u) << bytes;
        EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "C", "Y", "X"})) << bytes;
        EXPECT_EQ(keys_of(load_json(collection_file(app))["presets"]), store.list_names()) << bytes;
        EXPECT_EQ(load_json(collection_file(app))["kept"]["note"], "written by another version") << bytes;
    }
    EXPECT_EQ(store.import_presets(in / "missing.json"), 0u);
}

TEST(PresetManager, FailedWriteReachesTheCallerAndTheChangeStaysInMemory) {
    ScopedAppDir app;
    write_abc(app);
    PresetManager store;
    fs::remove_all(app.path());  // nowhere to write any more
    EXPECT_ANY_THROW(store.save_preset("D", BatchSettings{}));
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_ANY_THROW(store.move_preset("D", -1));
    EXPECT_EQ(store.list_names(), (std::vector<std::string>{"A", "B", "D", "C"}));
    EXPECT_TRUE(store.get("D").has_value());
}

TEST(PresetManager, ReadersOnAnotherThreadNeverSeeHalfAChange) {
    ScopedAppDir app;
    write_abc(app);
    PresetManager store;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto names = store.list_names();
            if (names.size() != 3) ++bad;
            // The writer keeps quality and resize_value of "B" equal in every change.
            if (const auto b = store.get("B"); b && b->quality != b->resize_value && b->mode != "video")
                ++bad;
        }
    });
    for (int i = 0; i < 60; ++i) {
        BatchSettings s;
        s.quality = 20 + i;
        s.resize_value = 20 + i;
        store.save_preset("B", s);
        store.move_preset("B", i % 2 == 0 ? -1 : +1);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(store.get("B")->quality, 79);
}

}  // namespace
}  // namespace corvanta
