/*
 * Builds a watermark block as an sRGB RGBA image and composites it onto a picture; the block holds
 * text drawn with a scalable or built-in font, a logo image, or both. A font's render gives fill
 * and outline coverage masks, which tighten cuts to their ink and Canvas paints in parsed colours
 * onto an optionally padded box. The logo is resized and its alpha scaled by the block alpha.
 * build_watermark_block chooses or combines the two blocks, place_watermark positions the block,
 * and apply_watermark composites it over only the covered area. Every size is scaled from the
 * image width against WATERMARK_REFERENCE_WIDTH.
 */
#include "processors/image/watermark.hpp"

#include <ft2build.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "processors/image/image_primitives.hpp"
#include "app_folders.hpp"
#include "text.hpp"

namespace corvanta {

using vips::VImage;

namespace {

// --- text helpers ---------------------------------------------------------------

std::vector<char32_t> decode_utf8(const std::string& text) {
    // The lead byte sets the sequence length and its payload bits (below 0x80 one byte, 110xxxxx
    // two, 1110xxxx three, anything else four), and each following byte adds six bits. For C3 A9
    // the result is (0x03 << 6) | 0x29 = U+00E9. A sequence cut off by the end of the string keeps
    // the bits read so far.
    const std::string clean = sanitize_utf8(text);
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < clean.size();) {
        const auto c = static_cast<unsigned char>(clean[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : 3;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < clean.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3f);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Halves rounding towards minus infinity, where plain division truncates towards zero: 7 gives 3
// and -7 gives -4, not -3.
int floor_div2(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// --- coverage masks -------------------------------------------------------------

struct Plane {
    int left = 0;  // position of column 0 relative to the pen origin
    int top = 0;   // position of row 0 relative to the baseline (down is positive)
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// Both planes placed on one canvas and cut to the smallest box holding any ink.
TextMask tighten(const std::vector<Plane>& fills, const std::vector<Plane>& outlines, bool with_outline) {
    // First pass: the union of the boxes of all non-empty planes, in pen coordinates. Empty
    // planes, such as a space's, are skipped. With none left, the mask stays 0 by 0 with no
    // pixels.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    auto extend = [&](const Plane& p) {
        if (p.width <= 0 || p.height <= 0) return;
        if (!any) {
            x0 = p.left, y0 = p.top, x1 = p.left + p.width, y1 = p.top + p.height;
            any = true;
        } else {
            x0 = std::min(x0, p.left), y0 = std::min(y0, p.top);
            x1 = std::max(x1, p.left + p.width), y1 = std::max(y1, p.top + p.height);
        }
    };
    for (const auto& p : fills) extend(p);
    for (const auto& p : outlines) extend(p);
    TextMask mask;
    if (!any) return mask;
    const int w = x1 - x0;
    const int h = y1 - y0;
    // Second pass: both kinds of plane are drawn on a canvas of that box. Overlapping glyphs keep
    // the larger coverage instead of adding, so no pixel exceeds 255.
    std::vector<unsigned char> fill(static_cast<std::size_t>(w) * h, 0);
    std::vector<unsigned char> outline(with_outline ? fill.size() : 0, 0);
    auto blit = [&](const Plane& p, std::vector<unsigned char>& dst) {
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                auto& d = dst[static_cast<std::size_t>(p.top - y0 + y) * w + (p.left - x0 + x)];
                d = std::max(d, p.pixels[static_cast<std::size_t>(y) * p.width + x]);
            }
        }
    };
    for (const auto& p : fills) blit(p, fill);
    for (const auto& p : outlines) blit(p, outline);

    // Third pass: the box shrinks to the pixels with non-zero coverage in either plane, since
    // glyph bitmaps can carry empty rows and columns. With no such pixel, the empty mask is
    // returned.
    int ix0 = w, iy0 = h, ix1 = -1, iy1 = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (fill[i] || (with_outline && outline[i])) {
                ix0 = std::min(ix0, x), iy0 = std::min(iy0, y), ix1 = std::max(ix1, x),
                iy1 = std::max(iy1, y);
            }
        }
    }
    if (ix1 < 0) return mask;
    mask.width = ix1 - ix0 + 1;
    mask.height = iy1 - iy0 + 1;
    mask.fill.resize(static_cast<std::size_t>(mask.width) * mask.height);
    if (with_outline) mask.outline.resize(mask.fill.size());
    // The outline plane, when asked for, has the same size as the fill, so both are painted at one
    // offset.
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            const std::size_t from = static_cast<std::size_t>(iy0 + y) * w + (ix0 + x);
            const std::size_t to = static_cast<std::size_t>(y) * mask.width + x;
            mask.fill[to] = fill[from];
            if (with_outline) mask.outline[to] = outline[from];
        }
    }
    return mask;
}

