// The compatibility check: looks at a batch's settings and at the machine
// (model front ends, the files the settings name, a working FFmpeg) and lists
// every problem it finds, in a fixed order. Never throws; changes nothing.
// Any thread, though the controller runs it on the UI thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "platform/process.hpp"

namespace corvanta {

// The name under which the packaged FFmpeg is reported when it cannot be found.
inline constexpr std::string_view PACKAGED_FFMPEG_LOCATOR = "packaged ffmpeg";

// What the check asks of the machine; the defaults ask the real one.
struct CompatibilityProbes {
    std::function<bool()> background_front_end_loads;
    std::function<bool()> speech_front_end_loads;
    // The packaged FFmpeg's executable; none when the locator finds nothing.
    std::function<std::optional<std::filesystem::path>()> packaged_ffmpeg;
    std::chrono::milliseconds ffmpeg_timeout{6000};

    static CompatibilityProbes system();
};

struct CompatibilityInput {
    BatchSettings settings;
    // The queue's files; only whether there are any counts.
    bool queue_empty = true;
    // The application's FFmpeg choice, not the form's.
    std::string ffmpeg_mode;
    std::string ffmpeg_path;
};

// The issue texts in check order. t translates each English template before
// its {path} is filled.
std::vector<std::string> collect_compatibility_issues(const CompatibilityInput& input,
                                                      const CompatibilityProbes& probes,
                                                      const std::function<std::string(std::string_view)>& t);

// The FFmpeg part of the check alone: the issue texts about the FFmpeg that
// runs would start (none when it answers) and the command that was tried. A
// batch with videos or audio is refused before it creates anything when
// there are issues.
struct FfmpegIssues {
    std::vector<std::string> issues;
    std::optional<std::string> command;
};
FfmpegIssues collect_ffmpeg_issues(const CompatibilityInput& input, const CompatibilityProbes& probes,
                                   const std::function<std::string(std::string_view)>& t);

}  // namespace corvanta
