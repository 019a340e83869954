// The re-translation walk: every widget text under the root that was created in
// English is shown in the interface language, and its English key is kept.
#include <algorithm>
#include <optional>

#include "app/corvanta_app.hpp"
#include "app/text_properties.hpp"
#include "tk/interp.hpp"
#include "tk/widget.hpp"
#include "tk/widgets.hpp"

namespace corvanta {

void CorvantaApp::apply_language_to_widgets() {
    // Timers that have already fired are dropped before new ones are added, so repeated language
    // changes do not grow the list.
    refit_timers_.erase(std::remove_if(refit_timers_.begin(), refit_timers_.end(),
                                       [](const tk::Timer& timer) { return !timer.pending(); }),
                        refit_timers_.end());
    translate_widget_tree(root);
}

void CorvantaApp::translate_widget_tree(const std::string& path) {
    tk::WidgetProperties& props = interp.widgets();
    const std::string source = props.text(path, SOURCE_TEXT_PROPERTY);
    std::optional<std::string> current;
    try {
        current = interp.call({path, "cget", "-text"});
    } catch (const tk::TclError&) {
        // No text option: nothing shown to translate.
    }
    // The stored English text is preferred, so a second language change translates from English
    // rather than from the previous translation; the first pass takes the shown text as the key.
    const std::string base = !source.empty() ? source : current.value_or(std::string());
    if (!base.empty()) {
        const std::string translated = t(base);
        // When the text could not be read, the configure is still tried.
        if (!current || translated != *current) {
            interp.try_call({path, "configure", "-text", translated});
            props.set_text(path, SOURCE_TEXT_PROPERTY, base);
            std::string widget_class;
            try {
                widget_class = tk::Widget(interp, path).winfo_class();
            } catch (const tk::TclError&) {
            }
            // Only ttk buttons and labels record their full text and get an overflow refresh, run
            // on idle after the new text is applied.
            if (widget_class == "TButton" || widget_class == "TLabel") {
                props.set_text(path, FULL_TEXT_PROPERTY, translated);
                const bool button = widget_class == "TButton";
                refit_timers_.push_back(tk::after_idle(interp, [this, path, translated, button] {
                    if (button) {
                        schedule_button_overflow_refresh(path, 0);
                    } else {
                        schedule_label_overflow_refresh(path, translated, 0);
                    }
                }));
            }
        }
    }
    std::vector<tk::Widget> children;
    // A widget whose children cannot be listed ends the depth-first descent at that widget.
    try {
        children = tk::Widget(interp, path).children();
    } catch (const tk::TclError&) {
        return;
    }
    for (const tk::Widget& child : children) translate_widget_tree(child.path());
}

}  // namespace corvanta
