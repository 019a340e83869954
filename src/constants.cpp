#include "constants.hpp"

#include <algorithm>
#include <cctype>

namespace corvanta {

namespace {
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, const std::string& value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}
}  // namespace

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

bool is_image_file(const std::filesystem::path& path) { return contains(IMAGE_EXTENSIONS, lower_suffix(path)); }
bool is_audio_file(const std::filesystem::path& path) { return contains(AUDIO_EXTENSIONS, lower_suffix(path)); }
bool is_video_file(const std::filesystem::path& path) { return contains(VIDEO_EXTENSIONS, lower_suffix(path)); }
bool is_media_file(const std::filesystem::path& path) {
    const std::string suffix = lower_suffix(path);
    return contains(IMAGE_EXTENSIONS, suffix) || contains(AUDIO_EXTENSIONS, suffix) ||
           contains(VIDEO_EXTENSIONS, suffix);
}

}  // namespace corvanta
