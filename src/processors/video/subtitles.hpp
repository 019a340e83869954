// Subtitles for an exported video: speech recognition with the cached speech
// model (optionally on speech-filtered audio), segment clean-up, the SubRip file
// beside the video and the burn-in with FFmpeg's subtitles filter. Called on a
// batch worker thread, several files at once; progress callbacks may be called
// from a helper thread. Failures throw std::runtime_error with the user's message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events.hpp"
#include "models.hpp"
#include "output_names.hpp"
#include "processors/video/speech_recognizer.hpp"

namespace corvanta {

// Fallbacks of the burned-in style. Shadow and vertical margin are fixed.
struct SubtitleStyleDefaults {
    std::string_view position = "Bottom";
    std::string_view font_name = "Roboto Medium";
    int font_size = 28;
    std::string_view color = "#ffffff";
    std::string_view outline_color = "#000000";
    int shadow = 0;
    int margin_v = 26;
};
inline constexpr SubtitleStyleDefaults DEFAULT_SUBTITLE_STYLE{};

// Notes returned by maybe_generate_subtitles.
inline constexpr const char* SUBTITLE_NOTE_NONE = "no subtitles detected; video exported without burned subtitles";
inline constexpr const char* SUBTITLE_NOTE_BURNED = "subtitles burned into video";
inline constexpr const char* SUBTITLE_NOTE_BOTH = "subtitles generated + burned in";
inline constexpr const char* SUBTITLE_NOTE_SIDECAR = "subtitles generated";
// Under "skip" a subtitle file that stood under the name before stays as it was.
inline constexpr const char* SUBTITLE_NOTE_KEPT = "existing subtitle file kept";
inline constexpr const char* SUBTITLE_NOTE_KEPT_BURNED = "existing subtitle file kept + subtitles burned in";

// One SubRip cue.
struct SubtitleCue {
    int number = 0;
    double start = 0.0;
    double end = 0.0;
    std::string text;
};

// The subtitle step for a video that already has its final name: recognises
// the speech of the source (or of the exported video, see
// should_transcribe_exported_video), burns it in by subtitle_output_mode and
// writes the exported video's stem + ".srt" beside it where the mode keeps one
// (base_name is no longer needed for that: the video's final name already
// holds it), as PendingSubtitles does. Under "rename" an existing subtitle file
// is never replaced; a failed burn-in leaves no subtitle file. Returns the note
// for the file's message; "Batch cancelled by user" when stopped during
// recognition. Either callback may be empty.
std::string maybe_generate_subtitles(const std::filesystem::path& source,
                                     const std::filesystem::path& exported_video,
                                     const std::string& base_name, const BatchSettings& settings,
                                     const ProgressCallback& transcribe_progress,
                                     const ProgressCallback& burn_progress);

// The subtitle step of an export that has not taken its final name yet.
// Construction recognises the speech of the source (or of `video`, see
// should_transcribe_exported_video) into a subtitle file under a temporary
// name beside `named_after` (the name the video is meant to take) and, by
// subtitle_output_mode, burns it into `video`. Nothing stands under a final
// name until place(); an object that goes unplaced removes its file, so a
// failed or stopped step leaves no subtitle file of a video that has none.
// Throws as maybe_generate_subtitles does.
class PendingSubtitles {
public:
    PendingSubtitles(const std::filesystem::path& source, const std::filesystem::path& video,
                     const std::filesystem::path& named_after, const BatchSettings& settings,
                     const ProgressCallback& transcribe_progress, const ProgressCallback& burn_progress);
    ~PendingSubtitles();
    PendingSubtitles(const PendingSubtitles&) = delete;
    PendingSubtitles& operator=(const PendingSubtitles&) = delete;

