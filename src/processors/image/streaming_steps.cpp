#include "processors/image/streaming_steps.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <vector>

#include "processors/image/lanczos.hpp"

namespace {

// --- common to both operations ----------------------------------------------------

void set_up_class(GObjectClass* gobject_class, const char* nickname, const char* description,
                  int (*build)(VipsObject*)) {
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(gobject_class);
    object_class->nickname = nickname;
    object_class->description = description;
    object_class->build = build;
    VIPS_OPERATION_CLASS(gobject_class)->flags = VIPS_OPERATION_SEQUENTIAL;
}

// The library finds an operation by its name once its class is made; the class
// keeps this reference for good, as the library's own classes do.
bool make_class(GType type) {
    g_type_class_ref(type);
    return true;
}

// --- the top byte of 16-bit samples ---------------------------------------------
// The library's shifting cast goes through a conversion general enough for every
// pair of formats and costs about eight instructions a sample; this is the one
// conversion a 16-bit source needs, in a loop the compiler can vectorise.

struct TopByte {
    VipsOperation parent_instance;
    VipsImage* in;
    VipsImage* out;
};

struct TopByteClass {
    VipsOperationClass parent_class;
};

G_DEFINE_TYPE(TopByte, top_byte_operation, VIPS_TYPE_OPERATION)

constexpr const char* TOP_BYTE = "corvanta_top_byte";

CORVANTA_PIXEL_LOOP int top_byte_generate(VipsRegion* out_region, void* sequence, void*, void*, gboolean*) {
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

VipsInterpretation eight_bit_interpretation(VipsInterpretation deep) {
    switch (deep) {
        case VIPS_INTERPRETATION_RGB16:
            return VIPS_INTERPRETATION_sRGB;
        case VIPS_INTERPRETATION_GREY16:
            return VIPS_INTERPRETATION_B_W;
        default:
            return deep;
    }
}

int top_byte_build(VipsObject* object) {
    auto* self = reinterpret_cast<TopByte*>(object);
    g_object_set(object, "out", vips_image_new(), nullptr);
    if (VIPS_OBJECT_CLASS(top_byte_operation_parent_class)->build(object) != 0) return -1;
    if (vips_image_pio_input(self->in) != 0) return -1;
    if (self->in->BandFmt != VIPS_FORMAT_USHORT || self->in->Coding != VIPS_CODING_NONE) {
        vips_error(TOP_BYTE, "%s", "the image does not hold 16-bit unsigned samples");
        return -1;
    }
    if (vips_image_pipelinev(self->out, VIPS_DEMAND_STYLE_THINSTRIP, self->in, nullptr) != 0) return -1;
    self->out->BandFmt = VIPS_FORMAT_UCHAR;
    self->out->Type = eight_bit_interpretation(self->in->Type);
    return vips_image_generate(self->out, vips_start_one, top_byte_generate, vips_stop_one, self->in, self);
}

void top_byte_operation_class_init(TopByteClass* klass) {
    set_up_class(G_OBJECT_CLASS(klass), TOP_BYTE, "top byte of each 16-bit sample", top_byte_build);
    VIPS_ARG_IMAGE(klass, "in", 1, "Input", "16-bit image", VIPS_ARGUMENT_REQUIRED_INPUT,
                   G_STRUCT_OFFSET(TopByte, in));
    VIPS_ARG_IMAGE(klass, "out", 2, "Output", "8-bit image", VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(TopByte, out));
}

void top_byte_operation_init(TopByte*) {}

// --- Lanczos resampling ---------------------------------------------------------
// One resampled strip reads the input rows its taps reach, at the columns they
// reach, and resamples them row by row (lanczos_row). The library's reducers
// make an intermediate image for each axis, and the horizontal one does not
// vectorise.

struct Resampling {
    corvanta::Taps vertical;
    corvanta::Taps horizontal;
};

struct LanczosStreaming {
    VipsOperation parent_instance;
    VipsImage* in;
    VipsImage* out;
    int width;
    int height;
    // Made by the build, read by the library's workers: published with a
    // release store, which the workers' acquire loads pair with, as the
    // library's own hand-over of work is not visible to every checker.
    Resampling* resampling;
};

const Resampling& resampling_of(LanczosStreaming& self) {
    return *std::atomic_ref<Resampling*>(self.resampling).load(std::memory_order_acquire);
}

struct LanczosStreamingClass {
    VipsOperationClass parent_class;
};

G_DEFINE_TYPE(LanczosStreaming, lanczos_streaming_operation, VIPS_TYPE_OPERATION)

constexpr const char* LANCZOS = "corvanta_lanczos";

struct LanczosSequence {
    VipsRegion* in = nullptr;
    std::vector<float> line;
    // Reading in order: strips asked for top to bottom, as a decode asks for
    // them, take each input row once, in a few lines at a time, and add it to
    // the sums of every output row whose taps reach it. Output rows
    // [next_y, next_y + sums.size()) have their sums open; input rows before
    // next_row are added.
    int next_y = 0;
    int next_row = 0;
    std::deque<std::vector<float>> sums;
};

void* lanczos_start(VipsImage*, void* a, void*) {
    VipsRegion* region = vips_region_new(static_cast<VipsImage*>(a));
    if (region == nullptr) return nullptr;
    auto* sequence = new (std::nothrow) LanczosSequence;
    if (sequence == nullptr) {
        g_object_unref(region);
        return nullptr;
    }
    sequence->in = region;
    return sequence;
}

int lanczos_stop(void* sequence, void*, void*) {
    auto* held = static_cast<LanczosSequence*>(sequence);
    g_object_unref(held->in);
    delete held;
    return 0;
}

void lanczos_strip(LanczosSequence& sequence, const Resampling& taps, int bands, const VipsRect& area,
                   int first_column, VipsRegion* out_region) {
    const auto row_at = [&](int k) { return VIPS_REGION_ADDR(sequence.in, first_column, k); };
    for (int y = area.top; y < area.top + area.height; ++y) {
        corvanta::lanczos_row(taps.vertical, taps.horizontal, bands, y, area.left, area.left + area.width,
                              first_column, row_at, sequence.line.data(),
                              VIPS_REGION_ADDR(out_region, area.left, y));
    }
}

// Input rows read at a time in order.
constexpr int ROWS_AT_ONCE = 16;
// Reductions whose taps reach more input lines than this are read in order;
// below it the lines a strip reads are few, and summing each output line in
// one pass over them keeps that one line in the processor's cache.
constexpr int IN_ORDER_MIN_TAPS = 128;

// Output rows [area.top, area.top + area.height), every column, from the sums
// kept across strips: the input rows their taps reach that earlier strips did
// not read are read now, each added to every open sum it belongs to, in the
// order of the taps, so the pixels are those of lanczos_row. Only the open sums
// and a few input lines are held, whatever the reduction factor, and a source
// read in order is never asked for a line twice.
int lanczos_in_order(LanczosSequence& held, const LanczosStreaming& self, const Resampling& taps,
                     const VipsRect& area, VipsRegion* out_region) {
    const corvanta::Taps& vertical = taps.vertical;
    const int bands = self.in->Bands;
    const auto [left, right] = corvanta::columns_read(taps.horizontal, 0, self.width);
    const std::size_t length = static_cast<std::size_t>(right - left) * bands;
    const int last = area.top + area.height - 1;
    const int bottom = vertical.start[last] + vertical.count[last];
    while (held.next_row < bottom) {
        const int first = held.next_row;
        VipsRect rows = {left, first, right - left, std::min(ROWS_AT_ONCE, bottom - first)};
        if (vips_region_prepare(held.in, &rows) != 0) return -1;
        for (int r = first; r < first + rows.height; ++r) {
            const int opened = held.next_y + static_cast<int>(held.sums.size());
            for (int y = opened; y < self.height && vertical.start[y] <= r; ++y)
                held.sums.emplace_back(length + corvanta::LINE_PADDING, 0.0f);
            const auto* in = VIPS_REGION_ADDR(held.in, left, r);
            for (std::size_t i = 0; i < held.sums.size(); ++i) {
                const int y = held.next_y + static_cast<int>(i);
                const int k = r - vertical.start[y];
                if (k >= vertical.count[y]) continue;
                const float weight = vertical.weights[static_cast<std::size_t>(y) * vertical.width + k];
                if (bands == 4) {
                    corvanta::add_weighted_row_covered(held.sums[i].data(), in, length, weight);
                } else {
                    corvanta::add_weighted_rows(held.sums[i].data(), &in, &weight, 1, length);
                }
            }
        }
        held.next_row = first + rows.height;
    }
    for (int y = area.top; y <= last; ++y) {
        corvanta::resample_line(taps.horizontal, bands, 0, self.width, left, held.sums.front().data(),
                                VIPS_REGION_ADDR(out_region, 0, y));
        held.sums.pop_front();
        held.next_y = y + 1;
    }
    return 0;
}

int lanczos_generate(VipsRegion* out_region, void* sequence, void*, void* b, gboolean*) {
    auto& held = *static_cast<LanczosSequence*>(sequence);
    auto& self = *static_cast<LanczosStreaming*>(b);
    const VipsRect& area = out_region->valid;
    const Resampling& taps = resampling_of(self);
    if (taps.vertical.width > IN_ORDER_MIN_TAPS && area.top == held.next_y && area.left == 0 &&
        area.width == self.width) {
        try {
            return lanczos_in_order(held, self, taps, area, out_region);
        } catch (const std::exception& error) {
            vips_error(LANCZOS, "%s", error.what());
            return -1;
        }
    }
    // Any other strip (the library's worker threads share the strips out) reads
    // the input rows and columns its taps reach, which the input then holds.
    const int last = area.top + area.height - 1;
    const int top = taps.vertical.start[area.top];
    const int bottom = taps.vertical.start[last] + taps.vertical.count[last];
    const auto [left, right] = corvanta::columns_read(taps.horizontal, area.left, area.left + area.width);
    VipsRect needed = {left, top, right - left, bottom - top};
    if (vips_region_prepare(held.in, &needed) != 0) return -1;
    try {
        held.line.resize(static_cast<std::size_t>(right - left) * self.in->Bands + corvanta::LINE_PADDING);
        lanczos_strip(held, taps, self.in->Bands, area, left, out_region);
    } catch (const std::exception& error) {
        vips_error(LANCZOS, "%s", error.what());
        return -1;
    }
    return 0;
}

int lanczos_build(VipsObject* object) {
    auto* self = reinterpret_cast<LanczosStreaming*>(object);
    g_object_set(object, "out", vips_image_new(), nullptr);
    if (VIPS_OBJECT_CLASS(lanczos_streaming_operation_parent_class)->build(object) != 0) return -1;
    if (vips_image_pio_input(self->in) != 0) return -1;
    VipsImage* in = self->in;
    if (in->BandFmt != VIPS_FORMAT_UCHAR || in->Coding != VIPS_CODING_NONE ||
        (in->Bands != 3 && in->Bands != 4)) {
        vips_error(LANCZOS, "%s", "the image does not hold 8-bit samples in 3 or 4 bands");
        return -1;
    }
    try {
        auto* made = new Resampling{corvanta::lanczos_taps(in->Ysize, self->height),
                                    corvanta::lanczos_taps(in->Xsize, self->width)};
        std::atomic_ref<Resampling*>(self->resampling).store(made, std::memory_order_release);
    } catch (const std::exception& error) {
        vips_error(LANCZOS, "%s", error.what());
        return -1;
    }
    if (vips_image_pipelinev(self->out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0) return -1;
    self->out->Xsize = self->width;
    self->out->Ysize = self->height;
    return vips_image_generate(self->out, lanczos_start, lanczos_generate, lanczos_stop, in, self);
}

void lanczos_finalize(GObject* object) {
    auto* self = reinterpret_cast<LanczosStreaming*>(object);
    delete std::atomic_ref<Resampling*>(self->resampling).exchange(nullptr, std::memory_order_acq_rel);
    G_OBJECT_CLASS(lanczos_streaming_operation_parent_class)->finalize(object);
}

void lanczos_streaming_operation_class_init(LanczosStreamingClass* klass) {
    set_up_class(G_OBJECT_CLASS(klass), LANCZOS, "Lanczos-3 resampling, strip by strip", lanczos_build);
    G_OBJECT_CLASS(klass)->finalize = lanczos_finalize;
    VIPS_ARG_IMAGE(klass, "in", 1, "Input", "8-bit image of 3 or 4 bands", VIPS_ARGUMENT_REQUIRED_INPUT,
                   G_STRUCT_OFFSET(LanczosStreaming, in));
    VIPS_ARG_IMAGE(klass, "out", 2, "Output", "Resampled image", VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(LanczosStreaming, out));
    VIPS_ARG_INT(klass, "width", 3, "Width", "Output width", VIPS_ARGUMENT_REQUIRED_INPUT,
                 G_STRUCT_OFFSET(LanczosStreaming, width), 1, VIPS_MAX_COORD, 1);
    VIPS_ARG_INT(klass, "height", 4, "Height", "Output height", VIPS_ARGUMENT_REQUIRED_INPUT,
                 G_STRUCT_OFFSET(LanczosStreaming, height), 1, VIPS_MAX_COORD, 1);
}

// The instance comes zero-filled: no taps yet.
void lanczos_streaming_operation_init(LanczosStreaming*) {}

}  // namespace

namespace corvanta {

vips::VImage top_byte(const vips::VImage& image) {
    static const bool made = make_class(top_byte_operation_get_type());
    (void)made;
    vips::VImage out;
    vips::VImage::call(TOP_BYTE, vips::VImage::option()->set("in", image)->set("out", &out));
    return out;
}

vips::VImage lanczos_streaming(const vips::VImage& image, int width, int height) {
    static const bool made = make_class(lanczos_streaming_operation_get_type());
    (void)made;
    vips::VImage out;
    vips::VImage::call(LANCZOS, vips::VImage::option()
                                    ->set("in", image)
                                    ->set("width", width)
                                    ->set("height", height)
                                    ->set("out", &out));
    return out;
}

}  // namespace corvanta
