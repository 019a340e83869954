// The watermark renderer: draws a run's watermark (text with optional outline and
// box, a logo, or both in one of seven layouts) as one transparent RGBA block, and
// places it on an image at one of seven anchors. The video export uses the same
// block (saved as PNG) and places it itself.
// Stateless and thread-safe: fonts and logos are loaded again on every call.
// Fonts and colours never fail (they fall back); a logo that cannot be read
// throws ImageError / vips::VError with the reason.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vips/vips8>

#include "constants.hpp"
#include "models.hpp"
#include "processors/image/watermark_colors.hpp"

namespace corvanta {

// The output width for which the pixel sizes of the settings are meant.
inline constexpr int WATERMARK_REFERENCE_WIDTH = 1280;

// size × max(1, reference_width) / 1280, rounded half to even, at least `minimum`.
int scale_watermark_dimension(int reference_width, double size, int minimum = 1);

// The alpha of every visible pixel of the block: 255 × opacity / 100, whole part, 0..255.
int watermark_block_alpha(const BatchSettings& settings);

// Coverage masks of a drawn text: 0..255 per pixel, `width` × `height`, tight
// around the ink (fill and outline together).
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> fill;
    std::vector<unsigned char> outline;  // empty when drawn without an outline
};

// A font for drawing watermark text: a scalable font file at a pixel size, or the
// built-in bitmap font (fixed size, no outline).
class WatermarkFont {
public:
    virtual ~WatermarkFont() = default;
    virtual bool is_builtin() const = 0;
    // Whether an outline can be drawn (and measured) with this font.
    virtual bool supports_outline() const = 0;
    // The text drawn with the given outline width (0 = none; ignored without
    // outline support). Nothing drawn gives a 0 × 0 mask.
    virtual TextMask render(const std::string& utf8_text, int outline_width) const = 0;
};

// First success of: the packaged font file of the name in "assets/fonts"; the name
// as a font file or path (also looked up in the system's font folders); the name
// followed by ".ttf"; the built-in font. Never fails.
std::unique_ptr<WatermarkFont> load_font(int size_px, std::string_view font_name = DEFAULT_FONT_NAME);

// The text block for an output width with the block alpha, or none when the text is blank.
std::optional<vips::VImage> build_text_watermark_image(int reference_width, const BatchSettings& settings,
                                                       int alpha);
// The logo block, or none when no logo path is set. Throws when the logo cannot be read.
std::optional<vips::VImage> build_image_watermark_image(int reference_width, const BatchSettings& settings,
                                                        int alpha);
// Text and logo combined by `watermark_text_image_layout`.
vips::VImage compose_text_and_image_watermark(int reference_width, const vips::VImage& text_block,
                                              const vips::VImage& logo_block, const BatchSettings& settings);
// The block for an output width (at least 1 × 1, RGBA, transparent where nothing is drawn).
vips::VImage build_watermark_block(int reference_width, const BatchSettings& settings);

struct WatermarkCorner {
    int x = 0;
    int y = 0;
};
// The block's top-left corner on an image (may be negative). Anchors: "Top Left",
// "Top Center", "Top Right", "Center", "Bottom Left", "Bottom Center",
// "Bottom Right"; any other text counts as "Bottom Right".
WatermarkCorner resolve_position(int image_width, int image_height, int block_width, int block_height,
                                 std::string_view anchor, int margin);

// The block for an output of width × height and where it goes on it (the margin
// scaled to that width).
struct WatermarkPlacement {
    vips::VImage block;
    WatermarkCorner corner;
};
WatermarkPlacement place_watermark(int image_width, int image_height, const BatchSettings& settings);

// The image as RGBA with the block composited over it at its anchor; whatever
// falls outside the image is cut off.
vips::VImage apply_watermark(const vips::VImage& image, const BatchSettings& settings);

}  // namespace corvanta
