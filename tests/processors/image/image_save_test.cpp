// save_image and write_metadata: compression per format, the target-size search
// and the author/comment metadata, read back from the written files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "processors/image/image_processor.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::gradient_rgb;
using testing::noise_rgb;
using testing::read_file;
using testing::TempDir;

// The first value (the DC step) of the first quantisation table of a JPEG file.
int first_luma_quantiser(const std::string& jpeg) {
    // Starts past the two-byte start marker and looks for the FF DB table marker; the DC value
    // sits five bytes on, after the marker, the two length bytes and the precision/index byte, and
    // i + 5 < size keeps that read in range.
    for (std::size_t i = 2; i + 5 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xff && static_cast<unsigned char>(jpeg[i + 1]) == 0xdb) {
            return static_cast<unsigned char>(jpeg[i + 5]);
        }
    }
    // -1 means no table was found, which no quality can match.
    return -1;
}

// The libjpeg quantiser for the DC step of the luminance table at a quality.
int expected_dc_quantiser(int quality) {
    // Scales the luminance DC base value 16 the way libjpeg does: quality 82 gives scale 36 and
    // (576 + 50) / 100 = 6, quality 37 gives 135 and 22, and quality 75 gives 50 and 8.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    return std::clamp((16 * scale + 50) / 100, 1, 255);
}

// Reads one tag of the first directory of a classic TIFF file: ASCII tags as
// their text, SHORT tags as their number.
std::optional<std::string> tiff_tag(const std::string& tiff, int wanted) {
    // "II" marks little-endian, and anything else is read as big-endian.
    const bool le = tiff.compare(0, 2, "II") == 0;
    // at() throws on a file too short for the offsets it names.
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(tiff.at(at + i)))
                 << (8 * (le ? i : n - 1 - i));
        }
        return v;
    };
    // Offset 4 holds the first directory's offset; the directory holds a 2-byte entry count and
    // then 12-byte entries of tag, type, count and value or offset.
    const std::uint32_t ifd = get(4, 4);
    const std::uint32_t count = get(ifd, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if (static_cast<int>(get(at, 2)) != wanted) continue;
        const std::uint32_t type = get(at + 2, 2);
        const std::uint32_t n = get(at + 4, 4);
        // Type 3 is SHORT: the first value in the entry is returned, so compression tag 259 yields
        // text such as "5".
        if (type == 3) return std::to_string(get(at + 8, 2));
        // Four bytes or fewer are stored in the entry itself, and longer text sits at the offset
        // it gives; n counts bytes, which holds for ASCII.
        const std::size_t where = n <= 4 ? at + 8 : get(at + 8, 4);
        std::string text = tiff.substr(where, n);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    return std::nullopt;
}

// The text chunks of a PNG file: chunk type, keyword and the text after the keyword's header.
struct PngText {
    std::string type, keyword, text;
};
std::vector<PngText> png_texts(const std::string& png) {
    std::vector<PngText> texts;
    // Starts after the 8-byte signature.
    std::size_t at = 8;
    auto be32 = [&](std::size_t i) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(i))) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(i + 1))) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(i + 2))) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(i + 3)));
    };
    // Each chunk has 12 bytes besides its data (length, type and CRC), so fewer remaining bytes
    // end the walk.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be32(at);
        const std::string type = png.substr(at + 4, 4);
        // substr shortens the data when length runs past the end of the file.
        const std::string data = png.substr(at + 8, length);
        if (type == "tEXt" || type == "iTXt" || type == "zTXt") {
            // The keyword ends at the first NUL; for zTXt the rest still holds the method byte and
            // compressed bytes as they are.
            const std::size_t nul = data.find('\0');
            std::string rest = data.substr(nul + 1);
            if (type == "iTXt") {  // flag, method, language\0, translated keyword\0
                // Skips the compression flag and method bytes, then the language tag and
                // translated keyword up to their NULs; the text left is compressed when the flag
                // is set.
                rest = rest.substr(2);
                rest = rest.substr(rest.find('\0') + 1);
                rest = rest.substr(rest.find('\0') + 1);
            }
            texts.push_back({type, data.substr(0, nul), rest});
        }
        // Moves past length, type, data and CRC to the next chunk.
        at += 12 + length;
    }
    return texts;
}

