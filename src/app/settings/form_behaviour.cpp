// Keeping the settings form consistent while values change: the write handlers,
// the visibility pass, the label mirrors, the file-mode and audio-mode handling,
// the model status lines and the metadata focus.
#include <algorithm>
#include <stdexcept>

#include "app/corvanta_app.hpp"
#include "app/settings/form_section.hpp"
#include "app/fields.hpp"
#include "app/settings/form_rules.hpp"
#include "app/settings/settings_dialog.hpp"
#include "app/settings/settings_pages.hpp"
#include "app/state_variables.hpp"
#include "lang/option_vocabulary.hpp"
#include "tk/interp.hpp"
#include "text.hpp"

namespace corvanta {

using settings::Handler;

namespace {

// Clears a re-entry guard when the handler ends, also by an exception.
class GuardFlag {
public:
    // Callers test the flag first and build a guard only when it is false, so resetting it to
    // false on exit puts it back as it was.
    explicit GuardFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~GuardFlag() { flag_ = false; }
    GuardFlag(const GuardFlag&) = delete;
    GuardFlag& operator=(const GuardFlag&) = delete;

private:
    bool& flag_;
};

// Absent widgets are skipped, and the result of the grid call is ignored, so a refused geometry
// change leaves the widget as it was.
void set_shown(const tk::Widget& widget, bool shown) {
    if (!widget.exists()) return;
    // "grid remove" keeps the row, column and options for the next "grid".
    if (shown) {
        widget.interp().try_call({"grid", widget.path()});
    } else {
        widget.interp().try_call({"grid", "remove", widget.path()});
    }
}

void set_enabled(const tk::Widget& widget, bool enabled) {
    if (!widget.exists()) return;
    // Themed widgets take a state flag, classic ones a -state option; others refuse both.
    if (widget.interp().try_call({widget.path(), "state", enabled ? "!disabled" : "disabled"})) return;
    widget.try_configure({{"-state", enabled ? "normal" : "disabled"}});
}

// With no settings dialog open, or no widget registered under the name, this is an empty
// tk::Widget; every caller checks exists() before using it.
tk::Widget dialog_widget(const CorvantaApp& app, std::string_view name) {
    if (!app.settings_dialog) return tk::Widget();
    const auto& named = app.settings_dialog->named_widgets();
    auto it = named.find(name);
    return it == named.end() ? tk::Widget() : it->second;
}

}  // namespace

// The three readers the rule evaluation uses: a variable's raw text (empty for an unknown name), a
// flag (false for an unknown name), and whether the subtitle language display maps to no code,
// which is how a "Custom" choice reads.
settings::FormReader CorvantaApp::form_reader() const {
    return {
        [this](std::string_view name) {
            const tk::Variable* v = vars->find(name);
            return v == nullptr ? std::string() : v->raw_text();
        },
        [this](std::string_view name) {
            const tk::FlagVar* v = vars->flag(name);
            return v != nullptr && v->get();
        },
        [this] {
            return get_subtitle_language_code_from_display(vars->subtitle_language_display_var.get()).empty();
        }};
}

// Walks the settings live-update table, builds one closure for each entry's handler and attaches
// it as a write trace on the named variable. An entry naming a variable the state does not have
// throws std::logic_error, so the table and the state variables must agree.
void CorvantaApp::bind_live_updates() {
    for (const settings::LiveUpdate& update : settings::live_updates()) {
        tk::Variable* variable = vars->find(update.variable);
        if (variable == nullptr) throw std::logic_error("no state variable " + std::string(update.variable));
        std::function<void()> fn;
        switch (update.handler) {
            case Handler::queue_refresh:
                fn = [this] {
                    // A load writes many variables: one refresh at idle for all of them.
                    if (!form_->queue_refresh_idle.pending()) {
                        form_->queue_refresh_idle =
                            tk::after_idle(interp, [this] { refresh_queue_display(); });
                    }
                };
                break;
            case Handler::feature_visibility:
                // Goes through the idle coalescing below rather than running a pass for each
                // write.
                fn = [this] { schedule_feature_visibility(); };
                break;
            case Handler::quality_label:
                fn = [this] { update_quality_value_label(); };
                break;
            case Handler::opacity_label:
                fn = [this] { update_opacity_value_label(); };
                break;
            case Handler::frame_interval_label:
                fn = [this] { update_frame_interval_label(); };
                break;
            case Handler::sync_mode_display:
                fn = [this] { sync_mode_display(); };
                break;
            case Handler::sync_output_mode_display:
                fn = [this] { sync_output_mode_display(); };
                break;
            case Handler::bg_model_source:
                fn = [this] { update_bg_model_source_visibility(); };
                break;
            case Handler::bg_model_description:
                fn = [this] { update_bg_model_description(); };
                break;
            case Handler::subtitle_model_source:
                fn = [this] { update_subtitle_model_source_visibility(); };
                break;
            case Handler::subtitle_model_description:
                fn = [this] { update_subtitle_model_description(); };
                break;
            case Handler::subtitle_language_display:
                fn = [this] { on_subtitle_language_display_change(); };
                break;
            case Handler::subtitle_custom_language:
                fn = [this] { on_subtitle_custom_language_change(); };
                break;
            case Handler::label_mirror: {
                const settings::LabelMirror* mirror = nullptr;
                // Built once per process and kept, so the captured OptionTable pointers and the
                // mirror entries stay valid.
                static const std::vector<settings::LabelMirror> mirrors = settings::label_mirrors();
                for (const auto& m : mirrors) {
                    // No early break: if several mirror entries name the same variable, the last
                    // one wins.
                    if (m.variable == update.variable) mirror = &m;
                }
                tk::TextVar* companion = vars->text(mirror->companion);
                const OptionTable* labels = mirror->labels;
                // The closure holds raw pointers to the traced variable and its companion, so both
                // must outlive the trace.
                fn = [this, variable, companion, labels] {
                    std::string value = variable->raw_text();
                    // The audio loop companion is driven by the loop flag rather than the traced
                    // text: true maps to the "loop" label, false to "once".
                    if (labels == &AUDIO_LOOP_MODE_LABELS)
                        value = vars->video_audio_loop_var.get() ? "loop" : "once";
                    companion->set(option_label_for_value(*labels, value));
                };
                break;
            }
            case Handler::header_actions:
                fn = [this] { update_header_actions_visibility(); };
                break;
            case Handler::audio_mode_var:
                fn = [this] { on_audio_mode_var_change(); };
                break;
            case Handler::audio_mode_display:
                fn = [this] { on_audio_mode_display_change(); };
                break;
            case Handler::save_ui_state:
                fn = [this] { save_ui_state(); };
                break;
        }
        // The returned trace handle is kept in form_ so that the trace stays attached as long as
        // the form state exists.
        form_->live_update_traces.push_back(variable->trace_write(std::move(fn)));
    }
}

// Several writes in one event turn share one pass: while an idle callback is pending, further
// requests do nothing, and the pass cancels it when it runs.
void CorvantaApp::schedule_feature_visibility() {
    if (form_->feature_visibility_idle.pending()) return;
    form_->feature_visibility_idle = tk::after_idle(interp, [this] { update_feature_visibility(); });
}

namespace {

// The parts of one visibility pass that the write handlers also apply alone.
void apply_output_path(CorvantaApp& app, const settings::VisibilityOutcome& outcome) {
    // The label and its frame are shown or hidden together; their row height changes, so the
    // notebook height is recomputed afterwards.
    for (std::string_view name : {"output_path_label", "output_path_frame"})
        set_shown(app.widget_attribute(name), outcome.output_path_shown);
    app.schedule_notebook_height_update();
}

void apply_ffmpeg_path(const CorvantaApp& app, const settings::VisibilityOutcome& outcome) {
    const tk::Widget entry = dialog_widget(app, "settings_ffmpeg_path_entry");
    const tk::Widget button = dialog_widget(app, "settings_ffmpeg_path_button");
    // Both widgets exist only while the settings dialog is built; without either, neither is
    // touched.
    if (!entry.exists() || !button.exists()) return;
    set_shown(entry, outcome.ffmpeg_path_shown);
    set_shown(button, outcome.ffmpeg_path_shown);
}

void apply_frame_interval_label(CorvantaApp& app, const settings::VisibilityOutcome& outcome) {
    // The outcome carries an untranslated label key; it is translated here each time, so a
    // language change is picked up at the next pass.
    app.vars->frame_every_label_var.set(app.t(outcome.frame_interval_label));
}

void apply_resize_mode(CorvantaApp& app, const settings::VisibilityOutcome& outcome) {
    const tk::Widget aspect = app.widget_attribute("maintain_aspect_widget");
    // The resize value label is left alone too when the aspect widget is absent, since both belong
    // to the same page.
    if (!aspect.exists()) return;
    app.vars->resize_value_label_var.set(app.t(outcome.resize_value_label));
    // Disabled for percentages, keeping its tick.
    set_enabled(aspect, outcome.maintain_aspect_enabled);
}

void apply_lossy_controls(const CorvantaApp& app, const settings::VisibilityOutcome& outcome) {
    for (const tk::Widget& w : app.widget_group("compression_lossy_widgets"))
        set_enabled(w, outcome.lossy_controls_enabled);
}

}  // namespace

void CorvantaApp::update_feature_visibility() {
    // A pass now covers every request made so far.
    form_->feature_visibility_idle.cancel();
    // Counts completed passes; the count is read back through feature_visibility_passes().
    ++form_->feature_visibility_passes;
    // One evaluation feeds every part of the pass, so all widgets reflect the same snapshot of the
    // form.
    const settings::VisibilityOutcome outcome = settings::evaluate_visibility(form_reader());
    apply_output_path(*this, outcome);
    apply_ffmpeg_path(*this, outcome);
    update_logging_visibility();
    apply_frame_interval_label(*this, outcome);
    apply_resize_mode(*this, outcome);
    for (const tk::Widget& w : widget_group("rename_option_widgets"))
        set_enabled(w, outcome.rename_entries_enabled);

    // The last rule covering a widget decides; only changed widgets are touched.
    std::vector<std::pair<tk::Widget, bool>> final_state;
    std::map<std::string, std::size_t> index;
    for (const settings::GroupVisibility& g : outcome.groups) {
        for (const tk::Widget& w : widget_group(g.group)) {
            // A path keeps the position of its first group but takes the shown value of the last
            // one; for example a widget in group A (shown) and then group B (hidden) ends as one
            // entry, hidden.
            auto [it, added] = index.emplace(w.path(), final_state.size());
            if (added) {
                final_state.emplace_back(w, g.shown);
            } else {
                final_state[it->second].second = g.shown;
            }
        }
    }
    for (const auto& [widget, shown] : final_state) {
        // shown_state caches what was last applied per path; a widget whose state is unchanged is
        // skipped. Without settings pages every widget is set each time.
        if (settings_pages) {
            auto [it, added] = settings_pages->shown_state.emplace(widget.path(), shown);
            if (!added && it->second == shown) continue;
            it->second = shown;
        }
        set_shown(widget, shown);
    }
    // Enabling follows the group pass, so it also covers lossy widgets that were just shown again.
    apply_lossy_controls(*this, outcome);
    schedule_notebook_height_update();
}

// Each single-part update below evaluates the whole form but applies only its own part, so it sets
// the same values a full pass would.
void CorvantaApp::update_output_visibility() {
    apply_output_path(*this, settings::evaluate_visibility(form_reader()));
}

void CorvantaApp::update_ffmpeg_visibility() {
    apply_ffmpeg_path(*this, settings::evaluate_visibility(form_reader()));
}

void CorvantaApp::update_selector_visibility() {
    const tk::Widget entry = widget_attribute("pattern_entry");
    if (!entry.exists()) return;
    // The pattern entry is enabled and the pattern widgets shown only when the mode selects the
    // custom selector; otherwise they are disabled and hidden together.
    const bool custom = settings::selector_shown(vars->mode_var.get());
    set_enabled(entry, custom);
    for (const tk::Widget& w : widget_group("pattern_widgets")) set_shown(w, custom);
    schedule_notebook_height_update();
}

void CorvantaApp::update_compression_controls() {
    apply_lossy_controls(*this, settings::evaluate_visibility(form_reader()));
}

void CorvantaApp::update_resize_mode_controls() {
    apply_resize_mode(*this, settings::evaluate_visibility(form_reader()));
}

void CorvantaApp::update_frame_interval_label() {
    apply_frame_interval_label(*this, settings::evaluate_visibility(form_reader()));
}

void CorvantaApp::update_quality_value_label() {
    // Rebuilt from the slider's raw text on every write, so the label follows the value as it is
    // dragged.
    vars->quality_value_var.set(settings::percent_text(vars->quality_var.raw_text()));
}

void CorvantaApp::update_opacity_value_label() {
    vars->watermark_opacity_value_var.set(settings::percent_text(vars->watermark_opacity_var.raw_text()));
}

namespace {

// A text matches either an entry's untranslated label or its translation in the current language;
// anything else, including an empty text, gives the table's default value.
std::string value_for_label(const CorvantaApp& app, const OptionTable& table, std::string_view text) {
    for (const OptionLabel& entry : table.entries) {
        if (text == entry.label || text == app.t(entry.label)) return std::string(entry.value);
    }
    return std::string(table.default_value);
}

}  // namespace

std::string CorvantaApp::mode_value_for_label(std::string_view text) const {
    return value_for_label(*this, MODE_LABELS, text);
}

std::string CorvantaApp::output_mode_value_for_label(std::string_view text) const {
    return value_for_label(*this, OUTPUT_MODE_LABELS, text);
}

void CorvantaApp::sync_mode_display() {
    // Writing only on a difference keeps the display variable's write traces from firing for an
    // unchanged label.
    const std::string label = mode_label_for_value(vars->mode_var.get());
    if (vars->mode_display_var.get() != label) vars->mode_display_var.set(label);
}

void CorvantaApp::sync_output_mode_display() {
    const std::string label = output_mode_label_for_value(vars->output_mode_var.get());
    if (vars->output_mode_display_var.get() != label) vars->output_mode_display_var.set(label);
}

// Re-renders every refreshed companion label in the current language: the two mode displays
// through their own sync, the audio loop label from its flag, and the others from their variable's
// raw text. The model descriptions are rebuilt as well, since their text is translated.
void CorvantaApp::sync_localized_display_vars() {
    for (const settings::LabelMirror& m : settings::refreshed_companions()) {
        if (m.variable == "mode_var") {
            sync_mode_display();
        } else if (m.variable == "output_mode_var") {
            sync_output_mode_display();
        } else if (m.labels == &AUDIO_LOOP_MODE_LABELS) {
            vars->text(m.companion)
                ->set(option_label_for_value(*m.labels, vars->video_audio_loop_var.get() ? "loop" : "once"));
        } else {
            vars->text(m.companion)
                ->set(option_label_for_value(*m.labels, vars->find(m.variable)->raw_text()));
        }
    }
    update_bg_model_description();
    update_subtitle_model_description();
}

void CorvantaApp::on_mode_display_change() {
    // The mode variable is written only when it changes, but on_mode_change runs either way, so
    // re-picking the same label still applies the corrections and refreshes the queue.
    const std::string value = mode_value_for_label(vars->mode_display_var.get());
    if (value != vars->mode_var.get()) vars->mode_var.set(value);
    on_mode_change();
    // The line tells what the person just chose; a selected preset was told
    // when it was applied, and is not announced again for a file-mode choice.
    vars->status_var.set(fill_fields(t("{mode} processing selected"),
                                     {{"mode", mode_label_for_value(vars->mode_var.get())}}));
}

void CorvantaApp::on_output_mode_display_change() {
    const std::string value = output_mode_value_for_label(vars->output_mode_display_var.get());
    // Only the output path rows depend on the output mode, so this refreshes just that part
    // instead of a full pass.
    if (value != vars->output_mode_var.get()) vars->output_mode_var.set(value);
    update_output_visibility();
}

// Output and ffmpeg rows first, then the full pass, then the mode corrections and queue refresh.
void CorvantaApp::update_all_visibility() {
    update_output_visibility();
    update_ffmpeg_visibility();
    update_feature_visibility();
    on_mode_change();
}

void CorvantaApp::on_mode_change() {
    // Corrections are written before the selector update, so the selector reads the corrected
    // mode.
    for (const auto& [name, value] : settings::mode_corrections(form_reader())) vars->text(name)->set(value);
    update_selector_visibility();
    // The status line stays: this runs for loads, theme rebuilds and the audio
    // mode too, none of which has anything new to tell.
    form_->queue_refresh_idle.cancel();
    // Cancelling first means a refresh queued by a write trace does not run a second time after
    // this immediate one.
    refresh_queue_display();
}

void CorvantaApp::on_audio_mode_display_change() {
    // The two audio handlers write each other's variable; the guard stops the echo. For example, a
    // display write sets the mode variable, whose trace calls on_audio_mode_var_change, which
    // returns at once because the flag is still set.
    if (form_->syncing_audio_mode) return;
    GuardFlag guard(form_->syncing_audio_mode);
    vars->video_audio_mode_var.set(get_audio_mode_from_display(vars->video_audio_mode_display_var.get()));
}

void CorvantaApp::on_audio_mode_var_change() {
    if (form_->syncing_audio_mode) return;
    GuardFlag guard(form_->syncing_audio_mode);
    vars->video_audio_mode_display_var.set(get_audio_mode_display(vars->video_audio_mode_var.get()));
}

// Sets both the mode and its display from the add and mute flags under one guard, so neither trace
// rewrites the other.
void CorvantaApp::sync_audio_mode_from_flags() {
    if (form_->syncing_audio_mode) return;
    GuardFlag guard(form_->syncing_audio_mode);
    const std::string_view mode =
        settings::audio_mode_from_flags(vars->video_add_audio_var.get(), vars->video_mute_audio_var.get());
    vars->video_audio_mode_var.set(mode);
    vars->video_audio_mode_display_var.set(get_audio_mode_display(mode));
}

void CorvantaApp::on_toggle_metadata_enabled() {
    // Only turning metadata on moves the focus; the move is left to an idle callback so that it
    // runs after the current event has been handled.
    if (!vars->metadata_enabled_var.get()) return;
    form_->metadata_focus_idle = tk::after_idle(interp, [this] { focus_metadata_section(); });
}

void CorvantaApp::focus_metadata_section() {
    const tk::Widget author = widget_attribute("metadata_author_widget");
    if (!author.exists()) return;
    // A 14-pixel margin keeps the field from sitting flush against the edge of the visible area.
    scroll_widget_into_view(author, 14);
    interp.try_call({"focus", author.path()});
}

void CorvantaApp::scroll_widget_into_view(const tk::Widget& widget, int margin) {
    if (!widget.exists()) return;
    // Pending geometry is flushed first, so the heights and screen positions read below are
    // current.
    interp.try_call({"update", "idletasks"});
    // The scroll container: the first ancestor (or the widget) that sits in a canvas.
    tk::Widget inner, canvas;
    // The walk stops at the root window "." or at a widget without a parent; a widget outside any
    // canvas is left alone.
    for (tk::Widget child = widget; child && child.path() != ".";) {
        const tk::Widget parent = child.parent();
        if (!parent) break;
        if (parent.winfo_class() == "Canvas") {
            inner = child;
            canvas = parent;
            break;
        }
        child = parent;
    }
    if (!inner || !canvas.exists()) return;
    // At least 1, so the fractions below never divide by zero.
    const double inner_height = std::max(1, inner.height());
    // The canvas coordinate of the top of the visible area.
    const double visible_top = std::stod(interp.call({canvas.path(), "canvasy", 0}));
    const double canvas_height = canvas.height();
    const double visible_bottom = visible_top + canvas_height;
    // The widget's offset from the top of the scrolled frame. Example: frame height 1000, visible
    // 200 to 500, offset 600, height 30, margin 14 gives a target bottom of 644, past 500, so the
    // view moves to (644 - 300) / 1000 = 0.344.
    const double edge = widget.rooty() - inner.rooty();
    const double target_top = edge - margin;
    const double target_bottom = edge + widget.height() + margin;
    // A widget above the view is aligned at its top and one below at its bottom; a widget already
    // inside the view does not move it.
    if (target_top < visible_top) {
        interp.call({canvas.path(), "yview", "moveto", std::max(0.0, target_top / inner_height)});
    } else if (target_bottom > visible_bottom) {
        interp.call({canvas.path(), "yview", "moveto",
                     std::clamp((target_bottom - canvas_height) / inner_height, 0.0, 1.0)});
    }
}

namespace {

// Shows the catalogue combobox or the manual path entry and button of a model row.
void switch_model_rows(const CorvantaApp& app, bool manual, std::string_view combo_name,
                       std::string_view entry_name, std::string_view button_name) {
    const tk::Widget combo = dialog_widget(app, combo_name);
    const tk::Widget entry = dialog_widget(app, entry_name);
    const tk::Widget button = dialog_widget(app, button_name);
    if (combo.exists()) set_shown(combo, !manual);
    if (entry.exists() && button.exists()) {
        set_shown(entry, manual);
        set_shown(button, manual);
    }
}

}  // namespace

void CorvantaApp::update_bg_model_source_visibility() {
    // "manual" is compared after trimming; the description follows because its text depends on the
    // source.
    switch_model_rows(*this, trim(vars->bg_model_source_var.get()) == "manual", "settings_bg_model_combo",
                      "settings_bg_model_path_entry", "settings_bg_model_path_button");
    update_bg_model_description();
}

void CorvantaApp::update_subtitle_model_source_visibility() {
    switch_model_rows(*this, trim(vars->subtitle_model_source_var.get()) == "manual",
                      "settings_subtitle_model_combo", "settings_subtitle_model_path_entry",
                      "settings_subtitle_model_path_button");
    update_subtitle_model_description();
}

void CorvantaApp::update_bg_model_description() {
    // The status text is worked out by the settings rules; translation is passed in as a callback
    // so that it uses the controller's current language.
    vars->bg_model_status_var.set(settings::bg_model_status_text(
        vars->bg_model_source_var.get(), vars->bg_model_var.get(), vars->bg_model_path_var.get(),
        [this](std::string_view text) { return t(text); }));
}

void CorvantaApp::update_subtitle_model_description() {
    vars->subtitle_model_status_var.set(settings::subtitle_model_status_text(
        vars->subtitle_model_source_var.get(), vars->subtitle_model_var.get(),
        vars->subtitle_model_path_var.get(), [this](std::string_view text) { return t(text); }));
}

}  // namespace corvanta