// --- the built-in font ----------------------------------------------------------

constexpr unsigned char BUILTIN_GLYPHS[][13] = {
#include "processors/image/builtin_font.inc"
};
constexpr int BUILTIN_CELL_WIDTH = 6;
constexpr int BUILTIN_CELL_HEIGHT = 13;
constexpr int BUILTIN_ASCENT = 11;

// Fallback font drawn from the fixed 6 by 13 bitmap cells of BUILTIN_GLYPHS. It ignores the
// outline width and has no pixel size, so every cell is 13 rows tall before tighten crops it.
class BuiltinFont final : public WatermarkFont {
public:
    bool is_builtin() const override { return true; }
    bool supports_outline() const override { return false; }
    TextMask render(const std::string& utf8_text, int) const override {
        std::vector<Plane> planes;
        int pen = 0;
        for (char32_t cp : decode_utf8(utf8_text)) {
            // Only code points 32 to 126 and 160 to 255 have a cell, stored in order from 32, so
            // the row is cp - 32 (U+00E9 uses row 201). Every other code point is drawn as '?'.
            const bool known = (cp >= 32 && cp < 127) || (cp >= 160 && cp <= 255);
            const auto& glyph = BUILTIN_GLYPHS[(known ? cp : U'?') - 32];
            Plane p;
            p.left = pen;
            // Each cell begins BUILTIN_ASCENT rows above the baseline and moves the pen by its
            // full width, with no kerning.
            p.top = -BUILTIN_ASCENT;
            p.width = BUILTIN_CELL_WIDTH;
            p.height = BUILTIN_CELL_HEIGHT;
            p.pixels.resize(BUILTIN_CELL_WIDTH * BUILTIN_CELL_HEIGHT);
            for (int y = 0; y < BUILTIN_CELL_HEIGHT; ++y) {
                for (int x = 0; x < BUILTIN_CELL_WIDTH; ++x) {
                    // Each byte is one cell row, its most significant bit being column 0, so only
                    // the top six bits are read.
                    p.pixels[y * BUILTIN_CELL_WIDTH + x] = (glyph[y] & (0x80 >> x)) ? 255 : 0;
                }
            }
            planes.push_back(std::move(p));
            pen += BUILTIN_CELL_WIDTH;
        }
        return tighten(planes, {}, false);
    }
};

// --- scalable fonts -------------------------------------------------------------

