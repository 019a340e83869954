/*
 * Answers questions about names: which packaged file a font name maps to, and which media kind a
 * path's suffix puts it in. media_kind does the work for the is_*_file tests and
 * file_matches_mode. It cuts the suffix out with path_suffix and lower-cases it into a small stack
 * buffer, so no call allocates.
 */
#include "constants.hpp"

#include <algorithm>
#include <cctype>

namespace corvanta {

// A linear search over the few entries; an unknown name gives an empty view.
std::string_view font_file_for(std::string_view font_name) {
    for (const auto& [name, file] : FONT_FILES) {
        if (name == font_name) return file;
    }
    return {};
}

std::string lower_suffix(const std::filesystem::path& path) {
    std::string suffix = path.extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix;
}

// Only '/' separates components here. Example: "a/b.tar.gz" gives ".gz", while "a/.profile" and
// "dir/" give "".
std::string_view path_suffix(std::string_view path_text) {
    const std::size_t slash = path_text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
    // ".", ".." and two-byte names such as ".x" have no suffix.
    if (name.size() <= 2 && !name.empty() && name[0] == '.') return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

MediaKind media_kind(std::string_view path_text) {
    const std::string_view suffix = path_suffix(path_text);
    // No suffix in the sets is longer than this.
    constexpr std::size_t longest = 5;
    static_assert(std::all_of(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(),
                              [](std::string_view s) { return s.size() <= longest; }));
    // The length test comes before the copy so it never overruns the five-byte buffer; a six-byte
    // suffix is none without being looked up.
    if (suffix.empty() || suffix.size() > longest) return MediaKind::none;
    char lowered[longest];
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = suffix[i];
        // Only ASCII capitals are lowered; every other byte is kept as it is.
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view key(lowered, suffix.size());
    const auto in = [&](const auto& set) { return std::find(set.begin(), set.end(), key) != set.end(); };
    if (in(IMAGE_EXTENSIONS)) return MediaKind::image;
    if (in(AUDIO_EXTENSIONS)) return MediaKind::audio;
    if (in(VIDEO_EXTENSIONS)) return MediaKind::video;
    return MediaKind::none;
}

bool is_image_file(const std::filesystem::path& path) { return media_kind(path.native()) == MediaKind::image; }
bool is_audio_file(const std::filesystem::path& path) { return media_kind(path.native()) == MediaKind::audio; }
bool is_video_file(const std::filesystem::path& path) { return media_kind(path.native()) == MediaKind::video; }
bool is_media_file(const std::filesystem::path& path) { return media_kind(path.native()) != MediaKind::none; }

bool file_matches_mode(std::string_view path_text, std::string_view mode) {
    if (mode == "image") return media_kind(path_text) == MediaKind::image;
    if (mode == "video") {
        const MediaKind kind = media_kind(path_text);
        return kind == MediaKind::video || kind == MediaKind::audio;
    }
    // Any other mode, the empty one too, accepts every path, media or not.
    return true;
}

}  // namespace corvanta
