#include "processors/image/colour_profiles.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

using vips::VError;
using vips::VImage;

namespace {

// --- reading an ICC profile -------------------------------------------------------

constexpr std::size_t ICC_HEADER_BYTES = 128;

struct IccReader {
    std::string_view data;

    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (at > data.size() || data.size() - at < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
        return value;
    }
    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (at > data.size() || data.size() - at < 2) return std::nullopt;
        return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) << 8 |
                                          static_cast<unsigned char>(data[at + 1]));
    }
    std::optional<double> s15fixed16(std::size_t at) const {
        const auto raw = u32(at);
        if (!raw) return std::nullopt;
        return static_cast<std::int32_t>(*raw) / 65536.0;
    }
    bool text_at(std::size_t at, std::string_view text) const {
        return at <= data.size() && data.size() - at >= text.size() && data.substr(at, text.size()) == text;
    }
    // The tag's data (type signature first), or empty when the tag is missing.
    std::string_view tag(std::string_view signature) const {
        const auto count = u32(ICC_HEADER_BYTES);
        if (!count) return {};
        for (std::uint32_t i = 0; i < *count && i < 1024; ++i) {
            const std::size_t entry = ICC_HEADER_BYTES + 4 + 12 * static_cast<std::size_t>(i);
            if (!text_at(entry, signature)) continue;
            const auto offset = u32(entry + 4);
            const auto size = u32(entry + 8);
            if (!offset || !size || *offset > data.size() || data.size() - *offset < *size) return {};
            return data.substr(*offset, *size);
        }
        return {};
    }
};

// The sRGB primaries as ICC profiles store them, adapted to D50.
constexpr std::array<std::array<double, 3>, 3> SRGB_COLORANTS = {{
    {0.436066, 0.222488, 0.013916},
    {0.385147, 0.716873, 0.097076},
    {0.143066, 0.060608, 0.714096},
}};
// sRGB profiles from different makers round and adapt the primaries slightly
// differently; the wide-gamut spaces lie far beyond this.
constexpr double COLORANT_TOLERANCE = 0.003;
// Linear-light difference that still counts as the sRGB curve; a pure 2.2 gamma
// is 0.0036 away at mid-grey.
constexpr double CURVE_TOLERANCE = 0.0025;

double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

bool xyz_matches(const IccReader& reader, std::string_view signature, const std::array<double, 3>& wanted) {
    const IccReader tag{reader.tag(signature)};
    if (!tag.text_at(0, "XYZ ")) return false;
    for (int i = 0; i < 3; ++i) {
        const auto value = tag.s15fixed16(8 + 4 * static_cast<std::size_t>(i));
        if (!value || std::fabs(*value - wanted[i]) > COLORANT_TOLERANCE) return false;
    }
    return true;
}

// A tone curve ("curv" table or "para" function) as a function of 0..1, or
// nothing when the tag cannot be read.
std::optional<std::vector<double>> sampled_curve(std::string_view data, int samples) {
    const IccReader tag{data};
    std::vector<double> out(samples + 1);
    if (tag.text_at(0, "curv")) {
        const auto count = tag.u32(8);
        if (!count || data.size() < 12 + 2 * static_cast<std::size_t>(*count)) return std::nullopt;
        if (*count == 0) {
            for (int k = 0; k <= samples; ++k) out[k] = static_cast<double>(k) / samples;
            return out;
        }
        if (*count == 1) {
            const double gamma = *tag.u16(12) / 256.0;
            for (int k = 0; k <= samples; ++k) out[k] = std::pow(static_cast<double>(k) / samples, gamma);
            return out;
        }
        for (int k = 0; k <= samples; ++k) {
            const double at = static_cast<double>(k) / samples * (*count - 1);
            const auto lo = static_cast<std::uint32_t>(at);
            const std::uint32_t hi = std::min(lo + 1, *count - 1);
            const double a = *tag.u16(12 + 2 * static_cast<std::size_t>(lo)) / 65535.0;
            const double b = *tag.u16(12 + 2 * static_cast<std::size_t>(hi)) / 65535.0;
            out[k] = a + (b - a) * (at - lo);
        }
        return out;
    }
    if (tag.text_at(0, "para")) {
        const auto type = tag.u16(8);
        constexpr std::array<int, 5> PARAMETERS = {1, 3, 4, 5, 7};
        if (!type || *type >= PARAMETERS.size()) return std::nullopt;
        std::array<double, 7> p{};
        for (int i = 0; i < PARAMETERS[*type]; ++i) {
            const auto value = tag.s15fixed16(12 + 4 * static_cast<std::size_t>(i));
            if (!value) return std::nullopt;
            p[i] = *value;
        }
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
        auto power = [](double base, double exponent) { return base > 0 ? std::pow(base, exponent) : 0.0; };
        for (int k = 0; k <= samples; ++k) {
            const double x = static_cast<double>(k) / samples;
            switch (*type) {
                case 0:
                    out[k] = power(x, g);
                    break;
                case 1:
                    out[k] = x >= -b / a ? power(a * x + b, g) : 0.0;
                    break;
                case 2:
                    out[k] = x >= -b / a ? power(a * x + b, g) + c : c;
                    break;
                case 3:
                    out[k] = x >= d ? power(a * x + b, g) : c * x;
                    break;
                default:
                    out[k] = x >= d ? power(a * x + b, g) + e : c * x + f;
                    break;
            }
        }
        return out;
    }
    return std::nullopt;
}