class FreeTypeFont final : public WatermarkFont {
public:
    // Owns a FreeType library instance and one face opened with it; the destructor releases the
    // face before its library. Copying is deleted so that each handle is released once.
    FreeTypeFont(FT_Library library, FT_Face face) : library_(library), face_(face) {}
    ~FreeTypeFont() override {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FreeTypeFont(const FreeTypeFont&) = delete;
    FreeTypeFont& operator=(const FreeTypeFont&) = delete;

    bool is_builtin() const override { return false; }
    bool supports_outline() const override { return true; }

    TextMask render(const std::string& utf8_text, int outline_width) const override {
        FT_Stroker stroker = nullptr;
        // A stroker exists only when an outline is asked for and can be made. Its radius is in
        // 26.6 fixed point, so width 2 gives 128. If creation fails, the text has no outline, and
        // tighten is told so.
        if (outline_width > 0 && FT_Stroker_New(library_, &stroker) == 0) {
            FT_Stroker_Set(stroker, static_cast<FT_Fixed>(outline_width) * 64, FT_STROKER_LINECAP_ROUND,
                           FT_STROKER_LINEJOIN_ROUND, 0);
        }
        const std::unique_ptr<FT_StrokerRec_, decltype(&FT_Stroker_Done)> stroker_owner(stroker,
                                                                                         &FT_Stroker_Done);
        std::vector<Plane> fills;
        std::vector<Plane> outlines;
        FT_Pos pen = 0;  // 26.6 pixels
        FT_UInt previous = 0;
        const bool kerning = FT_HAS_KERNING(face_);
        // The line's ink box from the glyph metrics, checked before each glyph is
        // drawn, so a size no picture can hold fails before its pixels are allocated.
        long long box_left = 0, box_top = 0, box_right = 0, box_bottom = 0;
        bool any_ink = false;
        for (char32_t cp : decode_utf8(utf8_text)) {
            const FT_UInt index = FT_Get_Char_Index(face_, cp);
            // Kerning adjusts the pen only between two glyphs the face has; index 0 breaks the
            // pair.
            if (kerning && previous && index) {
                FT_Vector delta{};
                if (FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
            }
            previous = index;
            // A glyph that fails to load is skipped without moving the pen, but it still becomes
            // the previous index for kerning.
            if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) continue;
            // Rounds the 26.6 pen to the nearest pixel: pen 100 (1.5625 px) gives (100 + 32) >> 6
            // = 2. The pen itself keeps the fractional advances.
            const int origin = static_cast<int>((pen + 32) >> 6);
            const FT_Glyph_Metrics& metrics = face_->glyph->metrics;
            if (metrics.width > 0 && metrics.height > 0) {
                // The metrics box grows by the outline width on each side, plus slack. A glyph 20
                // px wide at outline width 2 spans 20 + 4 + 3 = 27 columns from its left.
                const long long left = origin + (metrics.horiBearingX >> 6) - outline_width - 1;
                const long long right = left + (metrics.width >> 6) + 2 * outline_width + 3;
                const long long top = -(metrics.horiBearingY >> 6) - outline_width - 1;
                const long long bottom = top + (metrics.height >> 6) + 2 * outline_width + 3;
                box_left = any_ink ? std::min(box_left, left) : left;
                box_right = any_ink ? std::max(box_right, right) : right;
                box_top = any_ink ? std::min(box_top, top) : top;
                box_bottom = any_ink ? std::max(box_bottom, bottom) : bottom;
                any_ink = true;
                check_pixel_count(box_right - box_left, box_bottom - box_top, "Watermark text");
            }
            // The advance is added before the bitmap steps, so a glyph whose bitmap fails below
            // still takes its space.
            pen += face_->glyph->advance.x;
            FT_Glyph glyph = nullptr;
            if (FT_Get_Glyph(face_->glyph, &glyph) != 0) continue;
            // The stroke is made on a copy because to_plane consumes the glyph it renders.
            // FT_Glyph_Stroke, with destroy set, replaces the copy by its stroke, which is freed
            // here after rendering.
            if (stroker) {
                FT_Glyph stroked = nullptr;
                if (FT_Glyph_Copy(glyph, &stroked) == 0) {
                    if (FT_Glyph_Stroke(&stroked, stroker, 1) == 0)
                        outlines.push_back(to_plane(stroked, origin));
                    FT_Done_Glyph(stroked);
                }
            }
            fills.push_back(to_plane(glyph, origin));
            FT_Done_Glyph(glyph);
        }
        // The outline plane is requested whenever a stroker exists, even if no glyph's stroke
        // succeeded.
        return tighten(fills, outlines, stroker != nullptr);
    }

private:
    // Renders a glyph (consumed into a bitmap in place) as a coverage plane.
    static Plane to_plane(FT_Glyph& glyph, int origin) {
        // With destroy set, FT_Glyph_To_Bitmap replaces the glyph through the reference, and the
        // caller's FT_Done_Glyph then frees the bitmap glyph. On failure the plane stays 0 by 0
        // and tighten skips it. The bitmap's top counts upward from the baseline, hence the sign
        // flip to the plane's downward rows.
        Plane plane;
        if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) return plane;
        const auto* bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
        const FT_Bitmap& bitmap = bitmap_glyph->bitmap;
        plane.left = origin + bitmap_glyph->left;
        plane.top = -bitmap_glyph->top;
        plane.width = static_cast<int>(bitmap.width);
        plane.height = static_cast<int>(bitmap.rows);
        plane.pixels.assign(static_cast<std::size_t>(plane.width) * plane.height, 0);
        // Rows are read pitch bytes apart from the start of the buffer, since a row can be padded
        // beyond its width.
        const int pitch = std::abs(bitmap.pitch);
        for (int y = 0; y < plane.height; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<std::size_t>(y) * pitch;
            for (int x = 0; x < plane.width; ++x) {
                unsigned char value = 0;
                if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                    // Grey bitmaps with fewer than 256 levels are stretched to 0..255: with 16
                    // levels, 15 becomes 255 and 8 becomes 136. Mono bitmaps hold eight pixels a
                    // byte, most significant bit first. Any other pixel mode leaves zero coverage.
                    value = bitmap.num_grays > 1 && bitmap.num_grays != 256
                                ? static_cast<unsigned char>(row[x] * 255 / (bitmap.num_grays - 1))
                                : row[x];
                } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                    value = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
                }
                plane.pixels[static_cast<std::size_t>(y) * plane.width + x] = value;
            }
        }
        return plane;
    }

    FT_Library library_;
    FT_Face face_;
};

