// The About window: product name, version, highlights, the application icon,
// the feature list, a disclaimer, the rights notice and the web address. It
// takes its texts, palette and size from the root services of its master, with
// a plain fallback for each, and holds the input grab until it is closed.
// UI thread only. Construction throws tk::TclError when the toolkit refuses.
#pragma once

#include <memory>
#include <string>

#include "app/root_services.hpp"
#include "tk/scope.hpp"
#include "tk/widget.hpp"

namespace corvanta {

class AboutDialog {
public:
    AboutDialog(tk::Interp& interp, const std::string& master);
    ~AboutDialog();
    AboutDialog(const AboutDialog&) = delete;
    AboutDialog& operator=(const AboutDialog&) = delete;

    // The icon as a 144 x 144 photo image; "" when there is none or it cannot be read.
    std::string load_about_icon();
    // The feature list, the disclaimer, the rights notice and the web address.
    std::string build_about_text() const;
    void close() noexcept;
    bool is_open() const noexcept { return window.exists(); }

    // The body's wrap length for a canvas of this width.
    static int body_wrap_length(int canvas_width);

    tk::Widget window, canvas, content, scrollbar, body_label, icon_label, close_button;
    std::string icon_image;

private:
    std::string t(std::string_view text) const;
    void build();
    void on_canvas_resize(int width);
    void show_scrollbar(double first, double last);

    tk::Interp& interp_;
    std::string master_;
    std::shared_ptr<RootServices> services_;
    tk::Scope scope_;
    std::string previous_grab_;
};

}  // namespace corvanta
