// FFmpeg work runs and input probes on top of the process module.
#include "processors/video/ffmpeg_runner.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "platform/process.hpp"
#include "processors/video/ffmpeg_choice.hpp"
#include "text.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{100};
constexpr std::chrono::milliseconds TERMINATE_GRACE{3000};
constexpr std::chrono::milliseconds STDERR_READER_WAIT{1000};

std::mutex cancel_slot_mutex;
CancelEventPtr cancel_slot;

bool is_line_break(char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\x1c' || c == '\x1d' || c == '\x1e';
}

// The stripped, non-empty lines of a text; "\r\n", "\r" and "\n" all end a line.
std::vector<std::string_view> stripped_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_line_break(text[i])) continue;
        const std::string_view line = trim_view(text.substr(start, i - start));
        if (!line.empty()) lines.push_back(line);
        start = i + 1;
    }
    return lines;
}

// A decimal number as written by FFmpeg (or anything float() would read), or none.
std::optional<double> parse_decimal(std::string_view text) {
    text = trim_view(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Seconds of the hours, minutes and seconds in groups 1 to 3 of a match.
std::optional<double> clock_seconds(const std::smatch& match) {
    const auto hours = parse_decimal(match.str(1));
    const auto minutes = parse_decimal(match.str(2));
    const auto seconds = parse_decimal(match.str(3));
    if (!hours || !minutes || !seconds) return std::nullopt;
    return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

std::optional<double> microseconds_value(std::string_view line) {
    const auto value = parse_decimal(line.substr(line.find('=') + 1));
    if (!value) return std::nullopt;
    const double seconds = *value / 1'000'000.0;
    return seconds > 0.0 ? seconds : 0.0;  // also turns NaN into 0.0
}

[[noreturn]] void fail_cancelled() { throw std::runtime_error(MSG_CANCELLED); }

ProcessOptions work_options() {
    ProcessOptions options;
    options.cancel_requested = [] { return _is_cancel_requested(); };
    options.poll_interval = POLL_INTERVAL;
    options.terminate_grace = TERMINATE_GRACE;
    options.creation_flags = _creationflags();
    return options;
}

// Throws for a run that did not start, was cancelled, failed (FFmpeg's line from
// `error_output`) or exited with 0 over a write failure.
void check_work_run(const ProcessResult& result, std::string_view error_output) {
    if (!result.started) throw std::runtime_error(result.start_error);
    if (result.cancelled) fail_cancelled();
    if (result.exit_code != 0) throw std::runtime_error(compact_ffmpeg_error(error_output));
    if (const auto failure = ffmpeg_write_failure(result.stderr_text)) {
        throw std::runtime_error("The output could not be written completely: " + *failure);
    }
}

// A "key=value" line of the "-progress" report (keys are lower case words).
bool is_report_line(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(equals),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<long long> report_integer(std::string_view value) {
    value = trim_view(value);
    long long number = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    return number;
}

// Takes one report line into `report`; returns the timestamp the line gives, if any.
std::optional<double> read_report_line(std::string_view line, FfmpegRunReport& report) {
    line = trim_view(line);
    const std::string_view value = line.substr(line.find('=') + 1);
    if (line.starts_with("progress=")) {
        report.ended = trim_view(value) == "end";
    } else if (line.starts_with("total_size=")) {
        report.total_size = report_integer(value);
    } else if (line.starts_with("frame=")) {
        report.frames = report_integer(value).value_or(report.frames);
    } else if (const auto seconds = parse_ffmpeg_progress_time(line)) {
        report.out_time = seconds;
        return seconds;
    }
    return std::nullopt;
}

FfmpegRunReport run_reported(const std::vector<std::string>& given, double expected_duration,
                             const ProgressCallback& progress) {
    const std::vector<std::string> command = confined_ffmpeg_command(given);
    std::vector<std::string> reported_command;
    reported_command.reserve(command.size() + 3);
    reported_command.push_back(command.front());
    reported_command.insert(reported_command.end(), {"-progress", "pipe:1", "-nostats"});
    reported_command.insert(reported_command.end(), command.begin() + 1, command.end());

    FfmpegRunReport report;
    // Standard output besides the report: an FFmpeg that fails may print its error there.
    std::string other_output;
    ProcessOptions options = work_options();
    options.drain_after_exit = STDERR_READER_WAIT;
    options.on_started = [&] { emit_progress(progress, "ffmpeg", 0.0); };
    options.on_stdout_line = [&](const std::string& line) {
        if (!is_report_line(trim_view(line))) {
            if (other_output.size() < 64 * 1024) other_output += line + "\n";
            return;
        }
        const auto seconds = read_report_line(line, report);
        if (seconds && expected_duration > 0.0) {
            emit_progress(progress, "ffmpeg", std::min(0.99, *seconds / std::max(0.1, expected_duration)));
        }
    };
    const ProcessResult result = run_process(reported_command, options);
    check_work_run(result, trim_view(result.stderr_text).empty() ? other_output : result.stderr_text);
    emit_progress(progress, "ffmpeg", 1.0);
    return report;
}

// Standard error, a line break, then standard output of "BINARY -i PATH"; none
// when FFmpeg could not be run. The exit status is ignored: FFmpeg describes the
// input and then complains that no output was named.
std::optional<std::string> describe_input(const fs::path& path, const std::string& binary) {
    try {
        ProcessOptions options;
        options.creation_flags = _creationflags();
        const ProcessResult result = run_process(confined_ffmpeg_command({binary, "-i", path.string()}), options);
        if (!result.started) return std::nullopt;
        return result.stderr_text + "\n" + result.stdout_text;
    } catch (...) {
        return std::nullopt;
    }
}

// FFmpeg's description of one stream ("  Stream #0:1[0x2](und): Audio: aac ...").
// Only these lines are read for stream kinds: the input's file name and its
// metadata values are echoed elsewhere in the description and may hold any text.
bool is_stream_line(std::string_view line) { return trim_view(line).starts_with("Stream #"); }

// FFmpeg picks its reader by a file's content, not by its name. A playlist
// (HLS, DASH), a concat script or an IMF composition names other files, which
// FFmpeg then opens and copies into the output, wherever they lie. Such a text
// is no media file; it is refused whatever it is called. FFmpeg looks at up to
// 1 MiB when it guesses the kind, so an XML text is read that far.
bool is_playlist_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;  // missing or special: FFmpeg reports it
    std::ifstream in(path, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::size_t start = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < head.size() && std::isspace(static_cast<unsigned char>(head[start]))) ++start;
    const std::string_view text = std::string_view(head).substr(start);
    if (text.starts_with("#EXTM3U") || text.starts_with("ffconcat version")) return true;
    if (!text.starts_with("<")) return false;
    std::string rest(1024 * 1024 - head.size(), '\0');
    in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
    rest.resize(static_cast<std::size_t>(in.gcount()));
    const std::string lower = to_lower(head + rest);
    return lower.find("<mpd") != std::string::npos || lower.find("<compositionplaylist") != std::string::npos;
}

}  // namespace

std::vector<std::string> confined_ffmpeg_command(const std::vector<std::string>& command) {
    auto absolute = [](const std::string& path) {
        if (path.empty() || path == "-") return path;
        return fs::absolute(fs::path(path)).string();
    };
    std::vector<std::string> out;
    out.reserve(command.size() + 8);
    bool lavfi_input = false;  // "-f lavfi" given for the next input
    for (std::size_t i = 0; i < command.size(); ++i) {
        const std::string& arg = command[i];
        if (i > 0 && arg == "-f" && i + 1 < command.size()) lavfi_input = command[i + 1] == "lavfi";
        if (i > 0 && arg == "-i" && i + 1 < command.size()) {
            if (lavfi_input) {
                out.insert(out.end(), {arg, command[i + 1]});
            } else {
                const std::string input = absolute(command[i + 1]);
                if (is_playlist_file(input)) {
                    throw std::runtime_error("\"" + fs::path(input).filename().string() +
                                             "\" is a playlist that names other files, not a media file");
                }
                out.insert(out.end(), {"-protocol_whitelist", "file", arg, input});
            }
            lavfi_input = false;
            ++i;
            continue;
        }
        // The last word names the output.
        out.push_back(i > 0 && i + 1 == command.size() ? absolute(arg) : arg);
    }
    return out;
}

void set_processing_cancel_event(CancelEventPtr event) {
    std::lock_guard lock(cancel_slot_mutex);
    cancel_slot = std::move(event);
}

CancelEventPtr processing_cancel_event() {
    std::lock_guard lock(cancel_slot_mutex);
    return cancel_slot;
}

bool _is_cancel_requested() {
    const CancelEventPtr event = processing_cancel_event();
    return event && event->is_set();
}

void emit_progress(const ProgressCallback& callback, const std::string& stage, double fraction) noexcept {
    if (!callback) return;
    try {
        const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
        callback(stage, clamped);
    } catch (...) {
        // A progress report never fails a run.
    }
}

FfmpegRunReport run_ffmpeg_command(const std::vector<std::string>& command,
                                   [[maybe_unused]] const BatchSettings& settings, double expected_duration,
                                   const ProgressCallback& progress) {
    if (_is_cancel_requested()) fail_cancelled();
    if (command.empty()) throw std::invalid_argument("FFmpeg command is empty");
    return run_reported(command, expected_duration, progress);
}

namespace {
// "[mov,mp4,m4a @ 0x56189664f300] error reading header" -> "error reading header".
std::string without_context(std::string_view line) {
    static const std::regex context(R"(^\[[^\]]* @ 0x[0-9a-fA-F]+\]\s*)");
    return std::regex_replace(std::string(line), context, "");
}
}  // namespace

std::string compact_ffmpeg_error(std::string_view text) {
    const auto lines = stripped_lines(text);
    if (lines.empty()) return "FFmpeg failed";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string lower = to_lower(*it);
        if (lower == "conversion failed!" || lower == "ffmpeg failed") continue;
        for (const char* word : {"error", "invalid", "failed", "not found"}) {
            if (lower.find(word) == std::string::npos) continue;
            std::string found = without_context(*it);
            // The generic line of an encoder that refused: its reason is the
            // encoder's own line just before.
            if (lower.find("error while opening encoder") != std::string::npos && it + 1 != lines.rend() &&
                it[1].starts_with("[")) {
                found = without_context(it[1]) + " (" + found.substr(0, found.find(" - maybe")) + ")";
            }
            return found;
        }
    }
    return without_context(lines.back());
}

std::optional<std::string> ffmpeg_write_failure(std::string_view text) {
    std::optional<std::string> failure;
    for (const std::string_view line : stripped_lines(text)) {
        for (const char* cause : {"No space left on device", "Disk quota exceeded", "Input/output error",
                                  "File too large", "Read-only file system"}) {
            if (line.find(cause) != std::string_view::npos) return std::string(cause);
        }
        const std::string lower = to_lower(line);
        if (!failure && (lower.find("error writing trailer") != std::string::npos ||
                         lower.find("av_interleaved_write_frame()") != std::string::npos)) {
            failure = without_context(line);
        }
    }
    return failure;
}

std::optional<double> parse_ffmpeg_progress_time(std::string_view line) {
    line = trim_view(line);
    if (line.starts_with("out_time_ms=") || line.starts_with("out_time_us=")) return microseconds_value(line);
    if (line.starts_with("out_time=")) {
        static const std::regex clock(R"((\d+):(\d+):(\d+(?:\.\d+)?))");
        const std::string value(trim_view(line.substr(line.find('=') + 1)));
        std::smatch match;
        if (!std::regex_match(value, match, clock)) return std::nullopt;
        return clock_seconds(match);
    }
    return std::nullopt;
}

namespace {

std::optional<double> description_duration(const std::string& text) {
    static const std::regex duration(R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?))");
    std::smatch match;
    if (!std::regex_search(text, match, duration)) return std::nullopt;
    return clock_seconds(match);
}

// The channel count of an audio stream line ("48000 Hz, 5.1(side), fltp"), by
// FFmpeg's layout name or its "6 channels"; 0 when the line names none known.
int stated_channel_count(const std::string& line) {
    static const std::regex layout(R"(\d+ Hz, ([^,]+),)");
    static const std::map<std::string, int, std::less<>> counts = {
        {"mono", 1},         {"stereo", 2},         {"downmix", 2},      {"2.1", 3},         {"3.0", 3},
        {"3.0(back)", 3},    {"4.0", 4},            {"quad", 4},         {"quad(side)", 4},  {"3.1", 4},
        {"5.0", 5},          {"5.0(side)", 5},      {"4.1", 5},          {"5.1", 6},         {"5.1(side)", 6},
        {"6.0", 6},          {"6.0(front)", 6},     {"hexagonal", 6},    {"3.1.2", 6},       {"6.1", 7},
        {"6.1(back)", 7},    {"6.1(front)", 7},     {"7.0", 7},          {"7.0(front)", 7},  {"7.1", 8},
        {"7.1(wide)", 8},    {"7.1(wide-side)", 8}, {"7.1(top)", 8},     {"octagonal", 8},   {"cube", 8},
        {"5.1.2", 8},        {"5.1.4", 10},         {"7.1.2", 10},       {"7.1.4", 12},      {"hexadecagonal", 16},
        {"22.2", 24}};
    std::smatch match;
    if (!std::regex_search(line, match, layout)) return 0;
    const std::string name = trim(match.str(1));
    if (const auto known = counts.find(name); known != counts.end()) return known->second;
    static const std::regex channels(R"((\d{1,3}) channels)");
    std::smatch numbered;
    if (std::regex_search(name, numbered, channels)) return std::stoi(numbered.str(1));
    return 0;
}

// The pixel shape and colour tags of a video stream line: "yuv420p10le(tv,
// bt2020nc/bt2020/smpte2084), 1920x1080, SAR 64:45 DAR 16:9".
void read_picture_shape(const std::string& line, MediaDescription& description) {
    static const std::regex sar(R"(SAR (\d{1,6}):(\d{1,6}))");
    std::smatch match;
    if (std::regex_search(line, match, sar)) {
        description.sample_aspect = std::pair{std::stoi(match.str(1)), std::stoi(match.str(2))};
    }
    // FFmpeg writes matrix/primaries/transfer, or one name when all three agree.
    static const std::regex triple(R"(\((?:tv|pc|unknown), ([a-z0-9-]+)/([a-z0-9-]+)/([a-z0-9-]+)[,)])");
    static const std::regex single(R"(\((?:tv|pc|unknown), ([a-z0-9-]+)[,)])");
    if (std::regex_search(line, match, triple)) {
        description.color_space = match.str(1);
        description.color_primaries = match.str(2);
        description.color_transfer = match.str(3);
    } else if (std::regex_search(line, match, single) && match.str(1) != "progressive") {
        description.color_space = description.color_primaries = description.color_transfer = match.str(1);
    }
}

MediaDescription read_description(const std::string& text) {
    static const std::regex size(R"((\d{2,5})x(\d{2,5}))");
    MediaDescription description;
    description.duration = description_duration(text).value_or(0.0);
    description.described = true;
    description.unreadable = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!is_stream_line(line)) continue;
        description.unreadable = false;
        if (line.find("Audio:") != std::string::npos) {
            if (!description.has_audio) description.audio_channels = stated_channel_count(line);
            description.has_audio = true;
        }
        if (description.video_size || line.find("Video:") == std::string::npos) continue;
        std::smatch match;
        if (!std::regex_search(line, match, size)) continue;
        const int width = std::stoi(match.str(1));
        const int height = std::stoi(match.str(2));
        if (width > 0 && height > 0) {
            description.video_size = std::pair{width, height};
            read_picture_shape(line, description);
        }
    }
    return description;
}