// A scalable face of the file at the pixel size, or null.
std::unique_ptr<WatermarkFont> open_font_file(const std::filesystem::path& path, int size_px) {
    // Gives null for an empty path, anything that is not a regular file, a file FreeType cannot
    // open, a face that is not scalable or a size it refuses. Each failure releases what was made
    // before it. Sizes below 1 become 1.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return nullptr;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        FT_Done_FreeType(library);
        return nullptr;
    }
    if (!FT_IS_SCALABLE(face) ||
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, size_px))) != 0) {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return nullptr;
    }
    return std::make_unique<FreeTypeFont>(library, face);
}

// Font folders in search order: on Windows, the system folder, then the per-user one; on macOS,
// the two system folders, then the user's; elsewhere, the XDG user data folder (or
// ~/.local/share), ~/.fonts, then each XDG_DATA_DIRS entry. An unset variable only drops its
// folder.
std::vector<std::filesystem::path> system_font_folders() {
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("HOME");
#if defined(_WIN32)
    if (const char* windir = std::getenv("WINDIR"))
        folders.emplace_back(std::filesystem::path(windir) / "Fonts");
    if (const char* local = std::getenv("LOCALAPPDATA")) {
        folders.emplace_back(std::filesystem::path(local) / "Microsoft" / "Windows" / "Fonts");
    }
#elif defined(__APPLE__)
    folders.emplace_back("/Library/Fonts");
    folders.emplace_back("/System/Library/Fonts");
    if (home) folders.emplace_back(std::filesystem::path(home) / "Library" / "Fonts");
#else
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home) {
        folders.emplace_back(std::filesystem::path(data_home) / "fonts");
    } else if (home) {
        folders.emplace_back(std::filesystem::path(home) / ".local" / "share" / "fonts");
    }
    if (home) folders.emplace_back(std::filesystem::path(home) / ".fonts");
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    // XDG_DATA_DIRS is split on ':' with empty entries skipped, so 'a::b:' gives a/fonts and
    // b/fonts. find returns npos after the last separator, clamped to the size, which ends the
    // last entry there.
    std::string dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (end > start)
            folders.emplace_back(std::filesystem::path(dirs.substr(start, end - start)) / "fonts");
        start = end + 1;
    }
#endif
    return folders;
}

// The name as a file or path; when that is not a font, a file of that name in the
// system's font folders.
std::unique_ptr<WatermarkFont> open_named_font(const std::string& name, int size_px) {
    // The name is first tried as a path, relative or absolute. Otherwise only its last component
    // is searched for, recursively, in each font folder in order, and the first match that opens
    // as a scalable font wins. An unreadable folder, or an error while iterating, ends the search
    // of that folder only.
    if (name.empty()) return nullptr;
    const std::filesystem::path wanted(name);
    if (auto font = open_font_file(wanted, size_px)) return font;
    const auto file_name = wanted.filename();
    if (file_name.empty()) return nullptr;
    for (const auto& folder : system_font_folders()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        auto it = std::filesystem::recursive_directory_iterator(
            folder, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == file_name) {
                if (auto font = open_font_file(it->path(), size_px)) return font;
            }
        }
    }
    return nullptr;
}

// --- colours --------------------------------------------------------------------

struct NamedColour {
    std::string_view name;
    std::uint32_t rgb;
};

// Colour names with their 0xRRGGBB values, matched exactly against the lowercased, trimmed text.
constexpr NamedColour NAMED_COLOURS[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgrey", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"grey", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgreen", 0x90ee90},
    {"lightgray", 0xd3d3d3},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// Lowercase digits only, which is why callers lowercase first; -1 marks any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "rgb(r, g, b)" with whole numbers 0..255 or percentages.
std::optional<std::array<int, 3>> parse_rgb_function(const std::string& text) {
    // Takes lowercased, trimmed text. Each of the three parts is trimmed and must be 1 to 3
    // decimal digits with an optional '%'. Signs, decimals, inner spaces and values above 255 (or
    // above 100%) give nullopt. A percentage becomes value * 255 / 100 rounded half up: 50% gives
    // 127.5 + 0.5 = 128.
    if (text.rfind("rgb(", 0) != 0 || text.back() != ')') return std::nullopt;
    const std::string inner = text.substr(4, text.size() - 5);
    std::array<int, 3> rgb{};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // The first two parts end at a comma and the third at the end of the text, so any further
        // part leaves a comma in the third and fails the digit check.
        const std::size_t end = i < 2 ? inner.find(',', start) : inner.size();
        if (end == std::string::npos) return std::nullopt;
        std::string part = trim(std::string_view(inner).substr(start, end - start));
        const bool percent = !part.empty() && part.back() == '%';
        if (percent) part.pop_back();
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const int value = std::stoi(part);
        if (percent ? value > 100 : value > 255) return std::nullopt;
        rgb[i] = percent ? static_cast<int>(value * 255.0 / 100.0 + 0.5) : value;
        start = end + 1;
    }
    if (start <= inner.size()) return std::nullopt;  // a fourth component
    return rgb;
}

