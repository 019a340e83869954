// The image formats the pipeline writes, each described once: the value the
// page offers for it, its file suffixes, whether it keeps alpha, where it stores
// the author and comment, whether a target file size is searched by quality, and
// the decoder that reads it back. The image step, the readable suffixes, the
// decoder allow-list, the page's choices and the file-mode corrections are all
// derived from this table. Constant data without a library behind it: the
// interface includes it as well. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvanta {

enum class SaveFormat { Jpeg, Png, Webp, Avif, Tiff, Heic, Bmp };

// How a format holds the author and comment.
enum class MetadataStore {
    none,       // the file is left as written
    exif,       // Artist and ImageDescription in an EXIF block
    png_text,   // "Author" and "Creator" text chunks
    tiff_tags,  // Artist and ImageDescription in the first image directory
};

struct SaveFormatInfo {
    SaveFormat format;
    // The page's choice for it; empty when it is written only for a source of its own kind.
    std::string_view choice;
    // Lower case with the dot; the first one is what the choice writes. Unused slots stay empty.
    std::array<std::string_view, 2> suffixes;
    bool keeps_alpha;
    MetadataStore metadata;
    // A target file size is met by lowering the quality step by step.
    bool sized_by_quality;
    // Part of the decoder's name (compared in lower case) that reads the format back.
    std::string_view loader;
    // For a generic decoder: the first bytes a file must have to be read as this format.
    std::string_view magic;
};

// In the order the page offers the choices.
inline constexpr std::array<SaveFormatInfo, 7> SAVE_FORMATS = {{
    {SaveFormat::Jpeg, "jpg", {".jpg", ".jpeg"}, false, MetadataStore::exif, true, "jpeg", ""},
    {SaveFormat::Png, "png", {".png", ""}, true, MetadataStore::png_text, false, "png", ""},
    {SaveFormat::Webp, "webp", {".webp", ""}, false, MetadataStore::exif, true, "webp", ""},
    {SaveFormat::Avif, "avif", {".avif", ""}, false, MetadataStore::none, false, "heif", ""},
    {SaveFormat::Tiff, "tiff", {".tiff", ".tif"}, true, MetadataStore::tiff_tags, false, "tiff", ""},
    {SaveFormat::Heic, "heic", {".heic", ""}, true, MetadataStore::none, false, "heif", ""},
    // BMP has no native decoder; the ImageMagick one is used for BMP only.
    {SaveFormat::Bmp, "", {".bmp", ""}, true, MetadataStore::none, false, "magick", "BM"},
}};

// The page's choice that keeps each source's own format.
inline constexpr std::string_view KEEP_SOURCE_FORMAT = "original";

namespace save_formats_detail {
constexpr std::size_t choice_count() {
    std::size_t n = 1;  // KEEP_SOURCE_FORMAT
    for (const SaveFormatInfo& row : SAVE_FORMATS) n += row.choice.empty() ? 0 : 1;
    return n;
}
constexpr std::size_t suffix_count() {
    std::size_t n = 0;
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        for (std::string_view suffix : row.suffixes) n += suffix.empty() ? 0 : 1;
    }
    return n;
}
}  // namespace save_formats_detail

// The page's choices: "original" first, then the table's choices in its order.
inline constexpr auto IMAGE_FORMAT_CHOICES = [] {
    std::array<std::string_view, save_formats_detail::choice_count()> out{};
    std::size_t i = 0;
    out[i++] = KEEP_SOURCE_FORMAT;
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        if (!row.choice.empty()) out[i++] = row.choice;
    }
    return out;
}();

// Every suffix the table writes; the image files the queue accepts.
inline constexpr auto SAVE_FORMAT_SUFFIXES = [] {
    std::array<std::string_view, save_formats_detail::suffix_count()> out{};
    std::size_t i = 0;
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        for (std::string_view suffix : row.suffixes) {
            if (!suffix.empty()) out[i++] = suffix;
        }
    }
    return out;
}();

// The row of a lower-case suffix with its dot, or nullptr.
constexpr const SaveFormatInfo* save_format_for_suffix(std::string_view lower_suffix) {
    if (lower_suffix.empty()) return nullptr;
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        for (std::string_view suffix : row.suffixes) {
            if (suffix == lower_suffix) return &row;
        }
    }
    return nullptr;
}

constexpr const SaveFormatInfo& save_format_info(SaveFormat format) {
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        if (row.format == format) return row;
    }
    return SAVE_FORMATS[0];  // every enumerator has a row (checked by the tests)
}

}  // namespace corvanta
