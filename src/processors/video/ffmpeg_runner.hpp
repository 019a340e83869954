// Runs prepared FFmpeg commands and asks FFmpeg about inputs (duration, audio
// stream, picture size). Any thread may call it, several at once; each call owns
// its child process. Work runs throw std::runtime_error with a one-line message
// ("Batch cancelled by user" when cancelled) and return FFmpeg's own report of
// what it wrote; probes never throw and answer "unknown" on any failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events.hpp"
#include "models.hpp"

namespace corvanta {

// The process-wide processing cancel event: installed by the batch thread for the
// length of a manual batch, nullptr clears the slot. Every FFmpeg work run checks
// the event installed at the moment of the check.
void set_processing_cancel_event(CancelEventPtr event);
// True when an event is installed and it is set.
bool _is_cancel_requested();
// The event installed now, or nullptr.
CancelEventPtr processing_cancel_event();

// Calls the callback (when there is one) with the fraction clamped to 0..1;
// anything the callback throws is swallowed.
void emit_progress(const ProgressCallback& callback, const std::string& stage, double fraction) noexcept;

// What FFmpeg's "-progress" report said last about a finished run.
struct FfmpegRunReport {
    bool ended = false;                   // "progress=end": FFmpeg closed its outputs
    std::optional<long long> total_size;  // bytes of the output file, when FFmpeg knew them
    std::optional<double> out_time;       // seconds: the latest timestamp written
    long long frames = 0;                 // video frames encoded
};

// The command as it is run: every file FFmpeg reads or writes is named by an
// absolute path, so no name is taken for a protocol ("concat:", "pipe:"), and
// each file input may open only files (a playlist inside a media file reaches
// nothing else). A file input that is a playlist or concat text (one that
// names other files for FFmpeg to open) is refused with a runtime_error. Inputs
// of the lavfi device stay as they are. Every FFmpeg run of the program goes
// through this.
std::vector<std::string> confined_ffmpeg_command(const std::vector<std::string>& command);

// Runs the command (command[0] is the executable from ffmpeg_binary) with
// "-progress pipe:1 -nostats" put in front of its arguments. With a callback,
// progress is reported under the stage "ffmpeg"; expected_duration <= 0 means
// unknown (reports 0.0 and 1.0 only). Throws the compacted error line on a
// non-zero exit, the system's message when the executable cannot be started,
// MSG_CANCELLED on cancellation.
FfmpegRunReport run_ffmpeg_command(const std::vector<std::string>& command, const BatchSettings& settings,
                                   double expected_duration = 0.0, const ProgressCallback& progress = nullptr);

// FFmpeg's error output reduced to the one line that names the error (with the
// encoder's own reason when it refused to open), without the internal "[name @
// 0x...]" prefixes; never empty.
std::string compact_ffmpeg_error(std::string_view text);
// The cause of a write failure that FFmpeg reports in its error output while it
// still exits with 0 (a full disk when the trailer is written), or none.
std::optional<std::string> ffmpeg_write_failure(std::string_view text);

// Seconds of one "-progress" line (out_time_ms / out_time_us / out_time), or none.
std::optional<double> parse_ffmpeg_progress_time(std::string_view line);

// What one "ffmpeg -i PATH" run tells about an input.
struct MediaDescription {
    double duration = 0.0;  // seconds, 0.0 when unknown
    bool has_audio = false;
    std::optional<std::pair<int, int>> video_size;  // (width, height) of the first video stream
    // The first video stream's pixel shape (SAR) when FFmpeg states one, and its
    // colour tags in FFmpeg's names ("bt2020nc", "bt2020", "smpte2084"; empty
    // when not stated).
    std::optional<std::pair<int, int>> sample_aspect;
    std::string color_space;
    std::string color_primaries;
    std::string color_transfer;
    int audio_channels = 0;  // of the first audio stream; 0 when unknown
    bool described = false;  // FFmpeg ran and described the input
    // FFmpeg ran and found no stream at all: the input is cut short or not media.
    bool unreadable = false;
};
// The description of an input, remembered for as long as the file and the
// executable stay as they were (path, size, times, executable): the probes of
// one file share one FFmpeg run, in every thread. All unknown on any failure;
// a failure to run FFmpeg is not remembered. Without settings the default
// FFmpeg choice is used.
MediaDescription describe_media(const std::filesystem::path& path, const BatchSettings* settings = nullptr);

// Parts of describe_media; duration 0.0 when unknown.
double probe_duration_via_ffmpeg(const std::filesystem::path& path, const BatchSettings* settings = nullptr);
double probe_duration_with_settings(const std::filesystem::path& path, const BatchSettings& settings);
double probe_duration(const std::filesystem::path& path);
bool probe_has_audio_stream(const std::filesystem::path& path, const BatchSettings& settings);
// (width, height) in pixels, or none.
std::optional<std::pair<int, int>> probe_video_size_with_settings(const std::filesystem::path& path,
                                                                  const BatchSettings& settings);

// Creation flags for every FFmpeg child: CREATE_NO_WINDOW on Windows, 0 elsewhere
// (pass as ProcessOptions::creation_flags for direct runs).
std::uint32_t _creationflags();

}  // namespace corvanta
