#include "processors/video/speech_models.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "support/local_http_server.hpp"
#include "support/speech_fakes.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_whisper.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppDir;
using testing::ScopedEnv;
using testing::ScopedFakeRecognizer;
using testing::TempDir;

using testing::error_of;

// A revision folder under the model's snapshots/ with the given files.
fs::path make_revision(std::string_view model, const std::string& revision, std::initializer_list<const char*> files,
                       fs::file_time_type time) {
    const fs::path folder = subtitle_catalog_repo_dir(model) / "snapshots" / revision;
    fs::create_directories(folder);
    for (const char* name : files) std::ofstream(folder / name) << name;
    fs::last_write_time(folder, time);
    return folder;
}

BatchSettings catalog(const std::string& model) {
    BatchSettings settings;
    settings.subtitle_model_source = "catalog";
    settings.subtitle_model = model;
    return settings;
}

BatchSettings manual(const std::string& path) {
    BatchSettings settings;
    settings.subtitle_model_source = "manual";
    settings.subtitle_model_path = path;
    return settings;
}

TEST(SpeechModels, CatalogueNamesResolveNormalised) {
    ScopedAppDir app;
    const struct {
        const char* given;
        const char* key;
    } cases[] = {
        {"  Medium ", "medium"}, {"", "small"}, {"huge", "small"}, {"custom", "custom"},
        {"LARGE-V3-turbo", "large-v3-turbo"}, {"tiny", "tiny"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_subtitle_model(catalog(c.given)), c.key) << c.given;

    EXPECT_EQ(normalize_subtitle_model_name(" Base "), "base");
    EXPECT_EQ(subtitle_catalog_repo_id(" Medium "), "Systran/faster-whisper-medium");
    EXPECT_EQ(subtitle_catalog_repo_dir("Medium"),
              app.path() / "subtitle_generator" / "models--Systran--faster-whisper-medium");
    EXPECT_TRUE(fs::is_directory(subtitle_model_download_root()));
    EXPECT_EQ(SUBTITLE_MODELS.back().description, "Use a manually selected local CTranslate2 model directory.");

    // "custom" has no snapshot and is not downloadable.
    make_revision("custom", "r1", {"config.json", "model.bin"}, fs::file_time_type::clock::now());
    EXPECT_FALSE(subtitle_catalog_model_exists("custom"));
    EXPECT_EQ(error_of([] { download_subtitle_model("custom"); }), "Unsupported subtitle model: custom");
    EXPECT_EQ(error_of([] { download_subtitle_model(" Huge "); }), "Unsupported subtitle model:  Huge ");
}

TEST(SpeechModels, ManualFolderExpandsHomeAndMustExist) {
    ScopedAppDir app;
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    fs::create_directories(home / "models" / "mine");

    EXPECT_EQ(resolve_subtitle_model(manual(" ~/models/mine ")), (home / "models" / "mine").string());
    EXPECT_EQ(error_of([] { resolve_subtitle_model(manual("   ")); }),
              "No manual CTranslate2 model path is configured.");
    const std::string missing = (home / "models" / "gone").string();
    EXPECT_EQ(error_of([] { resolve_subtitle_model(manual("~/models/gone")); }),
              "Manual CTranslate2 model path not found: " + missing);
    ScopedFakeRecognizer fake;
    EXPECT_EQ(error_of([] { load_whisper_model(manual("~/models/gone")); }),
              "Manual CTranslate2 model path not found: " + missing);
    EXPECT_TRUE(fake->loads().empty());

    load_whisper_model(manual("~/models/mine"));
    ASSERT_EQ(fake->loads().size(), 1u);
    EXPECT_EQ(fake->loads()[0].model, (home / "models" / "mine").string());
    EXPECT_TRUE(fake->loads()[0].download_root.empty());
    EXPECT_EQ(fake->loads()[0].device, "cpu");
    EXPECT_EQ(fake->loads()[0].compute_type, "int8");
}

TEST(SpeechModels, SnapshotChosenByCompletenessThenTime) {
    ScopedAppDir app;
    const auto now = fs::file_time_type::clock::now();
    using std::chrono::hours;

    EXPECT_FALSE(subtitle_catalog_snapshot_dir("small").has_value());  // no snapshots folder

    // Newer revision without weights loses to an older complete one.
    const fs::path old_complete = make_revision("small", "old", {"config.json", "model.bin"}, now - hours(5));
    make_revision("small", "new", {"config.json", "tokenizer.json"}, now);
    EXPECT_EQ(subtitle_catalog_snapshot_dir("small"), old_complete);

    // safetensors weights count; the newest complete revision wins.
    const fs::path newest = make_revision("small", "st", {"config.json", "model.safetensors"}, now - hours(1));
    EXPECT_EQ(subtitle_catalog_snapshot_dir(" SMALL "), newest);
    EXPECT_TRUE(subtitle_catalog_model_exists("small"));

    // Weights without config.json are not enough.
    make_revision("base", "w", {"model.bin"}, now);
    EXPECT_FALSE(subtitle_catalog_model_exists("base"));
    EXPECT_FALSE(subtitle_catalog_model_exists("huge"));
}

TEST(SpeechModels, CleanupRemovesTheWholeRepositoryFolder) {
    ScopedAppDir app;
    make_revision("medium", "r1", {"config.json", "model.bin"}, fs::file_time_type::clock::now());
    make_revision("small", "r1", {"config.json", "model.bin"}, fs::file_time_type::clock::now());
    cleanup_subtitle_model_download(" Medium ");
    EXPECT_FALSE(fs::exists(subtitle_catalog_repo_dir("medium")));
    EXPECT_TRUE(subtitle_catalog_model_exists("small"));
    cleanup_subtitle_model_download("custom");   // nothing to do, no error
    cleanup_subtitle_model_download("unknown");
}

TEST(SpeechModels, FailedDownloadRemovesOlderSnapshotAndEmptiesCache) {
    ScopedAppDir app;
    ScopedFakeRecognizer fake;
    testing::LocalHttpServer server;
    testing::FakeHubRepo repo{"Systran/faster-whisper-medium", "1111111111111111111111111111111111111111",
                              testing::whisper_repo_files("medium"), {"model.bin"}, {}, {}};
    testing::serve_fake_hub_repo(server, repo);
    testing::ScopedFakeVadDownload vad(server, "vad");
    ScopedEnv endpoint("HF_ENDPOINT", "http://127.0.0.1:" + std::to_string(server.port()));

    make_revision("medium", "earlier", {"config.json", "model.bin"}, fs::file_time_type::clock::now());
    ASSERT_TRUE(subtitle_catalog_model_exists("medium"));
    const auto small = load_whisper_model(catalog("small"));

    EXPECT_EQ(error_of([] { download_subtitle_model("medium"); }),
              "The requested URL returned error: 500");
    EXPECT_FALSE(fs::exists(subtitle_catalog_repo_dir("medium")));
    EXPECT_FALSE(subtitle_catalog_model_exists("medium"));
    // The cache was emptied: the next load loads again.
    EXPECT_NE(load_whisper_model(catalog("small")), nullptr);
    EXPECT_EQ(fake->loads().size(), 2u);
}

TEST(SpeechModels, DownloadKeepsTheCachedModelAndLoadsFromTheSnapshot) {
    ScopedAppDir app;
    ScopedFakeRecognizer fake;
    testing::LocalHttpServer server;
    const std::string sha = "2222222222222222222222222222222222222222";
    testing::serve_fake_hub_repo(
        server, {"Systran/faster-whisper-medium", sha, testing::whisper_repo_files("medium"), {}, {}, {}});
    testing::ScopedFakeVadDownload vad(server, "vad model bytes");
    ScopedEnv endpoint("HF_ENDPOINT", "http://127.0.0.1:" + std::to_string(server.port()));

    // Without a download the front end is asked to fetch the model by name.
    const auto small = load_whisper_model(catalog("small"));
    ASSERT_EQ(fake->loads().size(), 1u);
    EXPECT_EQ(fake->loads()[0].model, "small");
    EXPECT_EQ(fake->loads()[0].download_root, app.path() / "subtitle_generator");

    EXPECT_EQ(download_subtitle_model(" Medium "), "medium");
    EXPECT_EQ(testing::read_file(subtitle_vad_model_path()), "vad model bytes");
    const fs::path snapshot = subtitle_catalog_repo_dir("medium") / "snapshots" / sha;
    EXPECT_EQ(subtitle_catalog_snapshot_dir("medium"), snapshot);

    EXPECT_EQ(load_whisper_model(catalog("small")), small);  // still cached
    EXPECT_EQ(fake->loads().size(), 1u);

    const auto medium = load_whisper_model(catalog("medium"));
    EXPECT_NE(medium, small);
    ASSERT_EQ(fake->loads().size(), 2u);
    EXPECT_EQ(fake->loads()[1].model, snapshot.string());
    EXPECT_TRUE(fake->loads()[1].download_root.empty());
}

TEST(SpeechModels, CacheLoadsOnceForConcurrentWorkersAndSurvivesAFailedLoad) {
    ScopedAppDir app;
    ScopedFakeRecognizer fake;
    fake->load_delay = std::chrono::milliseconds(150);
    std::vector<SpeechModelPtr> got(4);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < got.size(); ++i)
        workers.emplace_back([&got, i] { got[i] = load_whisper_model(catalog("tiny")); });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(fake->loads().size(), 1u);
    EXPECT_EQ(std::set<SpeechModelPtr>(got.begin(), got.end()).size(), 1u);

    // A failed load for another key keeps the cached model.
    fake->load_delay = std::chrono::milliseconds(0);
    fake->fail_load = "bad model";
    EXPECT_EQ(error_of([] { load_whisper_model(catalog("base")); }), "bad model");
    fake->fail_load.reset();
    EXPECT_EQ(load_whisper_model(catalog("tiny")), got[0]);

    reset_whisper_model_cache();
    EXPECT_NE(load_whisper_model(catalog("tiny")), got[0]);
}

TEST(SpeechModels, BuiltInFrontEndLoadsModelFolders) {
    ScopedAppDir app;
    TempDir dir;
    set_speech_recognizer(nullptr);
    reset_whisper_model_cache();
    EXPECT_TRUE(speech_recognizer_available());
    BatchSettings manual;
    manual.subtitle_model_source = "manual";
    manual.subtitle_model_path = testing::write_tiny_whisper_model(dir / "model").string();
    EXPECT_NE(load_whisper_model(manual), nullptr);
    manual.subtitle_model_path = dir.path().string();
    EXPECT_NE(error_of([&] { load_whisper_model(manual); }).find("has no model.bin"), std::string::npos);
    reset_whisper_model_cache();
}

}  // namespace
}  // namespace corvanta
