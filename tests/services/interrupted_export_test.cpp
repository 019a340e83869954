// A real kill of a process that runs a watch-folder rule's video export, at
// the moments after the export itself (the subtitle burn-in, the frames, the
// audio track), and the next start of the rule in a fresh process state.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_folders.hpp"
#include "models.hpp"
#include "services/automation_store.hpp"
#include "services/automation_worker.hpp"
#include "services/event_log.hpp"
#include "services/run_output.hpp"
#include "support/media_fixtures.hpp"
#include "support/speech_fakes.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Set in the child process: the folder the test works in, and the preset's
// output folder (none: a new export folder beside the source).
constexpr const char* WORK_VARIABLE = "CORVANTA_INTERRUPTED_EXPORT_DIR";
constexpr const char* OUTPUT_VARIABLE = "CORVANTA_INTERRUPTED_EXPORT_OUTPUT";

// What one start of the program does for a rule: the rules file read, the
// start-up sweep of where the rules write, the file `arriving` (when given)
// moved into the watched folder, then `passes` passes of the worker. The
// rule's preset writes into `output` (none: a new export folder beside the
// source), writes and burns in subtitles, and extracts a thumbnail and the
// audio track; FFmpeg is the folder's bin/ffmpeg.
void start_and_run(const fs::path& work, const fs::path& output, int passes, const fs::path& arriving = {}) {
    set_app_root_override(work / "app");
    testing::ScopedFakeRecognizer speech;
    speech->segments = {TranscriptSegment{0.0, 2.0, "HELLO SUBTITLES", -0.2, 0.05}};
    AutomationStore store(work / "app" / std::string(AUTOMATION_RULES_FILE));
    store.load();
    EventLog log([] { return std::string("2024-05-06 07:08:09"); });
    log.set_settings({true, "errors_executions", "default", ""});
    ApplicationChoicesSnapshot choices;
    ApplicationChoices machine;
    machine.subtitle_model_source = "manual";
    machine.subtitle_model_path = (work / "model").string();
    machine.ffmpeg_mode = "custom";
    machine.ffmpeg_path = (work / "bin" / "ffmpeg").string();
    choices.set(machine);
    AutomationHooks hooks;
    hooks.find_preset = [output](const std::string&) -> std::optional<BatchSettings> {
        BatchSettings preset;
        preset.output_mode = output.empty() ? "new_folder" : "custom";
        preset.output_path = output.string();
        preset.subtitle_enabled = true;
        preset.subtitle_output_mode = "both";
        preset.frame_extract_enabled = true;
        preset.frame_mode = "thumbnail";
        preset.video_extract_audio = true;
        return preset;
    };
    hooks.resolve_output_dir = [](const std::vector<std::string>& files, const BatchSettings& settings,
                                  const std::string& preset, fs::path& created) {
        return resolve_output_dir_for_files(files, settings, preset, &created);
    };
    hooks.wait = [](std::chrono::milliseconds) { return true; };
    remove_stale_scratch(rule_output_folders(store.copy_rows(), hooks.find_preset), 2);
    AutomationWorker worker(store, log, choices, hooks);
    if (!arriving.empty()) fs::rename(arriving, work / "watch" / arriving.filename());
    for (int i = 0; i < passes; ++i) worker.run_automation_pass();
    set_app_root_override({});
}

// The child's part: the rule's first start, which the parent kills.
TEST(InterruptedExport, DISABLED_ChildRunsTheRule) {
    const char* work = std::getenv(WORK_VARIABLE);
    if (!work) GTEST_SKIP() << "run by InterruptedExport.AKillAfterTheExportLeavesNoFinalNamesAndOneFolder";
    const char* output = std::getenv(OUTPUT_VARIABLE);
    // The first pass sees the new file, the second runs it.
    start_and_run(work, output ? fs::path(output) : fs::path(), 2, fs::path(work) / "clip.mp4");
}

std::string found_on_path(const std::string& name) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

std::vector<fs::path> export_folders(const fs::path& watch) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(watch))
        if (entry.path().filename().string().starts_with("corvanta_export_")) found.push_back(entry.path());
    return found;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One export killed at each moment after the export itself: while the
