/*
 * Converts an image of unsigned 16-bit samples to 8 bits by keeping the high byte of each sample,
 * as an image library operation called by its nickname. top_byte registers the class once and
 * calls the operation. top_byte_build checks the input, copies its header to the output and hands
 * top_byte_generate to the library. The library then calls top_byte_generate for each output
 * strip, with an input region made by vips_start_one.
 */
#include "processors/image/top_byte.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>

#include <vips/vips.h>

// The library's shifting cast goes through a conversion general enough for every
// pair of formats and costs about eight instructions a sample; this operation
// does the one conversion a 16-bit source needs in a loop the compiler can
// vectorise. It is one of the library's own operations, so it streams like the
// rest of the pipeline.

namespace {

struct TopByte {
    VipsOperation parent_instance;
    VipsImage* in;
    VipsImage* out;
};

struct TopByteClass {
    VipsOperationClass parent_class;
};

G_DEFINE_TYPE(TopByte, top_byte_operation, VIPS_TYPE_OPERATION)

constexpr const char* NICKNAME = "corvanta_top_byte";

// Prepares the same rectangle on the input region, then writes one byte per sample. memcpy reads
// the two bytes without needing alignment, in native byte order: 65535 gives 255, 300 gives 1.
int top_byte_generate(VipsRegion* out_region, void* sequence, void*, void*, gboolean*) {
    auto* in_region = static_cast<VipsRegion*>(sequence);
    const VipsRect* area = &out_region->valid;
    if (vips_region_prepare(in_region, area) != 0) return -1;
    const int samples = area->width * out_region->im->Bands;
    for (int y = area->top; y < area->top + area->height; ++y) {
        const VipsPel* p = VIPS_REGION_ADDR(in_region, area->left, y);
        VipsPel* q = VIPS_REGION_ADDR(out_region, area->left, y);
        for (int i = 0; i < samples; ++i) {
            std::uint16_t sample;
            std::memcpy(&sample, p + 2 * i, sizeof sample);
            q[i] = static_cast<VipsPel>(sample >> 8);
        }
    }
    return 0;
}

// 16-bit RGB and grey become their 8-bit counterparts; every other interpretation is kept as it
// is.
VipsInterpretation eight_bit_interpretation(VipsInterpretation deep) {
    switch (deep) {
        case VIPS_INTERPRETATION_RGB16: return VIPS_INTERPRETATION_sRGB;
        case VIPS_INTERPRETATION_GREY16: return VIPS_INTERPRETATION_B_W;
        default: return deep;
    }
}

// The output image is set before the parent build checks the required arguments. Only uncoded
// unsigned 16-bit samples pass the format check. pipelinev copies the input's header to the
// output, so only the format and the interpretation are changed after it.
int top_byte_build(VipsObject* object) {
    auto* self = reinterpret_cast<TopByte*>(object);
    g_object_set(object, "out", vips_image_new(), nullptr);
    if (VIPS_OBJECT_CLASS(top_byte_operation_parent_class)->build(object) != 0) return -1;
    if (vips_image_pio_input(self->in) != 0) return -1;
    if (self->in->BandFmt != VIPS_FORMAT_USHORT || self->in->Coding != VIPS_CODING_NONE) {
        vips_error(NICKNAME, "%s", "the image does not hold 16-bit unsigned samples");
        return -1;
    }
    if (vips_image_pipelinev(self->out, VIPS_DEMAND_STYLE_THINSTRIP, self->in, nullptr) != 0) return -1;
    self->out->BandFmt = VIPS_FORMAT_UCHAR;
    self->out->Type = eight_bit_interpretation(self->in->Type);
    return vips_image_generate(self->out, vips_start_one, top_byte_generate, vips_stop_one, self->in, self);
}

void top_byte_operation_class_init(TopByteClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = NICKNAME;
    object_class->description = "top byte of each 16-bit sample";
    object_class->build = top_byte_build;
    VIPS_OPERATION_CLASS(klass)->flags = VIPS_OPERATION_SEQUENTIAL;
    VIPS_ARG_IMAGE(klass, "in", 1, "Input", "16-bit image", VIPS_ARGUMENT_REQUIRED_INPUT,
                   G_STRUCT_OFFSET(TopByte, in));
    VIPS_ARG_IMAGE(klass, "out", 2, "Output", "8-bit image", VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(TopByte, out));
}

void top_byte_operation_init(TopByte*) {}

}  // namespace

namespace corvanta {

vips::VImage top_byte(const vips::VImage& image) {
    // Found by its name only once its class exists.
    static std::once_flag registered;
    // call_once takes the class reference a single time, even when several threads call top_byte
    // at once.
    std::call_once(registered, [] { g_type_class_ref(top_byte_operation_get_type()); });
    vips::VImage out;
    vips::VImage::call(NICKNAME, vips::VImage::option()->set("in", image)->set("out", &out));
    return out;
}

}  // namespace corvanta