// A target of 0 leaves the size search off, which the pipeline test relies on when it clears its
// target.
BatchSettings with_quality(int quality, int target_kb = 0) {
    BatchSettings s;
    s.quality = quality;
    s.target_filesize_kb = target_kb;
    return s;
}

TEST(ImageSave, TargetFileSizeSearch) {
    TempDir dir;
    const vips::VImage busy = noise_rgb(640, 480);
    struct Case {
        BatchSettings settings;
        int quality_written;
    };
    // A target is set while compression is off, to show that the target is then ignored.
    BatchSettings off = with_quality(82, 1);
    off.compression_enabled = false;
    // Each case gives the quality the file must carry, recovered from its DC quantiser: 37 gives
    // 22, 82 gives 6, 90 gives 3, 40 gives 20, 30 gives 27 and 75 gives 8, so every value is
    // distinct.
    const std::vector<Case> cases = {
        {with_quality(82, 1), 37},       // never reached: the last try, 37, is written
        {with_quality(82, 100000), 82},  // reached at once
        {with_quality(90, 1), 40},       // 90, 85, ..., 40 is the last try
        {with_quality(30, 1), 30},       // below 35: no search, the ordinary save
        {off, 75},                       // compression off: the encoder's defaults
    };
    for (const auto& c : cases) {
        // The same path is reused, so each save replaces the last.
        const fs::path path = dir / "t.jpg";
        save_image(busy, path, c.settings);
        EXPECT_EQ(first_luma_quantiser(read_file(path)), expected_dc_quantiser(c.quality_written))
            << "quality " << c.settings.quality << " target " << c.settings.target_filesize_kb;
    }
    // A reachable target is met (this picture needs about 150 KB at quality 95).
    const vips::VImage mixed =
        (gradient_rgb(640, 480).cast(VIPS_FORMAT_FLOAT) * 0.8 + busy.cast(VIPS_FORMAT_FLOAT) * 0.2)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The mix is mostly smooth gradient with 20% noise, so a WebP between 25 and 50 KB is
    // reachable.
    const fs::path webp = dir / "t.webp";
    save_image(mixed, webp, with_quality(95, 50));
    EXPECT_LE(fs::file_size(webp), 50u * 1024u);
    EXPECT_GT(fs::file_size(webp), 25u * 1024u);  // not lowered further than needed
    // The content really is WebP after the size search.
    EXPECT_EQ(testing::probe_image(webp).loader, "webpload");
}

TEST(ImageSave, PngAndTiffCompressionChoices) {
    TempDir dir;
    const vips::VImage image = gradient_rgb(300, 200);
    BatchSettings lossless;
    lossless.lossless = true;
    BatchSettings lossy;
    lossy.lossless = false;
    BatchSettings plain;
    plain.compression_enabled = false;

    save_image(image, dir / "l.png", lossless);
    save_image(image, dir / "z.png", lossy);
    // 300 x 200 x 3 = 180000 bytes of raw pixels, a floor only an uncompressed store reaches.
    EXPECT_GE(fs::file_size(dir / "l.png"), 300u * 200u * 3u);  // level 0 stores the pixels as they are
    EXPECT_LT(fs::file_size(dir / "z.png"), fs::file_size(dir / "l.png"));

    save_image(image, dir / "l.tif", lossless);
    save_image(image, dir / "z.tiff", lossy);
    save_image(image, dir / "p.tif", plain);
    // Tag 259 is TIFF's compression field.
    EXPECT_EQ(tiff_tag(read_file(dir / "l.tif"), 259), "5");   // LZW
    EXPECT_EQ(tiff_tag(read_file(dir / "z.tiff"), 259), "8");  // Adobe Deflate
    EXPECT_EQ(tiff_tag(read_file(dir / "p.tif"), 259), "1");   // encoder default: none
}