// subtitles are burned in, while the thumbnail is taken, while the audio track
// is written; into a new export folder, and into a folder the preset names.
TEST(InterruptedExport, AKillAfterTheExportLeavesNoFinalNamesAndOneFolder) {
    struct Moment {
        const char* name;
        const char* arguments;  // a shell pattern over the FFmpeg command that waits to be killed
        bool named_folder;      // the preset's own output folder instead of a new export folder
    };
    for (const Moment& moment :
         {Moment{"burn-in", "*subtitles=*", false}, Moment{"thumbnail", "*thumbnail.jpg*", false},
          Moment{"audio track", "*_audio.tmp-*", false}, Moment{"thumbnail, named folder", "*thumbnail.jpg*", true}}) {
        SCOPED_TRACE(moment.name);
        testing::TempDir dir;
        const fs::path work = dir.path();
        const fs::path watch = work / "watch";
        const fs::path output = moment.named_folder ? work / "out" : fs::path();
        // Where the file's outputs are: the export folders made, or the named folder.
        const auto output_folders = [&] {
            return moment.named_folder ? std::vector<fs::path>{output} : export_folders(watch);
        };
        fs::create_directories(watch);
        fs::create_directories(work / "app");
        fs::create_directories(work / "model");
        fs::create_directories(work / "tmp");
        const std::string real_ffmpeg = found_on_path("ffmpeg");
        ASSERT_FALSE(real_ffmpeg.empty());
        // FFmpeg as the program runs it, except that the command of the
        // moment, until "go" is there, writes its process id and waits to be killed.
        testing::settings_with_ffmpeg_script(work, "ffmpeg",
                                             std::string("case \"$*\" in ") + moment.arguments + ")\n"
                                             "  [ -e '" + (work / "go").string() + "' ] || {\n"
                                             "    echo $$ > '" + (work / "stalled.pid.new").string() + "'\n"
                                             "    mv '" + (work / "stalled.pid.new").string() + "' '" +
                                                 (work / "stalled.pid").string() + "'\n"
                                             "    exec sleep 600\n  } ;;\nesac\nexec '" + real_ffmpeg + "' \"$@\"\n");
        // A new rule on an empty folder, never run: the file arrives once it is
        // loaded, and its first run is the one killed.
        dir.write("app/corvanta_automations.json",
                  "{\"rules\": [{\"name\": \"Watch\", \"folder\": \"" + watch.string() +
                      "\", \"preset\": \"Subtitled\", \"runs\": 0, \"last\": \"-\"}],"
                      " \"seen\": {\"Watch\": {}}}");
        testing::make_test_clip(work / "clip.mp4", 2.0, 320, 240, true, 25, "color=c=black");

        // The first start runs in a process of its own, killed once it waits at the moment.
        pid_t child = 0;
        {
            testing::ScopedEnv marker(WORK_VARIABLE, work.string());
            testing::ScopedEnv named(OUTPUT_VARIABLE,
                                     output.empty() ? std::nullopt : std::optional<std::string>(output.string()));
            testing::ScopedEnv tmpdir("TMPDIR", (work / "tmp").string());
            const std::string log = (work / "child.log").string();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            std::string filter = "--gtest_filter=InterruptedExport.DISABLED_ChildRunsTheRule";
            std::string disabled = "--gtest_also_run_disabled_tests";
            char* argv[] = {const_cast<char*>("child"), filter.data(), disabled.data(), nullptr};
            ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ), 0);
            posix_spawn_file_actions_destroy(&actions);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        bool exited = false;
        while (!fs::exists(work / "stalled.pid") && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const bool reached = fs::exists(work / "stalled.pid");
        if (!exited) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (reached) {
            const pid_t stalled = std::stoi(read_file(work / "stalled.pid"));
            ::kill(stalled, SIGKILL);
        }
        ASSERT_TRUE(reached) << "the child never reached the moment:\n" << read_file(work / "child.log");

        // What the kill left: nothing of the file under a final name.
        for (const fs::path& folder : output_folders()) {
            for (const std::string& name : names_in(folder)) {
                EXPECT_TRUE(name.starts_with(".")) << "left under a final name: " << (folder / name);
            }
        }

        // The next start: the file is done once, into one folder, with all its
        // side files, and what the kill left is gone.
        dir.write("go", "");
        start_and_run(work, output, 3);
        const std::vector<fs::path> folders = output_folders();
        ASSERT_EQ(folders.size(), 1u) << "export folders: " << folders.size();
        if (moment.named_folder) {
            EXPECT_TRUE(export_folders(watch).empty());
        }
        EXPECT_EQ(names_in(folders.front()),
                  (std::vector<std::string>{"clip.mp4", "clip.srt", "clip_audio.m4a", "clip_frames"}));
        EXPECT_NE(read_file(folders.front() / "clip.srt").find("HELLO SUBTITLES"), std::string::npos);
        EXPECT_GT(testing::bright_pixels_in_subtitle_band(folders.front() / "clip.mp4", work / "tmp"), 200);
        EXPECT_EQ(names_in(folders.front() / "clip_frames"), (std::vector<std::string>{"thumbnail.jpg"}));
        AutomationStore reread(work / "app" / std::string(AUTOMATION_RULES_FILE));
        reread.load();
        ASSERT_EQ(reread.rows.size(), 1u);
        EXPECT_EQ(reread.rows.front().runs, 1);
        EXPECT_TRUE(reread.seen["Watch"].count((watch / "clip.mp4").string()));
    }
}

}  // namespace
}  // namespace corvanta
