// The controller's side of the settings pages: building them, the registry and
// widget groups, what their combobox selections and buttons do, the colour and
// file choosers, and the subtitle language controls.
#include <stdexcept>

#include "app/corvanta_app.hpp"
#include "app/settings/form_section.hpp"
#include "app/settings/form_rows.hpp"
#include "app/settings/form_rules.hpp"
#include "app/settings/settings_pages.hpp"
#include "app/state_variables.hpp"
#include "constants.hpp"
#include "lang/option_vocabulary.hpp"
#include "platform/pickers.hpp"
#include "tk/interp.hpp"
#include "tk/wm.hpp"
#include "number_text.hpp"
#include "text.hpp"

namespace corvanta {

using settings::Action;
using settings::Page;

namespace {

// Decided at compile time from the target platform.
constexpr bool on_linux() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

// Pages are created on the first tab build and reused by every later build, so their groups,
// attributes and shown_state persist across tabs.
SettingsPages& pages_of(CorvantaApp& app) {
    if (!app.settings_pages) app.settings_pages = std::make_unique<SettingsPages>(app);
    return *app.settings_pages;
}

}  // namespace

void CorvantaApp::build_general_tab(const tk::Widget& inner) {
    pages_of(*this).build_page(Page::general, inner);
}

void CorvantaApp::build_image_tab(const tk::Widget& inner) { pages_of(*this).build_page(Page::image, inner); }

void CorvantaApp::build_video_tab(const tk::Widget& inner) {
    pages_of(*this).build_page(Page::video, inner);
    // The subtitle language controls live on the video page, so they can be filled only once it
    // has been built.
    sync_subtitle_language_controls();
}

void CorvantaApp::register_setting_widget(const std::string& key, const tk::Widget& widget) {
    // One key may collect several widget paths; paths are stored rather than widget objects.
    form_->setting_widgets[key].push_back(widget.path());
}

const CorvantaApp::SettingWidgetMap& CorvantaApp::setting_widgets() const { return form_->setting_widgets; }

void CorvantaApp::clear_setting_widgets() { form_->setting_widgets.clear(); }

int CorvantaApp::feature_visibility_passes() const { return form_->feature_visibility_passes; }

bool CorvantaApp::syncing_audio_mode() const { return form_->syncing_audio_mode; }

// Both lookups return empty results until a settings page has been built.
std::vector<tk::Widget> CorvantaApp::widget_group(std::string_view name) const {
    return settings_pages ? settings_pages->group(name) : std::vector<tk::Widget>{};
}

tk::Widget CorvantaApp::widget_attribute(std::string_view name) const {
    return settings_pages ? settings_pages->attribute(name) : tk::Widget();
}

// Maps a state variable's name to its toolkit variable name; an unknown name throws
// std::logic_error.
std::string CorvantaApp::variable_name(std::string_view state_variable) const {
    const tk::Variable* v = vars->find(state_variable);
    if (v == nullptr) throw std::logic_error("no state variable " + std::string(state_variable));
    return v->name();
}

std::string CorvantaApp::section_help_text(std::string_view topic) const {
    return form_hooks.help_text ? form_hooks.help_text(topic) : std::string();
}

void CorvantaApp::open_section_help(const std::string& title, const std::string& text) {
    // The hook, when set, replaces the built-in information window.
    if (form_hooks.info_popup) {
        form_hooks.info_popup(title, text);
        return;
    }
    show_info_popup(title, text);
}

void CorvantaApp::on_form_combobox_selected(const OptionTable& labels, const std::string& display_variable,
                                            const std::string& value_variable, Action action) {
    // Read before dispatch, while the display variable still holds the selection.
    const std::string shown = vars->text(display_variable)->get();
    switch (action) {
        case Action::mode_display_change:
            on_mode_display_change();
            return;
        case Action::output_mode_display_change:
            on_output_mode_display_change();
            return;
        case Action::audio_loop_change:
            vars->video_audio_loop_var.set(get_audio_loop_mode_from_display(shown) == "loop");
            return;
        default:
            break;
    }
    // The audio mode has no value variable: its companion's write trace stores the mode.
    if (value_variable.empty()) return;
    // Video resolutions have their own parser; other tables map the localized label back and fall
    // back to the table's default for an unknown text.
    const std::string value = &labels == &VIDEO_RESOLUTION_LABELS
                                  ? get_video_resolution_from_display(shown)
                                  : value_from_localized_display(labels, shown, labels.default_value);
    vars->text(value_variable)->set(value);
    // A watermark type change switches whole rows, so it applies the visibility at once instead of
    // waiting for a write trace.
    if (action == Action::watermark_type_change) update_feature_visibility();
}

namespace {

struct ColourChooser {
    Action action;
    std::string_view title;
    std::string_view variable;
};

// Each chooser action with its untranslated title and the variable that receives the colour.
constexpr ColourChooser COLOUR_CHOOSERS[] = {
    {Action::choose_watermark_color, "Text color", "watermark_color_var"},
    {Action::choose_watermark_stroke_color, "Stroke color", "watermark_stroke_color_var"},
    {Action::choose_watermark_background_color, "Background color", "watermark_background_color_var"},
    {Action::choose_background_color, "Background color", "bg_fill_color_var"},
    {Action::choose_subtitle_color, "Subtitle color", "subtitle_color_var"},
    {Action::choose_subtitle_stroke_color, "Subtitle stroke color", "subtitle_stroke_color_var"},
    {Action::choose_subtitle_background_color, "Subtitle background color", "subtitle_background_color_var"},
};

}  // namespace

// Dispatch order: the colour choosers, then video rows that have a media type variable, then the
// fixed actions; an action matching none does nothing.
void CorvantaApp::run_form_action(Action action, const std::string& anchor) {
    for (const ColourChooser& c : COLOUR_CHOOSERS) {
        if (c.action != action) continue;
        tk::TextVar* variable = vars->text(c.variable);
        std::string current = variable->get();
        // An emptied field starts the chooser at the field's default.
        if (current.empty()) current = variable->default_value();
        // A cancelled chooser leaves the variable unchanged.
        if (auto colour = open_color_picker_dialog(std::string(c.title), current, anchor))
            variable->set(*colour);
        return;
    }
    // A clip chooser's path, media type and title are its row's.
    for (const settings::FormRow& row : settings::page_rows(Page::video)) {
        if (row.action != action || row.media_type_variable.empty()) continue;
        choose_video_insert_path(*vars->text(row.variable), *vars->text(row.media_type_variable),
                                 row.chooser_title);
        return;
    }
    switch (action) {
        case Action::toggle_metadata:
            on_toggle_metadata_enabled();
            break;
        case Action::choose_output_path:
            choose_output_path();
            break;
        case Action::choose_watermark:
            choose_watermark();
            break;
        case Action::choose_video_audio_path:
            choose_video_audio_path();
            break;
        case Action::compatibility_check:
            run_compatibility_check(gather_settings());
            break;
        default:
            break;
    }
}

// Only an exact, case-sensitive match against the font choices after trimming is kept; any other
// text, including an empty one, gives the fallback.
std::string CorvantaApp::normalize_ui_font_name(std::string_view text, std::string_view fallback) {
    const std::string trimmed = trim(text);
    for (std::string_view name : FONT_CHOICES) {
        if (trimmed == name) return trimmed;
    }
    return std::string(fallback);
}

std::optional<std::string> CorvantaApp::open_color_picker_dialog(const std::string& title,
                                                                 const std::string& initial,
                                                                 const std::string& anchor) {
    // Every path starts from a normalized colour, with white as the fallback for an unreadable
    // initial value.
    const std::string start = normalize_picker_color(initial, "#ffffff");
    if (on_linux()) {
        // The form hooks, when set, replace the native chooser call and the availability check.
        const std::string answer =
            trim(form_hooks.native_linux_choose_color ? form_hooks.native_linux_choose_color(t(title), start)
                                                      : native_linux_choose_color(t(title), start));
        // The native answer is normalized against the start colour.
        if (!answer.empty()) return normalize_picker_color(answer, start);
        // With zenity or kdialog installed an empty answer is a cancel: no second chooser.
        const bool installed = form_hooks.linux_native_picker_available
                                   ? form_hooks.linux_native_picker_available()
                                   : linux_native_picker_available();
        if (installed) {
            return std::nullopt;
        }
    }
    // A transparent carrier window at the anchor makes the chooser open beside it.
    std::string parent = root;
    std::string carrier;
    if (!anchor.empty() && tk::Widget(interp, anchor).exists()) {
        try {
            interp.call({"update", "idletasks"});
            const tk::Widget at(interp, anchor);
            const int x = std::max(0, at.rootx());
            const int y = std::max(0, at.rooty());
            // A borderless 1x1 window at the anchor's screen position, made transient for the root
            // window, serves as the chooser's parent.
            const tk::Widget window = tk::toplevel(tk::Widget(interp, root), "");
            carrier = window.path();
            tk::make_transient_if_shown(window, tk::Widget(interp, root));
            tk::wm::overrideredirect(window, true);
            // Transparency is attempted separately; if the window manager refuses it, the carrier
            // is still used.
            tk::attempt([&] { tk::wm::set_attribute(window, "-alpha", 0.0); });
            tk::wm::set_geometry(window, "1x1+" + std::to_string(x) + "+" + std::to_string(y));
            tk::wm::deiconify(window);
            interp.call({"raise", carrier});
            parent = carrier;
        } catch (const tk::TclError&) {
            // A half-built carrier is destroyed and the chooser falls back to the root window.
            if (!carrier.empty()) interp.try_call({"destroy", carrier});
            carrier.clear();
            parent = root;
        }
    }
    std::string chosen;
    try {
        if (form_hooks.toolkit_choose_color) {
            chosen = form_hooks.toolkit_choose_color(t(title), start, parent);
        } else {
            chosen = interp.call(
                {"tk_chooseColor", "-initialcolor", start, "-parent", parent, "-title", t(title)});
        }
    } catch (const tk::TclError&) {
        chosen.clear();
    }
    // The carrier is destroyed whether or not a colour was chosen.
    if (!carrier.empty()) interp.try_call({"destroy", carrier});
    if (trim(chosen).empty()) return std::nullopt;
    return normalize_picker_color(chosen, start);
}

void CorvantaApp::choose_output_path() {
    const std::string folder = choose_directory("Choose output folder");
    if (!folder.empty()) vars->output_path_var.set(folder);
}

void CorvantaApp::choose_watermark() {
    const std::string file =
        choose_file("Select watermark image", {{"Images", "*.png;*.jpg;*.jpeg;*.webp"}});
    if (!file.empty()) vars->watermark_image_var.set(file);
}

void CorvantaApp::choose_video_insert_path(tk::TextVar& path_var, const tk::TextVar& media_type_var,
                                           std::string_view title) {
    std::vector<FileFilter> filters;
    // The media type "image" selects the image filter; any other value selects the video filter.
    if (media_type_var.get() == "image") {
        filters = {{"Images", "*.png;*.jpg;*.jpeg;*.webp;*.bmp;*.tif;*.tiff"}, {"All files", "*.*"}};
    } else {
        filters = {{"Videos", "*.mp4;*.mov;*.webm;*.mkv;*.avi;*.m4v;*.gif"}, {"All files", "*.*"}};
    }
    const std::string file = choose_file(t(title), filters);
    if (!file.empty()) path_var.set(file);
}

void CorvantaApp::choose_video_audio_path() {
    const std::string file = choose_file(
        t("Select audio file"),
        {{"Audio", "*.mp3;*.wav;*.m4a;*.aac;*.flac;*.ogg;*.opus"}, {"All files", "*.*"}});
    if (!file.empty()) vars->video_audio_path_var.set(file);
}

std::vector<std::string> CorvantaApp::get_subtitle_language_values() const {
    // Language labels and codes are looked up against the current translation table, so localized
    // display texts map back to codes.
    return settings::subtitle_language_values(translator_.table());
}

std::string CorvantaApp::get_subtitle_language_code_from_display(std::string_view text) const {
    return settings::subtitle_language_code_from_display(text, translator_.table());
}

void CorvantaApp::sync_subtitle_language_controls() {
    // The stored code is trimmed and lowercased, so " EN " is treated as "en"; an empty code
    // stands for "auto".
    std::string code = to_lower(trim(vars->subtitle_language_var.get()));
    if (code.empty()) code = "auto";
    {
        // The two language traces stay silent while the controls are filled.
        form_->syncing_subtitle_language = true;
        // Clears the silence flag at the end of this block, by an exception too, so the visibility
        // update below runs with the traces active.
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{form_->syncing_subtitle_language};
        bool preset = false;
        for (const OptionLabel& p : SUBTITLE_LANGUAGE_PRESETS.entries) preset = preset || p.value == code;
        // A code among the presets shows its label and empties the custom field; any other code
        // shows "Custom" with the code in the custom field.
        if (preset) {
            vars->subtitle_language_display_var.set(get_subtitle_language_display(code));
            vars->subtitle_custom_language_var.set("");
        } else {
            vars->subtitle_language_display_var.set(t("Custom"));
            vars->subtitle_custom_language_var.set(code);
        }
    }
    update_subtitle_language_visibility();
}

void CorvantaApp::on_subtitle_language_display_change() {
    if (form_->syncing_subtitle_language) return;
    // An empty code means the display is "Custom", so the custom field's trimmed, lowercased text
    // becomes the stored language.
    const std::string code =
        get_subtitle_language_code_from_display(vars->subtitle_language_display_var.get());
    if (!code.empty()) {
        vars->subtitle_language_var.set(code);
        vars->subtitle_custom_language_var.set("");
    } else {
        vars->subtitle_language_var.set(to_lower(trim(vars->subtitle_custom_language_var.get())));
    }
    update_subtitle_language_visibility();
    save_ui_state();
}

void CorvantaApp::on_subtitle_custom_language_change() {
    if (form_->syncing_subtitle_language) return;
    // Custom text only counts while "Custom" is selected; otherwise typing in the field changes
    // nothing.
    if (trim(vars->subtitle_language_display_var.get()) != t("Custom")) return;
    vars->subtitle_language_var.set(to_lower(trim(vars->subtitle_custom_language_var.get())));
    save_ui_state();
}

namespace {

// Applies only the rules of one group, and records each result in shown_state, so the next full
// pass compares against what is actually shown.
void apply_one_rule(CorvantaApp& app, std::string_view group) {
    for (const settings::VisibilityRule& rule : settings::visibility_rules()) {
        if (rule.group != group) continue;
        const bool shown = settings::rule_holds(rule, app.form_reader());
        for (const tk::Widget& w : app.widget_group(group)) {
            if (!w.exists()) continue;
            if (app.settings_pages) app.settings_pages->shown_state[w.path()] = shown;
            // "grid configure" brings a removed widget back with the options it was gridded with.
            app.interp.try_call({"grid", shown ? "configure" : "remove", w.path()});
        }
    }
}

}  // namespace

void CorvantaApp::update_subtitle_language_visibility() {
    apply_one_rule(*this, "subtitle_custom_language_widgets");
}

void CorvantaApp::update_subtitle_burn_style_visibility() {
    apply_one_rule(*this, "subtitle_burn_style_widgets");
}

}  // namespace corvanta