// --- block drawing --------------------------------------------------------------

struct Canvas {
    int width;
    int height;
    std::vector<unsigned char> rgba;

    // Starts fully transparent black, with every channel 0; the byte count is computed in size_t.
    Canvas(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}

    // Sets every pixel, alpha included, to the colour; used for the background box.
    void fill(const std::array<int, 4>& colour) {
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            for (int c = 0; c < 4; ++c) rgba[i + c] = static_cast<unsigned char>(colour[c]);
        }
    }

    // Paints `colour` through a coverage mask: full coverage replaces the pixel,
    // partial coverage blends towards it (colour weighted by alpha).
    void paint(const std::vector<unsigned char>& coverage, int mask_width, int mask_height, int x0, int y0,
               const std::array<int, 4>& colour) {
        // Blends in premultiplied form, then divides back by the new alpha: alpha moves from the
        // pixel's towards the colour's by the coverage fraction t, and so do the premultiplied
        // channels. Coverage 255 gives exactly the colour. Coverage 128 on a transparent pixel,
        // with colour alpha 200, gives alpha 100 with the colour's own channels. Zero coverage and
        // pixels off the canvas are skipped.
        for (int y = 0; y < mask_height; ++y) {
            for (int x = 0; x < mask_width; ++x) {
                const int m = coverage[static_cast<std::size_t>(y) * mask_width + x];
                if (m == 0) continue;
                const int cx = x0 + x;
                const int cy = y0 + y;
                if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
                unsigned char* px = &rgba[(static_cast<std::size_t>(cy) * width + cx) * 4];
                const double t = m / 255.0;
                const double da = px[3];
                const double sa = colour[3];
                const double out_a = da + (sa - da) * t;
                for (int c = 0; c < 3; ++c) {
                    const double premultiplied = px[c] * da + (colour[c] * sa - px[c] * da) * t;
                    // A fully transparent result has no colour to keep, so its channels become 0.
                    const double value = out_a > 0.0 ? premultiplied / out_a : 0.0;
                    px[c] = static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
                }
                px[3] = static_cast<unsigned char>(std::clamp(std::lround(out_a), 0L, 255L));
            }
        }
    }

    // Copies the buffer into a new image tagged sRGB; a failed allocation throws the library's
    // error.
    VImage image() const {
        VipsImage* raw =
            vips_image_new_from_memory_copy(rgba.data(), rgba.size(), width, height, 4, VIPS_FORMAT_UCHAR);
        if (raw == nullptr) throw vips::VError();
        return VImage(raw).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    }
};

// Fully transparent RGBA block, at least 1 by 1 pixels.
VImage transparent_block(int width, int height) {
    return Canvas(std::max(1, width), std::max(1, height)).image();
}

// Only 'color', after trimming and lowercasing, turns a mode on; empty text and every other word
// mean transparent.
bool mode_is_color(const std::string& mode) {
    const std::string value = to_lower(trim(mode));
    return (value.empty() ? std::string("transparent") : value) == "color";
}

}  // namespace

// --- public operations ------------------------------------------------------------

int scale_watermark_dimension(int reference_width, double size, int minimum) {
    // Sizes are given for an image WATERMARK_REFERENCE_WIDTH wide and scale linearly with the
    // actual width, taken as at least 1. Rounding goes half to even, so 2.5 gives 2 and 3.5 gives
    // 4. The clamp keeps the conversion to int in range, and the result never falls below minimum.
    const double factor = std::max(1, reference_width) / static_cast<double>(WATERMARK_REFERENCE_WIDTH);
    const double scaled = std::nearbyint(size * factor);  // the default rounding mode: half to even
    const double limited = std::clamp(scaled, -1e9, 1e9);
    return std::max(static_cast<int>(limited), minimum);
}

int watermark_block_alpha(const BatchSettings& settings) {
    // Opacity in percent to 0..255, truncated: 50 gives 127.5, so 127. Values outside 0..100 end
    // at 0 or 255.
    const double value = 255.0 * settings.watermark_opacity / 100.0;
    return std::clamp(static_cast<int>(std::clamp(value, -1e9, 1e9)), 0, 255);
}

