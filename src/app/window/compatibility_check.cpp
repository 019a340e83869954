/*
 * Checks a batch's settings and the machine for problems, and collects one translated message per
 * problem in a fixed order. Issues wraps the translator and turns each English template into a
 * message, filling {path} when a path is given. check_ffmpeg picks the FFmpeg command from the
 * application's FFmpeg mode, checks that the file is there and runs "<command> -version" under the
 * probe's timeout. collect_compatibility_issues runs the settings checks and then the FFmpeg
 * check, while collect_ffmpeg_issues runs only the FFmpeg check and also returns the command it
 * tried. The controller gathers the form's settings, runs the check with its stored probes and
 * shows every issue in one alert.
 */
#include "app/window/compatibility_check.hpp"

#include <system_error>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/state_variables.hpp"
#include "app/window/window_support.hpp"
#include "constants.hpp"
#include "models.hpp"
#include "processors/image/background_removal.hpp"
#include "processors/image/segmentation_model.hpp"
#include "processors/video/speech_recognizer.hpp"
#include "processors/video/video_clips.hpp"
#include "app_folders.hpp"
#include "processors/video/ffmpeg_choice.hpp"
#include "text.hpp"

namespace fs = std::filesystem;

namespace corvanta {

namespace {

// The error_code overload does not throw, and any filesystem error counts as "does not exist", so
// a path that cannot be read gets reported instead of aborting the check.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// This follows symlinks, so a link to a regular file counts as a file; a folder, or any error,
// gives false.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Holds the translator by reference, so the function passed in must outlive the Issues object; in
// every use here it is a parameter of the calling function.
class Issues {
public:
    explicit Issues(const std::function<std::string(std::string_view)>& t) : t_(t) {}
    void add(std::string_view text) { list.push_back(t_(text)); }
    // The template is translated before {path} is filled, so the translated text must keep the
    // {path} field and the path itself is never translated.
    void add(std::string_view text, const std::string& path) {
        list.push_back(fill_fields(t_(text), {{"path", path}}));
    }
    std::vector<std::string> list;

private:
    const std::function<std::string(std::string_view)>& t_;
};

// Refers to a path string inside the settings, so a slot is valid only while those settings are.
struct ClipSlot {
    const std::string& path;
    std::string_view not_found;
    std::string_view not_a_file;
};

// Returns the command that was tried; none when there is no command to try.
std::optional<std::string> check_ffmpeg(const CompatibilityInput& input, const CompatibilityProbes& probes,
                                        Issues& issues) {
    // command is left unset only in custom mode with a blank path. For example, ffmpeg_path "  "
    // trims to "", one issue is added, nothing is run, and the caller gets no command.
    std::optional<std::string> command;
    const std::string custom = trim(input.ffmpeg_path);
    // If the probe is unset, finds nothing or gives an empty path, bundled mode falls back to
    // "ffmpeg" on the search path, and no "not found" issue is raised.
    if (input.ffmpeg_mode == "bundled") {
        const std::optional<fs::path> packaged = probes.packaged_ffmpeg ? probes.packaged_ffmpeg() : std::nullopt;
        if (!packaged || packaged->empty()) {
            // Batches then run the FFmpeg on the search path (ffmpeg_binary):
            // that one is checked, and only its absence is reported.
            command = "ffmpeg";
        } else {
            command = packaged->string();
            // Even when this issue is added, the -version run below still happens, so a missing
            // bundled file usually adds a second "not available" message.
            if (!path_exists(*packaged)) issues.add("Bundled FFmpeg not found: {path}", *command);
        }
    } else if (input.ffmpeg_mode == "custom") {
        if (custom.empty()) {
            issues.add("Custom FFmpeg mode selected but no executable path is set.");
        } else {
            // The existence check and the issue text both use the path that custom_ffmpeg_path
            // returns, not the raw setting.
            command = custom_ffmpeg_path(custom);
            if (!path_exists(*command)) issues.add("Custom FFmpeg executable not found: {path}", *command);
        }
    } else {
        // Any other mode, including an empty or unknown one, uses "ffmpeg" from the search path.
        command = "ffmpeg";
    }
    if (!command) return command;

    ProcessOptions options;
    options.timeout = probes.ffmpeg_timeout;
    // A process that cannot start, or that runs past ffmpeg_timeout (6000 ms by default), is "not
    // available"; one that starts and exits with a non-zero code is "check failed".
    const ProcessResult result = run_process({*command, "-version"}, options);
    if (!result.started || result.timed_out) {
        issues.add("FFmpeg executable not available: {path}", *command);
    } else if (result.exit_code != 0) {
        issues.add("FFmpeg check failed for '{path}'.", *command);
    }
    return command;
}

}  // namespace

// Connects each probe to the real machine; tests or callers can swap in their own through
// set_compatibility_probes.
CompatibilityProbes CompatibilityProbes::system() {
    CompatibilityProbes probes;
    // Any exception from loading the segmentation runtime, of any type, counts as "does not load".
    probes.background_front_end_loads = [] {
        try {
            load_segmentation_runtime();
            return true;
        } catch (...) {
            return false;
        }
    };
    probes.speech_front_end_loads = [] { return speech_recognizer_available(); };
    // An empty path becomes none, so check_ffmpeg falls back to "ffmpeg".
    probes.packaged_ffmpeg = []() -> std::optional<fs::path> {
        fs::path found = bundled_ffmpeg();
        if (found.empty()) return std::nullopt;
        return found;
    };
    return probes;
}

FfmpegIssues collect_ffmpeg_issues(const CompatibilityInput& input, const CompatibilityProbes& probes,
                                   const std::function<std::string(std::string_view)>& t) {
    Issues issues(t);
    FfmpegIssues found;
    found.command = check_ffmpeg(input, probes, issues);
    found.issues = std::move(issues.list);
    return found;
}

// Checks in order: HEIC, background removal, empty queue, missing clip choices, clip paths, image
// lengths, added audio, watermark, subtitles, then FFmpeg. Callers rely on this order.
std::vector<std::string> collect_compatibility_issues(const CompatibilityInput& input,
                                                      const CompatibilityProbes& probes,
                                                      const std::function<std::string(std::string_view)>& t) {
    const BatchSettings& s = input.settings;
    Issues issues(t);
    const std::string& mode = s.mode;
    // Only the clip slots that the strategy uses must be filled in. The path checks below still
    // run for any non-empty path, even one the strategy ignores.
    const StrategySlots used = slots_of_strategy(s.video_source_strategy);

    // The HEIC note applies only in "image" mode, while the background check also covers "all".
    if (mode == "image" && s.target_format == "heic") issues.add("HEIC export depends on local HEIF codec support.");
    // An unset probe skips the check and does not count as a failure.
    if ((mode == "all" || mode == "image") && s.remove_background && probes.background_front_end_loads &&
        !probes.background_front_end_loads()) {
        issues.add("Background removal enabled but " + std::string(BACKGROUND_REMOVAL_FRONT_END) +
                   " is not installed.");
    }
    if (mode == "video" && input.queue_empty) issues.add("Add a sample video or audio file to validate FFmpeg processing.");
    if (used.prepend && s.video_prepend_path.empty())
        issues.add("Prepend mode is enabled but no prepend file is selected.");
    if (used.append && s.video_append_path.empty())
        issues.add("Append mode is enabled but no append file is selected.");
    if (used.replace && s.video_replace_path.empty())
        issues.add("Replace mode is enabled but no replacement file is selected.");

    // Paths are checked after a leading "~" is expanded, but reported as the user typed them.
    const ClipSlot slots[] = {
        {s.video_prepend_path, "Prepend file not found: {path}", "Prepend path is not a file: {path}"},
        {s.video_append_path, "Append file not found: {path}", "Append path is not a file: {path}"},
        {s.video_replace_path, "Replacement file not found: {path}", "Replacement path is not a file: {path}"},
    };
    for (const ClipSlot& slot : slots) {
        // An empty path was already reported above when its slot is in use, so it is skipped here.
        if (slot.path.empty()) continue;
        const fs::path expanded = expand_user(slot.path);
        if (!path_exists(expanded)) {
            issues.add(slot.not_found, slot.path);
        } else if (!is_file(expanded)) {
            issues.add(slot.not_a_file, slot.path);
        }
    }
    // A length of exactly 0 is also rejected, and the length is checked only when the slot holds
    // an image.
    if (s.video_prepend_media_type == "image" && s.video_prepend_length <= 0)
        issues.add("Prepend image length must be greater than 0.");
    if (s.video_append_media_type == "image" && s.video_append_length <= 0)
        issues.add("Append image length must be greater than 0.");

    if (s.video_add_audio) {
        if (s.video_audio_path.empty()) {
            issues.add("Add audio is enabled but no audio file is selected.");
        } else {
            // The export expands a leading "~" too, so the check looks where the run will.
            const fs::path audio = expand_user(s.video_audio_path);
            if (!path_exists(audio)) {
                issues.add("Added audio file not found: {path}", s.video_audio_path);
            } else if (!is_file(audio)) {
                issues.add("Added audio path is not a file: {path}", s.video_audio_path);
            }
        }
    }
    // For the watermark image, only existence is checked here, not whether the path is a file.
    if (s.watermark_enabled && (s.watermark_type == "image" || s.watermark_type == "both")) {
        if (s.watermark_image_path.empty()) {
            issues.add("Image watermark is enabled but no logo file is selected.");
        } else if (!path_exists(expand_user(s.watermark_image_path))) {
            issues.add("Watermark image not found: {path}", s.watermark_image_path);
        }
    }
    if (s.subtitle_enabled) {
        // As with background removal, an unset probe skips this check.
        if (probes.speech_front_end_loads && !probes.speech_front_end_loads()) {
            issues.add("Subtitle generation enabled but " + std::string(SPEECH_RECOGNIZER_NAME) + " is not installed.");
        }
        if (s.subtitle_model_source == "manual") {
            // Unlike the other paths, the model folder is trimmed and is reported after "~" is
            // expanded.
            const std::string folder = trim(s.subtitle_model_path);
            if (folder.empty()) {
                issues.add("Manual subtitle model mode selected but no model folder is set.");
            } else {
                const fs::path expanded = expand_user(folder);
                if (!path_exists(expanded)) issues.add("Manual subtitle model folder not found: {path}", expanded.string());
            }
        }
    }
    // FFmpeg is checked whatever the mode, and the command it returns is not needed here.
    check_ffmpeg(input, probes, issues);
    return std::move(issues.list);
}

}  // namespace corvanta

namespace corvanta {

// Later checks use the new probes, because run_compatibility_check reads them at each call.
void CorvantaApp::set_compatibility_probes(CompatibilityProbes probes) {
    *compatibility_probes_ = std::move(probes);
}

void CorvantaApp::compatibility_check() { run_compatibility_check(gather_settings()); }

void CorvantaApp::run_compatibility_check(const BatchSettings& settings) {
    // The queue only counts as empty or not. The FFmpeg mode and path come from the application's
    // variables, not from the gathered settings.
    CompatibilityInput input{settings, files.empty(), vars->ffmpeg_mode_var.get(), vars->ffmpeg_path_var.get()};
    const std::vector<std::string> issues = collect_compatibility_issues(
        input, *compatibility_probes_, [this](std::string_view text) { return t(text); });
    if (issues.empty()) {
        show_alert_dialog("info", std::string(APP_NAME),
                          t("No obvious compatibility issues found for the current setup."));
        return;
    }
    std::string message;
    // Issues are joined one per line, with no trailing newline, into a single warning alert.
    for (const std::string& issue : issues) message += (message.empty() ? "" : "\n") + issue;
    show_alert_dialog("warning", std::string(APP_NAME), message);
}

}  // namespace corvanta