// One version of a file, as far as a description depends on it.
struct FileVersion {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> version_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FileVersion{size, modified};
}

// Descriptions of recently probed files; a changed file or executable is described anew.
class DescriptionCache {
public:
    struct Versions {
        FileVersion input;
        std::optional<FileVersion> executable;
        bool operator==(const Versions&) const = default;
    };

    std::optional<MediaDescription> find(const std::string& key, const Versions& versions) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        if (it == entries_.end() || !(it->second.versions == versions)) return std::nullopt;
        it->second.last_use = ++clock_;
        return it->second.description;
    }

    void store(const std::string& key, const Versions& versions, const MediaDescription& description) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= CAPACITY && !entries_.contains(key)) {
            entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a.second.last_use < b.second.last_use;
            }));
        }
        entries_[key] = Entry{versions, description, ++clock_};
    }

private:
    static constexpr std::size_t CAPACITY = 256;
    struct Entry {
        Versions versions;
        MediaDescription description;
        std::uint64_t last_use = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::uint64_t clock_ = 0;
};

DescriptionCache& description_cache() {
    static DescriptionCache cache;
    return cache;
}

}  // namespace

MediaDescription describe_media(const fs::path& path, const BatchSettings* settings) {
    std::string binary;
    try {
        binary = settings ? ffmpeg_binary(settings->ffmpeg_path, settings->ffmpeg_mode) : ffmpeg_binary();
    } catch (...) {
        return {};
    }
    const auto input = version_of(path);
    std::optional<DescriptionCache::Versions> versions;
    std::string key;
    if (input) {
        const auto resolved = find_executable(binary);
        versions = DescriptionCache::Versions{*input, resolved ? version_of(*resolved) : std::nullopt};
        std::error_code ec;
        key = binary + '\n' + fs::absolute(path, ec).lexically_normal().string();
        if (const auto known = description_cache().find(key, *versions)) return *known;
    }
    const auto text = describe_input(path, binary);
    if (!text) return {};
    const MediaDescription description = read_description(*text);
    if (versions) description_cache().store(key, *versions, description);
    return description;
}

double probe_duration_via_ffmpeg(const fs::path& path, const BatchSettings* settings) {
    return describe_media(path, settings).duration;
}

double probe_duration_with_settings(const fs::path& path, const BatchSettings& settings) {
    return describe_media(path, &settings).duration;
}

double probe_duration(const fs::path& path) { return describe_media(path).duration; }

bool probe_has_audio_stream(const fs::path& path, const BatchSettings& settings) {
    return describe_media(path, &settings).has_audio;
}

std::optional<std::pair<int, int>> probe_video_size_with_settings(const fs::path& path, const BatchSettings& settings) {
    return describe_media(path, &settings).video_size;
}

std::uint32_t _creationflags() { return NO_CONSOLE_CREATION_FLAGS; }

}  // namespace corvanta