std::array<int, 4> parse_hex_color(std::string_view text, int alpha) {
    // Empty or unrecognised text gives white, not an error. The alpha always comes from the
    // caller, never from the text.
    std::string value = to_lower(trim(text));
    if (value.empty()) value = "#ffffff";
    const std::array<int, 4> white{255, 255, 255, alpha};
    if (value[0] == '#') {
        const std::string digits = value.substr(1);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return hex_digit(c) >= 0; }))
            return white;
        if (digits.size() == 3) {
            // Each of the three digits is doubled: '#abc' gives 170, 187, 204 (digit * 17).
            return {hex_digit(digits[0]) * 17, hex_digit(digits[1]) * 17, hex_digit(digits[2]) * 17, alpha};
        }
        if (digits.size() == 6) {
            std::array<int, 4> out{0, 0, 0, alpha};
            for (int i = 0; i < 3; ++i) out[i] = hex_digit(digits[i * 2]) * 16 + hex_digit(digits[i * 2 + 1]);
            return out;
        }
        return white;  // #rgba, #rrggbbaa (own alpha) and every other length
    }
    if (auto rgb = parse_rgb_function(value)) return {(*rgb)[0], (*rgb)[1], (*rgb)[2], alpha};
    for (const auto& named : NAMED_COLOURS) {
        if (named.name == value) {
            return {static_cast<int>((named.rgb >> 16) & 0xff), static_cast<int>((named.rgb >> 8) & 0xff),
                    static_cast<int>(named.rgb & 0xff), alpha};
        }
    }
    return white;
}

std::unique_ptr<WatermarkFont> load_font(int size_px, std::string_view font_name) {
    const std::string name(font_name);
    // Lookup order: the packaged file font_file_for gives for the name, under the resource fonts
    // folder; the name as a path, or a file in the system font folders; the same with '.ttf'
    // added. The built-in font comes last, so the result is never null.
    const std::string_view packaged = font_file_for(name);
    if (!packaged.empty()) {
        if (auto font = open_font_file(
                resource_path(std::filesystem::path(FONTS_FOLDER) / std::string(packaged)), size_px)) {
            return font;
        }
    }
    if (auto font = open_named_font(name, size_px)) return font;
    if (!name.empty()) {
        if (auto font = open_named_font(name + ".ttf", size_px)) return font;
    }
    return std::make_unique<BuiltinFont>();
}

std::optional<VImage> build_text_watermark_image(int reference_width, const BatchSettings& settings,
                                                 int alpha) {
    const std::string& text = settings.watermark_text;
    // Text that is empty or only whitespace gives no text block.
    if (trim(text).empty()) return std::nullopt;

    // The font pixel size is scaled, but never below 8. The outline is 2 reference pixels scaled,
    // at least 1, and is drawn only for the 'color' stroke mode with a font that can stroke, which
    // the built-in one cannot.
    const int font_size = scale_watermark_dimension(reference_width, settings.watermark_font_size, 8);
    const auto font = load_font(font_size, settings.watermark_font_name);
    const bool outline_on = mode_is_color(settings.watermark_stroke_mode) && font->supports_outline();
    const int outline_width = outline_on ? scale_watermark_dimension(reference_width, 2, 1) : 0;
    const TextMask mask = font->render(text, outline_width);
    // Text with no ink still gets a 1 by 1 area, so the canvas is never empty.
    const int text_w = std::max(1, mask.width);
    const int text_h = std::max(1, mask.height);

    const bool box_on = mode_is_color(settings.watermark_background_mode);
    int padding = 0;
    if (box_on) {
        // Background padding 0 means the default of 6 reference pixels. Padding is scaled like the
        // other sizes and applies on every side, but only when the background box is on.
        const int wanted =
            settings.watermark_background_padding == 0 ? 6 : settings.watermark_background_padding;
        padding = scale_watermark_dimension(reference_width, wanted, 0);
    }
    const long long canvas_w = text_w + 2LL * padding;
    const long long canvas_h = text_h + 2LL * padding;
    // Sizes are summed as long long and checked before the canvas is allocated.
    check_pixel_count(canvas_w, canvas_h, "Watermark");
    Canvas canvas(static_cast<int>(canvas_w), static_cast<int>(canvas_h));
    if (box_on) canvas.fill(parse_hex_color(settings.watermark_background_color, alpha));
    // The outline is painted first, so the fill covers the inner part of the stroke. The box,
    // outline and fill colours all take the block alpha as their alpha.
    if (!mask.outline.empty()) {
        canvas.paint(mask.outline, mask.width, mask.height, padding, padding,
                     parse_hex_color(settings.watermark_stroke_color, alpha));
    }
    if (!mask.fill.empty()) {
        canvas.paint(mask.fill, mask.width, mask.height, padding, padding,
                     parse_hex_color(settings.watermark_color, alpha));
    }
    return canvas.image();
}