    // Gives the subtitle file, where the output mode keeps one, the final
    // video's stem + ".srt" beside it by the run's conflict rule (under "skip"
    // a file there stays as it was). Returns the note for the file's message.
    std::string place(const std::filesystem::path& final_video);

private:
    std::filesystem::path file_;  // the finished subtitle file under its temporary name
    std::string mode_;
    int count_ = 0;
    TakenName rule_ = TakenName::replace;
};

// True when the exported sound differs from the source's (mute, replacement clip,
// added soundtrack, trim), so the export is recognised instead of the source.
// False for GIF.
bool should_transcribe_exported_video(const BatchSettings& settings,
                                      const std::filesystem::path& exported_video);

// Recognises the audio source and writes the SubRip file; returns the number of
// cues. Nothing is written when recognition fails.
int generate_subtitle_file(const std::filesystem::path& audio_source,
                           const std::filesystem::path& srt_path, const BatchSettings& settings,
                           const ProgressCallback& progress);

// Expected recognition time in seconds (at least 10).
double estimate_subtitle_runtime_seconds(const std::filesystem::path& audio_source,
                                         const BatchSettings& settings);

// Reports ("transcribe", min(0.96, elapsed / estimate)) every 0.5 s until `stop` is set.
void subtitle_progress_worker(const ProgressCallback& progress, double estimate, CancelEvent& stop);

TranscribeOptions build_subtitle_transcribe_options(const BatchSettings& settings,
                                                    const std::optional<std::string>& language);

// The audio to recognise, and the temporary folder holding it (none when the
// source is used as it is). The caller removes the folder.
struct PreparedSubtitleAudio {
    std::filesystem::path audio;
    std::optional<std::filesystem::path> temp_dir;
};
PreparedSubtitleAudio prepare_subtitle_audio_source(const std::filesystem::path& source,
                                                    const BatchSettings& settings);
// The FFmpeg command that turns the source into mono 16 kHz speech audio at `out`.
std::vector<std::string> build_subtitle_audio_command(const std::filesystem::path& source,
                                                      const std::filesystem::path& out,
                                                      const BatchSettings& settings);
// The FFmpeg audio filter chain of a speech-filter mode; empty for none.
std::string build_subtitle_audio_filter_chain(std::string_view mode);

// The text with the capital letters of the Latin, Greek and Cyrillic scripts
// made small (UTF-8 in and out; other characters and stray bytes unchanged).
std::string fold_letter_case(std::string_view text);
// The cue text of a segment, or empty to drop it (subtitle_music_handling).
std::string rewrite_transcript_segment(const TranscriptSegment& segment, const BatchSettings& settings);

// HH:MM:SS,mmm; milliseconds rounded half to even; negative counts as 0.
std::string format_srt_timestamp(double seconds);
// The whole SubRip text of the cues ("" for none).
std::string format_srt(const std::vector<SubtitleCue>& cues);

// Burns the SubRip file into the video, replacing the video when done.
void burn_subtitles_into_video(const std::filesystem::path& video, const std::filesystem::path& srt,
                               const BatchSettings& settings, const ProgressCallback& progress);
// The burn-in command; `subtitles_file` and `fonts_dir` are escaped for the filter graph.
std::vector<std::string> build_subtitle_burn_command(const std::filesystem::path& video,
                                                     const std::filesystem::path& subtitles_file,
                                                     const std::filesystem::path& fonts_dir,
                                                     const std::filesystem::path& output,
                                                     const BatchSettings& settings);

// The libass style line (force_style) of the settings.
std::string build_subtitle_force_style(const BatchSettings& settings);

// Escaping for FFmpeg's filter syntax: a value inside one filter's options, and
// a filter's whole argument text inside a filter graph.
std::string escape_filter_option_value(std::string_view value);
std::string escape_filter_graph_text(std::string_view text);

namespace video {
// "#rrggbb" in lower case, or the fallback in lower case.
std::string normalize_hex_color(std::string_view value, std::string_view fallback);
// "&H00BBGGRR&" of the colour (fallback white).
std::string hex_to_ass_color(std::string_view value);
}  // namespace video

}  // namespace corvanta