TEST(ImageSave, UnknownExtensionFailsAndWritesNothing) {
    TempDir dir;
    try {
        // .gif is not an output format, and the failure must name the extension.
        save_image(gradient_rgb(10, 10), dir / "x.gif", BatchSettings{});
        FAIL() << "expected a failure";
    } catch (const ImageError& error) {
        EXPECT_NE(std::string(error.what()).find("Unsupported output format: .gif"), std::string::npos);
    }
    // Nothing, not even a placeholder, is created before the format is refused.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ImageSave, FailedSaveLeavesNoFileBehind) {
    TempDir dir;
    const fs::path path = dir / "keep.webp";
    { std::ofstream(path, std::ios::binary) << "previous"; }
    // WebP cannot hold more than 16383 pixels a side: the encoder fails mid-save.
    EXPECT_THROW(save_image(gradient_rgb(16400, 2), path, BatchSettings{}), ImageError);
    // The earlier file keeps its content, so the failed encode never wrote into it.
    EXPECT_EQ(read_file(path), "previous");
    // One entry only: no temporary is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ImageSave, BmpOutputNameIsTakenLiterally) {
    // Characters that some writers read as patterns in a file name.
    TempDir dir;
    // Names with printf-style and bracket characters; each must be written under exactly that
    // name, three files in all.
    for (const std::string name : {"shot%d.bmp", "frame[1].bmp", "a%s b.bmp"}) {
        const fs::path path = dir / name;
        save_image(gradient_rgb(30, 20), path, BatchSettings{});
        const auto probe = testing::probe_image(path);
        EXPECT_EQ(probe.width, 30) << name;
        EXPECT_EQ(probe.loader, "magickload") << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// written saves a 64 x 48 gradient without metadata, and the tests then apply write_metadata to
// that file.
class ImageMetadata : public ::testing::Test {
protected:
    fs::path written(const std::string& name) {
        const fs::path path = dir_ / name;
        save_image(gradient_rgb(64, 48), path, BatchSettings{});
        return path;
    }
    BatchSettings settings_ = [] {
        BatchSettings s;
        s.metadata_enabled = true;
        // The non-ASCII œ makes the PNG test below expect international text.
        s.metadata_author = "Jane Dœ (studio)";
        s.metadata_comment = "Spring catalogue, take 2";
        return s;
    }();
    TempDir dir_;
};

TEST_F(ImageMetadata, ExifArtistAndDescriptionInJpegAndWebp) {
    for (const std::string name : {"m.jpg", "m.jpeg", "m.webp"}) {
        const fs::path path = written(name);
        write_metadata(path, settings_);
        const vips::VImage image = vips::VImage::new_from_file(path.c_str());
        ASSERT_NE(image.get_typeof("exif-ifd0-Artist"), 0u) << name;
        // rfind(x, 0) == 0 tests for a prefix: the read-back Artist may carry text after the
        // author, so only the author and " (" are compared.
        EXPECT_EQ(
            std::string(image.get_string("exif-ifd0-Artist")).rfind(settings_.metadata_author + " (", 0), 0u)
            << name << ": " << image.get_string("exif-ifd0-Artist");
        EXPECT_EQ(
            std::string(image.get_string("exif-ifd0-ImageDescription")).rfind(settings_.metadata_comment, 0),
            0u)
            << name;
    }
}

TEST_F(ImageMetadata, OnlyTheGivenFieldsAreWritten) {
    BatchSettings s = settings_;
    s.metadata_comment.clear();
    const fs::path jpg = written("a.jpg");
    write_metadata(jpg, s);
    const vips::VImage image = vips::VImage::new_from_file(jpg.c_str());
    EXPECT_NE(image.get_typeof("exif-ifd0-Artist"), 0u);
    // An empty comment writes no description field at all, not an empty one.
    EXPECT_EQ(image.get_typeof("exif-ifd0-ImageDescription"), 0u);

    const fs::path png = written("a.png");
    write_metadata(png, s);
    const vips::VImage text = vips::VImage::new_from_file(png.c_str());
    EXPECT_EQ(std::string(text.get_string("png-comment-0-Author")), s.metadata_author);
    // Author is still stored as comment 0, and with no comment there is no Creator entry.
    EXPECT_EQ(text.get_typeof("png-comment-1-Creator"), 0u);
}

TEST_F(ImageMetadata, PngTextChunks) {
    const fs::path path = written("m.png");
    write_metadata(path, settings_);
    const vips::VImage image = vips::VImage::new_from_file(path.c_str());
    EXPECT_EQ(std::string(image.get_string("png-comment-0-Author")), settings_.metadata_author);
    // The author goes under the keyword Author and the comment under Creator.
    EXPECT_EQ(std::string(image.get_string("png-comment-1-Creator")), settings_.metadata_comment);
}

TEST_F(ImageMetadata, TiffArtistAndDescriptionTags) {
    for (const std::string name : {"m.tif", "m.tiff"}) {
        const fs::path path = written(name);
        // The average before the rewrite is compared with the average after it.
        const double average = testing::decode(path).avg();
        write_metadata(path, settings_);
        const std::string bytes = read_file(path);
        // 315 is Artist and 270 is ImageDescription in the first directory.
        EXPECT_EQ(tiff_tag(bytes, 315), settings_.metadata_author) << name;
        EXPECT_EQ(tiff_tag(bytes, 270), settings_.metadata_comment) << name;
        const vips::VImage image = vips::VImage::new_from_file(path.c_str());
        EXPECT_EQ(std::string(image.get_string("image-description")), settings_.metadata_comment);
        EXPECT_EQ(image.width(), 64);
        EXPECT_DOUBLE_EQ(image.avg(), average);  // the pixels survive the rewrite
    }
}

TEST_F(ImageMetadata, FormatsWithoutMetadataAreLeftUntouched) {
    for (const std::string name : {"m.avif", "m.heic", "m.bmp"}) {
        const fs::path path = written(name);
        const std::string before = read_file(path);
        write_metadata(path, settings_);
        // The whole byte content is compared, so even a rewrite with the same pixels would fail.
        EXPECT_EQ(read_file(path), before) << name;
    }
}

TEST_F(ImageMetadata, PipelineWritesMetadataUnlessExifIsRemoved) {
    const fs::path src = testing::save_fixture(gradient_rgb(300, 200), dir_ / "in" / "src.png");
    BatchSettings s = settings_;
    s.resize_value = 100;
    // A small resize keeps the run quick; metadata from the settings is expected in the default
    // output.
    const FileJobResult with = process_image(src, dir_ / "with", s, 0);
    ASSERT_TRUE(with.success) << with.message;
    EXPECT_NE(vips::VImage::new_from_file(with.output_path.c_str()).get_typeof("exif-ifd0-Artist"), 0u);

    // remove_exif also suppresses the author and comment taken from the settings.
    s.remove_exif = true;
    const FileJobResult without = process_image(src, dir_ / "without", s, 0);
    ASSERT_TRUE(without.success) << without.message;
    EXPECT_EQ(vips::VImage::new_from_file(without.output_path.c_str()).get_typeof("exif-ifd0-Artist"), 0u);

    s.remove_exif = false;
    s.image_target_format = "avif";
    const FileJobResult avif = process_image(src, dir_ / "avif", s, 0);
    ASSERT_TRUE(avif.success) << avif.message;
    // AVIF carries no metadata, yet the job reports plain success with no added note.
    EXPECT_EQ(avif.message, "Processed");
}

TEST_F(ImageMetadata, TextTooLongForAnExifBlockFailsTheFile) {
    // JPEG and WebP writers drop an EXIF block beyond about 64 KB without a word.
    const fs::path src = testing::save_fixture(gradient_rgb(40, 30), dir_ / "in" / "src.png");
    BatchSettings s = settings_;
    // 70000 bytes exceed the roughly 64 KB an EXIF block can hold.
    s.metadata_comment = std::string(70000, 'x');
    for (const std::string format : {"jpg", "webp"}) {
        s.image_target_format = format;
        const FileJobResult r = process_image(src, dir_ / format, s, 0);
        EXPECT_FALSE(r.success) << format;
        EXPECT_NE(r.message.find("too long"), std::string::npos) << r.message;
        // No output may stand under the final name.
        EXPECT_FALSE(fs::exists(dir_ / format / ("src." + format))) << format;
    }
}

TEST_F(ImageMetadata, QualityCompressionAndTargetSizeHoldWithMetadata) {
    const fs::path src = testing::save_fixture(noise_rgb(320, 240), dir_ / "in" / "busy.png");
    BatchSettings s = settings_;
    s.resize_value = 320;
    s.quality = 95;
    const FileJobResult jpeg = process_image(src, dir_ / "q", s, 0);
    ASSERT_TRUE(jpeg.success) << jpeg.message;
    // At quality 95 the scale is 10, so the DC quantiser is (160 + 50) / 100 = 2.
    EXPECT_EQ(first_luma_quantiser(read_file(jpeg.output_path)), expected_dc_quantiser(95));
    EXPECT_NE(vips::VImage::new_from_file(jpeg.output_path.c_str()).get_typeof("exif-ifd0-Artist"), 0u);

    s.quality = 82;
    s.target_filesize_kb = 30;  // met near quality 62, metadata included; 36 KB at the default 75
    const FileJobResult sized = process_image(src, dir_ / "t", s, 0);
    ASSERT_TRUE(sized.success) << sized.message;
    EXPECT_LE(sized.after_size, 30 * 1024);
    // A quantiser below 20 (quality 40) shows that the search stopped above its lowest try.
    EXPECT_LT(first_luma_quantiser(read_file(sized.output_path)), expected_dc_quantiser(40));
    EXPECT_NE(vips::VImage::new_from_file(sized.output_path.c_str()).get_typeof("exif-ifd0-Artist"), 0u);

    s.target_filesize_kb = 0;
    s.lossless = true;
    s.image_target_format = "tiff";
    const FileJobResult tiff = process_image(src, dir_ / "tif", s, 0);
    ASSERT_TRUE(tiff.success) << tiff.message;
    const std::string bytes = read_file(tiff.output_path);
    EXPECT_EQ(tiff_tag(bytes, 259), "5");  // LZW kept
    // Writing the Artist tag keeps the LZW compression from lossless.
    EXPECT_EQ(tiff_tag(bytes, 315), settings_.metadata_author);

    s.image_target_format = "png";
    const FileJobResult png = process_image(src, dir_ / "png", s, 0);
    ASSERT_TRUE(png.success) << png.message;
    // 320 x 240 x 3 = 230400 bytes, reached only by uncompressed storage.
    EXPECT_GE(png.after_size, 320 * 240 * 3);  // level 0 kept
}

TEST_F(ImageMetadata, NonAsciiPngTextIsWrittenAsInternationalText) {
    const fs::path path = written("u.png");
    write_metadata(path, settings_);  // author "Jane Dœ (studio)", comment plain ASCII
    const auto texts = png_texts(read_file(path));
    // One chunk each for Author and Creator, in that order.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].type, "iTXt");
    EXPECT_EQ(texts[0].keyword, "Author");
    EXPECT_EQ(texts[0].text, settings_.metadata_author);  // UTF-8 bytes as they are, uncompressed
    // The ASCII comment uses a plain text chunk instead.
    EXPECT_NE(texts[1].type, "iTXt");
    EXPECT_EQ(texts[1].keyword, "Creator");
    const vips::VImage image = vips::VImage::new_from_file(path.c_str());
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(std::string(image.get_string("png-comment-1-Creator")), settings_.metadata_comment);
}

TEST_F(ImageMetadata, SourceMetadataIsNotCarriedOver) {
    // Copied so that set can attach fields to this image, which the JPEG save then stores.
    vips::VImage tagged = gradient_rgb(300, 200).copy();
    tagged.set("exif-ifd0-Artist", "Somebody Else");
    tagged.set("exif-ifd0-Make", "Camera");
    const fs::path src = testing::save_fixture(tagged, dir_ / "in" / "tagged.jpg");
    // Guards the premise that the source really carries camera metadata.
    ASSERT_NE(vips::VImage::new_from_file(src.c_str()).get_typeof("exif-ifd0-Make"), 0u);
    BatchSettings s;
    s.resize_value = 100;
    const FileJobResult r = process_image(src, dir_ / "out", s, 0);
    ASSERT_TRUE(r.success) << r.message;
    const vips::VImage out = vips::VImage::new_from_file(r.output_path.c_str());
    // With default settings neither source field reaches the output.
    EXPECT_EQ(out.get_typeof("exif-ifd0-Make"), 0u);
    EXPECT_EQ(out.get_typeof("exif-ifd0-Artist"), 0u);
}

}  // namespace
}  // namespace corvanta
