#include "widgets/about_dialog.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/fields.hpp"
#include "app/shell/dialog_keys.hpp"
#include "app/root.hpp"
#include "constants.hpp"
#include "tk/interp.hpp"
#include "tk/scroll.hpp"
#include "tk/wm.hpp"
#include "widgets/dialog_services.hpp"

namespace corvanta {

namespace {

constexpr int DIALOG_WIDTH = 1280, DIALOG_HEIGHT = 850, DIALOG_MIN_WIDTH = 980, DIALOG_MIN_HEIGHT = 420;
constexpr int ICON_SIDE = 144;
constexpr int INITIAL_WRAP = 640, MIN_WRAP = 420, WRAP_MARGIN = 48;

const char* const HIGHLIGHTS[] = {
    "Mixed image and video batches",
    "Subtitle generation with burn-in or sidecar SRT output",
    "Tray/background mode for automation workflows and folder monitoring",
};

const char* const FEATURES[] = {
    "Audio-to-video export with artwork, intro, outro, and source replacement",
    "Watermarking for images and final videos with text/logo/combined",
    "Live model switching for ONNX Runtime and whisper without restart",
    "Recursive folders, queue filtering, presets, and pipeline previews",
    "Image conversion, compression, background removal, and metadata writing",
    "Video export, trim, frame extraction, audio extraction, and image motion effects",
};

const char* const CAUTIONS[] = {
    "Test settings on single files before large batches",
    "Keep backups of important originals",
    "No warranty for data loss, wrong exports, or unsupported media edge cases",
    "You are responsible for checking outputs before delivery or deletion",
};

tk::Opt semibold(const char* size) { return {"-font", std::vector<std::string>{"Segoe UI Semibold", size}}; }

}  // namespace

AboutDialog::AboutDialog(tk::Interp& interp, const std::string& master)
    : interp_(interp), master_(master), services_(find_root_services(interp, master)), scope_(interp) {
    build();
}

AboutDialog::~AboutDialog() {
    close();
    scope_.release();
    if (!icon_image.empty()) interp_.try_call({"image", "delete", icon_image});
}

std::string AboutDialog::t(std::string_view text) const { return service_text(services_, text); }

int AboutDialog::body_wrap_length(int canvas_width) { return std::max(MIN_WRAP, canvas_width - WRAP_MARGIN); }

std::string AboutDialog::load_about_icon() { return create_app_icon_photo(interp_, ICON_SIDE); }

std::string AboutDialog::build_about_text() const {
    std::vector<std::string> lines;
    for (const char* feature : FEATURES) lines.push_back("- " + t(feature));
    lines.emplace_back();
    lines.push_back(t("Disclaimer"));
    lines.emplace_back();
    for (const char* caution : CAUTIONS) lines.push_back("- " + t(caution));
    lines.emplace_back();
    lines.push_back(t("© 2026 The Corvanta Authors. All rights reserved."));
    lines.emplace_back(APP_WEBSITE);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

void AboutDialog::build() {
    const tk::Widget owner(interp_, master_);
    const std::string surface = service_color(services_, "surface");
    const std::string text_color = service_color(services_, "text");
    window = build_dialog_window(services_, owner, t("About") + " " + std::string(APP_NAME),
                                 DialogSize{DIALOG_WIDTH, DIALOG_HEIGHT, DIALOG_MIN_WIDTH, DIALOG_MIN_HEIGHT},
                                 scope_.command([this] { close(); }));

    canvas = tk::canvas(window, "canvas", {{"-highlightthickness", 0}, {"-borderwidth", 0}, {"-background", surface}});
    canvas.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    scrollbar = tk::ttk_scrollbar(window, "scroll", {{"-orient", "vertical"}});
    tk::link_scrollbar(canvas, scrollbar, tk::Axis::vertical, [this](const tk::Words& words) {
        if (words.size() >= 2) show_scrollbar(std::atof(words[0].c_str()), std::atof(words[1].c_str()));
    });

    content = tk::ttk_frame(canvas, "content", {{"-style", "Surface.TFrame"}, {"-padding", 18}});
    canvas.call({"create", "window", 0, 0, "-anchor", "nw", "-window", content.path(), "-tags", "content"});
    content.grid_columnconfigure(0, {{"-weight", 1}});
    content.bind("<Configure>", [this] {
        if (canvas.exists()) canvas.configure({{"-scrollregion", canvas.call({"bbox", "all"})}});
    });
    canvas.bind("<Configure>", [this](const tk::Words& w) { on_canvas_resize(std::atoi(w.at(0).c_str())); }, {"%w"});

    const tk::Widget header = tk::ttk_frame(content, "header", {{"-style", "Surface.TFrame"}});
    header.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    header.grid_columnconfigure(0, {{"-weight", 1}});
    const tk::Widget left = tk::ttk_frame(header, "text", {{"-style", "Surface.TFrame"}});
    left.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nw"}, {"-padx", std::vector<std::string>{"0", "18"}}});
    tk::ttk_label(left, "name",
                  {{"-text", std::string(APP_NAME)}, semibold("16"), {"-background", surface}, {"-foreground", text_color}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    tk::ttk_label(left, "version",
                  {{"-text", fill_fields(t("Version: {version}"), {{"version", std::string(VERSION)}})},
                   {"-style", "Muted.TLabel"},
                   {"-foreground", text_color}})
        .grid({{"-row", 1}, {"-column", 0}, {"-sticky", "w"}});
    tk::ttk_label(left, "highlights_heading",
                  {{"-text", t("Highlights")}, semibold("11"), {"-background", surface}, {"-foreground", text_color}})
        .grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-pady", std::vector<std::string>{"14", "0"}}});
    std::string highlights;
    for (const char* line : HIGHLIGHTS) highlights += (highlights.empty() ? "- " : "\n- ") + t(line);
    tk::ttk_label(left, "highlights", {{"-text", highlights}, {"-style", "Muted.TLabel"}, {"-justify", "left"}})
        .grid({{"-row", 3}, {"-column", 0}, {"-sticky", "w"}});

    icon_image = load_about_icon();
    if (!icon_image.empty()) {
        icon_label = tk::ttk_label(header, "icon", {{"-image", icon_image}, {"-background", surface}});
        icon_label.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ne"}, {"-padx", std::vector<std::string>{"24", "0"}}});
    }

    body_label = tk::ttk_label(content, "body",
                               {{"-text", build_about_text()},
                                {"-style", "Muted.TLabel"},
                                {"-justify", "left"},
                                {"-anchor", "nw"},
                                {"-wraplength", INITIAL_WRAP}});
    body_label.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", std::vector<std::string>{"18", "0"}}});

    const tk::Widget footer = tk::ttk_frame(window, "footer", {{"-style", "Surface.TFrame"}, {"-padding", 12}});
    footer.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}});
    close_button = tk::ttk_button(footer, "close", {{"-text", t("Close")}, {"-style", "ModalSecondary.TButton"}})
                       .on_command([this] { close(); });
    close_button.pack({{"-side", "right"}});

    bind_dialog_keys(interp_, window.path(), close_button.path(), close_button.path());
    previous_grab_ = take_dialog_grab(window);
}

void AboutDialog::on_canvas_resize(int width) {
    if (!content.exists()) return;
    canvas.call({"itemconfigure", "content", "-width", std::max(width, content.reqwidth())});
    body_label.configure({{"-wraplength", body_wrap_length(width)}});
}

void AboutDialog::show_scrollbar(double first, double last) {
    if (!scrollbar.exists()) return;
    if (first <= 0.0 && last >= 1.0) {
        scrollbar.grid_remove();
    } else {
        scrollbar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    }
    scrollbar.call({"set", first, last});
}

void AboutDialog::close() noexcept { close_dialog_window(window, previous_grab_); }

}  // namespace corvanta