bool curve_is_srgb(const IccReader& reader, std::string_view signature) {
    constexpr int SAMPLES = 64;
    const auto curve = sampled_curve(reader.tag(signature), SAMPLES);
    if (!curve) return false;
    for (int k = 0; k <= SAMPLES; ++k) {
        if (std::fabs((*curve)[k] - srgb_to_linear(static_cast<double>(k) / SAMPLES)) > CURVE_TOLERANCE)
            return false;
    }
    return true;
}

std::string_view profile_of(const VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
    std::size_t length = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
    return {static_cast<const char*>(data), length};
}

}  // namespace

bool is_srgb_profile(std::string_view icc) {
    const IccReader reader{icc};
    if (icc.size() < ICC_HEADER_BYTES + 4 || !reader.text_at(16, "RGB ") || !reader.text_at(20, "XYZ "))
        return false;
    return xyz_matches(reader, "rXYZ", SRGB_COLORANTS[0]) && xyz_matches(reader, "gXYZ", SRGB_COLORANTS[1]) &&
           xyz_matches(reader, "bXYZ", SRGB_COLORANTS[2]) && curve_is_srgb(reader, "rTRC") &&
           curve_is_srgb(reader, "gTRC") && curve_is_srgb(reader, "bTRC");
}

VImage in_srgb_colours(const VImage& image) {
    const VipsInterpretation interpretation = image.interpretation();
    const bool cmyk = interpretation == VIPS_INTERPRETATION_CMYK && image.bands() >= 4;
    const bool rgb =
        (interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB16) &&
        image.bands() >= 3;
    const bool grey =
        (interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16) &&
        image.bands() <= 2;
    std::string_view profile = profile_of(image);
    // A profile made for another colour space than the pixels' (a greyscale
    // profile on RGB data) does not describe them: viewers ignore it, and the
    // colour engine would take the channels it does not expect for alpha.
    const std::string_view space = cmyk ? "CMYK" : rgb ? "RGB " : "GRAY";
    if (!IccReader{profile}.text_at(16, space)) profile = {};
    if (!cmyk) {
        if (profile.empty() || !(rgb || grey) || is_srgb_profile(profile)) return image;
    }
    const bool deep = image.format() == VIPS_FORMAT_USHORT;
    VImage out;
    try {
        if (profile.empty()) {
            // CMYK without a profile: the library's generic CMYK conversion, as its
            // other tools convert such files.
            out = image.colourspace(VIPS_INTERPRETATION_sRGB);
        } else {
            auto* options = VImage::option()
                                ->set("embedded", true)
                                ->set("intent", VIPS_INTENT_RELATIVE)
                                ->set("depth", deep ? 16 : 8);
            // Used when the colour engine cannot read the file's CMYK profile.
            if (cmyk) options->set("input_profile", "cmyk");
            out = image.icc_transform("srgb", options);
        }
    } catch (const VError&) {
        // A profile the colour engine cannot read: the pixels are taken as
        // they are, as viewers show such files.
        vips_error_clear();
        return image;
    }
    out = out.copy();
    out.remove(VIPS_META_ICC_NAME);
    if (!rgb && out.bands() == 3)
        out = out.bandjoin_const({out.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0});
    return out;
}

}  // namespace corvanta
