// Product constants shared by the engine and the interface: name, version,
// fonts, the media extension sets and data file names. Immutable; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "processors/image/save_formats.hpp"

namespace corvanta {

inline constexpr std::string_view APP_NAME = "Corvanta";
inline constexpr std::string_view VERSION = "1.0.1";
inline constexpr std::string_view APP_WEBSITE = "https://corvanta.app";

// Font name to file name in the packaged folder "assets/fonts", in the order
// the font choices offer them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> FONT_FILES = {{
    {"Inter Variable", "InterVariable.ttf"},
    {"Montserrat Medium", "Montserrat-Medium.ttf"},
    {"Noto Sans Medium", "NotoSans-Medium.ttf"},
    {"Open Sans Medium", "OpenSans-Medium.ttf"},
    {"Roboto Medium", "Roboto-Medium.ttf"},
    {"Merriweather Sans Medium", "MerriweatherSans-Medium.ttf"},
}};

// The names of the packaged fonts: the choices of the font controls.
inline constexpr std::array<std::string_view, FONT_FILES.size()> FONT_CHOICES = [] {
    std::array<std::string_view, FONT_FILES.size()> names{};
    for (std::size_t i = 0; i < FONT_FILES.size(); ++i) names[i] = FONT_FILES[i].first;
    return names;
}();

// The video page's target formats: "original" keeps each source's own container.
inline constexpr std::array<std::string_view, 5> VIDEO_FORMAT_CHOICES = {"original", "mp4", "mov", "webm", "gif"};

inline constexpr std::string_view DEFAULT_FONT_NAME = "Montserrat Medium";
inline constexpr std::string_view FONTS_FOLDER = "assets/fonts";

// The file of a packaged font name, or an empty view when the name is not one of ours.
std::string_view font_file_for(std::string_view font_name);

// The image files the queue takes: every suffix the image step writes.
inline constexpr auto IMAGE_EXTENSIONS = SAVE_FORMAT_SUFFIXES;
inline constexpr std::array<std::string_view, 7> AUDIO_EXTENSIONS = {
    ".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac", ".opus"};
inline constexpr std::array<std::string_view, 7> VIDEO_EXTENSIONS = {
    ".avi", ".gif", ".m4v", ".mkv", ".mov", ".mp4", ".webm"};

inline constexpr std::string_view PRESET_FILE = "corvanta_presets.json";
inline constexpr std::string_view ERROR_LOG_FILE = "corvanta_errors.log";

// The last extension of a path in lower case, with its dot ("" when there is none).
std::string lower_suffix(const std::filesystem::path& path);

// The last suffix of a path's file name with its dot, as the path's extension
// reads it ("" for none, for a name that starts with its only dot, and for a
// path that ends in a separator); a view into the text, no allocation.
std::string_view path_suffix(std::string_view path_text);

// Which extension set a path's suffix (compared in lower case) is in; the sets
// do not overlap, and ".gif" is a video. No allocation: long queues ask it per row.
enum class MediaKind { none, image, audio, video };
MediaKind media_kind(std::string_view path_text);

// Membership of a file's lower-cased suffix in the extension sets. ".gif" is a video.
bool is_image_file(const std::filesystem::path& path);
bool is_audio_file(const std::filesystem::path& path);
bool is_video_file(const std::filesystem::path& path);
// Any of the three sets.
bool is_media_file(const std::filesystem::path& path);

// Whether a run in the mode takes a file: "image" takes images, "video" takes
// videos and audio, any other mode takes every file. No allocation.
bool file_matches_mode(std::string_view path_text, std::string_view mode);

}  // namespace corvanta
