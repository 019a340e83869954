// The written formats as the files on disk show them: every row of the format
// table is checked against what the image step really writes, and the suffix
// sets the rest of the program derives from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "constants.hpp"
#include "processors/image/image_processor.hpp"
#include "processors/image/save_formats.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

TEST(SaveFormats, TheQueueTakesExactlyTheseImageSuffixesInAnyLetterCase) {
    struct Case {
        std::string_view suffix;
        bool image;
    };
    const std::vector<Case> cases = {
        {".bmp", true},   {".jpg", true},   {".jpeg", true}, {".png", true},  {".tif", true},
        {".tiff", true},  {".webp", true},  {".avif", true}, {".heic", true}, {".gif", false},
        {".heif", false}, {".jpe", false},  {".svg", false}, {".pdf", false}, {".ppm", false},
        {".jxl", false},  {".ico", false},  {"", false},
    };
    for (const Case& c : cases) {
        for (const std::string& name : {"a" + std::string(c.suffix), "A" + upper(c.suffix)}) {
            EXPECT_EQ(is_image_file(name), c.image) << name;
        }
    }
}

TEST(SaveFormats, EveryWrittenSuffixIsReadBackAsAnImage) {
    for (std::string_view suffix : SAVE_FORMAT_SUFFIXES) {
        EXPECT_TRUE(is_image_file("x" + std::string(suffix))) << suffix;
    }
}

TEST(SaveFormats, TableRowsAreDistinctAndComplete) {
    std::set<std::string_view> suffixes;
    std::set<std::string_view> choices;
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        EXPECT_EQ(&save_format_info(row.format), &row);
        EXPECT_FALSE(row.suffixes[0].empty());
        EXPECT_FALSE(row.loader.empty());
        for (std::string_view suffix : row.suffixes) {
            if (suffix.empty()) continue;
            EXPECT_TRUE(suffixes.insert(suffix).second) << suffix << " is in two rows";
            EXPECT_EQ(suffix, to_lower(std::string(suffix)));
            EXPECT_EQ(save_format_for_suffix(suffix), &row);
        }
        if (!row.choice.empty()) {
            EXPECT_TRUE(choices.insert(row.choice).second) << row.choice;
            BatchSettings s;
            s.image_target_format = std::string(row.choice);
            EXPECT_EQ(output_extension("photo.png", s), row.suffixes[0]) << row.choice;
        }
    }
    EXPECT_EQ(IMAGE_FORMAT_CHOICES.front(), KEEP_SOURCE_FORMAT);
}

// Each row against the file the image step writes for each of its suffixes:
// the decoder that reads it, whether the alpha of the source survives, whether
// the author and comment are in the file, and whether a target size lowers the
// quality.
TEST(SaveFormats, EveryRowDescribesTheFileTheImageStepWrites) {
    TempDir dir;
    // The decoder goes by content, so one PNG under each suffix is a source of
    // that suffix; with the format switch off the output keeps it.
    const fs::path png = testing::save_fixture(testing::noise_rgb(48, 32, 3, 4), dir / "src.png");
    BatchSettings base;
    base.format_enabled = false;
    base.metadata_enabled = true;
    base.metadata_author = "Ada Lovelace";
    base.metadata_comment = "Analytical engine";
    base.quality = 95;
    int run = 0;
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        for (std::string_view suffix : row.suffixes) {
            if (suffix.empty()) continue;
            SCOPED_TRACE(std::string(suffix));
            const fs::path source = dir / "in" / ("src" + std::string(suffix));
            fs::create_directories(source.parent_path());
            fs::copy_file(png, source);
            BatchSettings s = base;
            const FileJobResult plain = process_image(source, dir / std::to_string(++run), s, 0);
            ASSERT_TRUE(plain.success) << plain.message;
            EXPECT_EQ(fs::path(plain.output_path).extension().string(), suffix);

            const testing::ImageProbe probe = testing::probe_image(plain.output_path);
            EXPECT_NE(to_lower(probe.loader).find(row.loader), std::string::npos) << probe.loader;
            EXPECT_EQ(probe.bands, row.keeps_alpha ? 4 : 3);

            // PNG text may be compressed; the other stores hold the text as it is.
            const vips::VImage written = vips::VImage::new_from_file(plain.output_path.c_str());
            const bool exif = written.get_typeof("exif-ifd0-Artist") != 0;
            const bool png_text = written.get_typeof("png-comment-0-Author") != 0;
            const bool in_bytes = testing::read_file(plain.output_path).find(base.metadata_author) != std::string::npos;
            EXPECT_EQ(exif || png_text || in_bytes, row.metadata != MetadataStore::none);
            EXPECT_EQ(exif, row.metadata == MetadataStore::exif);
            EXPECT_EQ(png_text, row.metadata == MetadataStore::png_text);
            if (row.metadata == MetadataStore::tiff_tags) {
                EXPECT_EQ(std::string(written.get_string("image-description")), base.metadata_comment);
            }

            s.target_filesize_kb = 1;
            const FileJobResult sized = process_image(source, dir / std::to_string(++run), s, 0);
            ASSERT_TRUE(sized.success) << sized.message;
            if (row.sized_by_quality) {
                EXPECT_LT(sized.after_size, plain.after_size);
            } else {
                EXPECT_EQ(sized.after_size, plain.after_size);
            }
        }
    }
}

}  // namespace
}  // namespace corvanta