std::optional<VImage> build_image_watermark_image(int reference_width, const BatchSettings& settings,
                                                  int alpha) {
    // No logo path gives no logo block. A logo that fails to open is reported as an ImageError
    // naming its path.
    if (settings.watermark_image_path.empty()) return std::nullopt;
    VImage logo;
    const ImageFileScope reading_logo(settings.watermark_image_path);
    try {
        logo = open_image_file_rgba(settings.watermark_image_path);
    } catch (const std::exception& error) {
        throw ImageError("Watermark logo " + settings.watermark_image_path + ": " + image_error_text(error));
    }
    // The logo is watermark_scale_percent of the reference width wide and keeps its aspect ratio:
    // at width 2000 and 10%, it is 200 wide, so a 400 by 100 logo becomes 200 by 50. Both sides
    // are truncated, and at least 1.
    const double share = static_cast<double>(reference_width) * settings.watermark_scale_percent / 100.0;
    const int width = std::max(1, static_cast<int>(std::clamp(share, -1e9, 1e9)));
    const double derived = static_cast<double>(logo.height()) * width / logo.width();
    const int height = std::max(1, static_cast<int>(std::clamp(derived, -1e9, 1e9)));
    logo = lanczos_resize(logo, width, height);
    // Every alpha value times the block alpha / 255, whole part.
    std::vector<unsigned char> lut(256);
    // Each alpha value is scaled by the block alpha with integer truncation: with block alpha 127,
    // 255 maps to 127 and 128 maps to 63. maplut applies this table to the logo's alpha band.
    for (int a = 0; a < 256; ++a) lut[a] = static_cast<unsigned char>(a * std::clamp(alpha, 0, 255) / 255);
    VipsImage* raw = vips_image_new_from_memory_copy(lut.data(), lut.size(), 256, 1, 1, VIPS_FORMAT_UCHAR);
    if (raw == nullptr) throw vips::VError();
    const VImage scaled_alpha = logo[3].maplut(VImage(raw));
    // The RGB bands are joined with the scaled alpha, tagged sRGB and rendered into memory now.
    return logo.extract_band(0, VImage::option()->set("n", 3))
        .bandjoin(scaled_alpha)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

VImage compose_text_and_image_watermark(int reference_width, const VImage& text_block,
                                        const VImage& logo_block, const BatchSettings& settings) {
    // Gap between text and logo, scaled and at least 0.
    const int gap = scale_watermark_dimension(reference_width, settings.watermark_text_image_padding, 0);
    const std::string& layout = settings.watermark_text_image_layout;
    const int tw = text_block.width(), th = text_block.height();
    const int lw = logo_block.width(), lh = logo_block.height();

    // Side by side: the canvas is as tall as the taller block, and each block is centred
    // vertically with truncating division (height 30 and text 21 give offset 4).
    if (layout == "left" || layout == "right") {
        const int height = std::max(th, lh);
        VImage canvas = transparent_block(tw + gap + lw, height);
        const bool text_first = layout == "left";
        canvas = canvas.insert(text_block, text_first ? 0 : lw + gap, (height - th) / 2);
        canvas = canvas.insert(logo_block, text_first ? tw + gap : 0, (height - lh) / 2);
        return canvas.copy_memory();
    }
    // Stacked: each block is centred horizontally on the width of the wider one.
    if (layout == "above" || layout == "below") {
        const int width = std::max(tw, lw);
        VImage canvas = transparent_block(width, th + gap + lh);
        const bool text_first = layout == "above";
        canvas = canvas.insert(text_block, (width - tw) / 2, text_first ? 0 : lh + gap);
        canvas = canvas.insert(logo_block, (width - lw) / 2, text_first ? th + gap : 0);
        return canvas.copy_memory();
    }
    // Overlay layouts: the text over the logo, cut at the logo's edges.
    const int x = std::max(0, floor_div2(lw - tw));
    // Every other layout overlays the text on the logo, centred horizontally and never left of it.
    // 'top', 'bottom' or anything else (centre) chooses its row. Since the composite keeps the
    // logo's size, text larger than the logo starts at 0 and is cut at the logo's right and bottom
    // edges.
    int y = 0;
    if (layout == "top") {
        y = 0;
    } else if (layout == "bottom") {
        y = std::max(0, lh - th);
    } else {
        y = std::max(0, floor_div2(lh - th));
    }
    const VImage over =
        logo_block.composite2(text_block, VIPS_BLEND_MODE_OVER, VImage::option()->set("x", x)->set("y", y))
            .cast(VIPS_FORMAT_UCHAR);
    // "Over" adds the two alphas where the text covers the logo; no pixel of the
    // block may be more opaque than the block alpha.
    const int alpha = watermark_block_alpha(settings);
    // With block alpha 127, a text pixel of alpha 127 over a logo pixel of alpha 127 composites to
    // about 190 and is brought back to 127. Pixels already at or below the cap keep their alpha.
    const VImage capped = (over[3] > alpha).ifthenelse(alpha, over[3]).cast(VIPS_FORMAT_UCHAR);
    return over.extract_band(0, VImage::option()->set("n", 3))
        .bandjoin(capped)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

VImage build_watermark_block(int reference_width, const BatchSettings& settings) {
    // Both candidate blocks are always built, which reads the logo file whenever a path is set.
    // Type 'image' takes the logo, and 'both' composes the two when each exists. Every other case
    // falls back to the text, then the logo, then a 1 by 1 transparent block, so type 'image'
    // without a logo still shows any text.
    const int alpha = watermark_block_alpha(settings);
    const auto text = build_text_watermark_image(reference_width, settings, alpha);
    const auto logo = build_image_watermark_image(reference_width, settings, alpha);
    if (settings.watermark_type == "image" && logo) return *logo;
    if (settings.watermark_type == "both" && text && logo) {
        return compose_text_and_image_watermark(reference_width, *text, *logo, settings);
    }
    if (text) return *text;
    if (logo) return *logo;
    return transparent_block(1, 1);
}

WatermarkCorner resolve_position(int image_width, int image_height, int block_width, int block_height,
                                 std::string_view anchor, int margin) {
    // Centred axes use floor_div2, so a block larger than the image gets a negative offset rounded
    // down: image 40 and block 51 give -6. The margin applies only on the edges an anchor names,
    // and an unknown anchor lands bottom right. The corner may lie outside the image;
    // apply_watermark clips it.
    const int center_x = floor_div2(image_width - block_width);
    const int center_y = floor_div2(image_height - block_height);
    const int right = image_width - block_width - margin;
    const int bottom = image_height - block_height - margin;
    if (anchor == "Top Left") return {margin, margin};
    if (anchor == "Top Center") return {center_x, margin};
    if (anchor == "Top Right") return {right, margin};
    if (anchor == "Center") return {center_x, center_y};
    if (anchor == "Bottom Left") return {margin, bottom};
    if (anchor == "Bottom Center") return {center_x, bottom};
    return {right, bottom};
}

WatermarkPlacement place_watermark(int image_width, int image_height, const BatchSettings& settings) {
    // The block and its margin are both scaled from the image's width.
    const int margin = scale_watermark_dimension(image_width, settings.watermark_margin, 0);
    WatermarkPlacement placement{build_watermark_block(image_width, settings), {}};
    placement.corner = resolve_position(image_width, image_height, placement.block.width(),
                                        placement.block.height(), settings.watermark_position, margin);
    return placement;
}

VImage apply_watermark(const VImage& image, const BatchSettings& settings) {
    // Images without four bands get an opaque alpha band, and the image is tagged sRGB. The
    // returned image keeps that alpha band even when nothing is drawn.
    VImage rgba = image.bands() == 4 ? image : image.bandjoin_const({255});
    rgba = rgba.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const int width = rgba.width();
    const int height = rgba.height();
    const WatermarkPlacement placement = place_watermark(width, height, settings);
    const int x = placement.corner.x;
    const int y = placement.corner.y;
    // Only the part of the image under the block is composited.
    const int left = std::clamp(x, 0, width);
    const int top = std::clamp(y, 0, height);
    const int right = std::clamp(x + placement.block.width(), 0, width);
    const int bottom = std::clamp(y + placement.block.height(), 0, height);
    if (right <= left || bottom <= top) return rgba;
    const VImage region = rgba.extract_area(left, top, right - left, bottom - top)
                              .composite2(placement.block, VIPS_BLEND_MODE_OVER,
                                          VImage::option()->set("x", x - left)->set("y", y - top))
                              .cast(VIPS_FORMAT_UCHAR);
    // The composited area replaces the original pixels in place.
    return rgba.insert(region, left, top)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace corvanta
