#include "app/corvanta_app.hpp"

#include "app/fields.hpp"
#include "constants.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"

namespace corvanta {

CorvantaApp::CorvantaApp(tk::Interp& tk_interp, std::string root_path)
    : CorvantaApp(tk_interp, std::move(root_path), Options{}) {}

CorvantaApp::CorvantaApp(tk::Interp& tk_interp, std::string root_path, Options options)
    : interp(tk_interp), root(std::move(root_path)), translator_(options.translations), options_(options), app_scope(tk_interp) {
    // Title: the product name and the version.
    interp.call({"wm", "title", root, std::string(APP_NAME) + " " + std::string(VERSION)});

    configure_initial_window_size();
    const auto [min_width, min_height] = get_root_min_window_size();
    interp.call({"wm", "minsize", root, min_width, min_height});

    // The preset store (seeds the collection file with the built-in presets when it has none).
    preset_manager = std::make_shared<PresetManager>();

    // The batch-run fields start empty (member initialisers).

    // State variables with their defaults; the language is "en" until the UI
    // state is read, so the translated defaults are English here.
    vars = std::make_unique<StateVariables>(interp,
                                            StateVariableContext{
                                                [this](std::string_view text) { return t(text); },
                                                [this](const OptionTable& table, std::string_view value) {
                                                    return option_label_for_value(table, value);
                                                },
                                                options.reported_processors,
                                            });
    translator_.set_language(vars->language_var.get());
    language_trace_ =
        vars->language_var.trace_write([this] { translator_.set_language(vars->language_var.get()); });

    // The other fields of the controller start with their initial values; the
    // automation store and worker are made here and read their choices from now on.
    setup_automation();

    // Hidden while it is built.
    interp.try_call({"wm", "withdraw", root});

    load_app_state();
    // Every option label from its stored value, in the stored language.
    sync_localized_display_vars();

    root_services = std::make_shared<RootServices>();
    root_services->t = [this](std::string_view text) { return t(text); };
    root_services->language_var = &vars->language_var;
    root_services->apply_dialog_geometry = [this](const std::string& dialog, const std::string& role,
                                                  const DialogSize& size) { apply_dialog_geometry(dialog, role, size); };
    root_services->fit_dialog_to_content = [this](const std::string& dialog, const std::string& role,
                                                  std::optional<int> min_width, std::optional<int> min_height,
                                                  bool keep_current_size_floor) {
        fit_dialog_to_content(dialog, role, min_width, min_height, keep_current_size_floor);
    };
    root_services->ask_yes_no_dialog = [this](const std::string& title, const std::string& message,
                                              const std::string& parent) {
        return ask_yes_no_dialog(title, message, parent);
    };
    root_services->choose_file = [this](const std::string& title, const FileFilters& filters) {
        return choose_file(title, filters);
    };
    root_services->choose_files = [this](const std::string& title, const FileFilters& filters) {
        return choose_files(title, filters);
    };
    root_services->choose_directory = [this](const std::string& title) { return choose_directory(title); };
    root_services->choose_save_file = [this](const std::string& title, const std::string& initial_name,
                                             const std::string& default_extension) {
        return choose_save_file(title, initial_name, default_extension);
    };
    root_services->show_info_popup = [this](const std::string& title, const std::string& message,
                                            const std::string& parent, int width, int height) {
        show_info_popup(title, message, parent, width, height);
    };
    root_services->show_alert_dialog = [this](const std::string& kind, const std::string& title,
                                              const std::string& message, const std::string& parent) {
        show_alert_dialog(kind, title, message, parent);
    };
    publish_root_services(interp, root, root_services);
    setup_help();

    drag_and_drop = options.drag_and_drop;
    load_header_icon();
    configure_style();
    build_ui();
    install_pointer_bindings();
    install_tooltip_bindings();

    // Shown at the first idle moment, already in place.
    geometry_timer_ = tk::after_idle(interp, [this] { apply_saved_or_default_window_geometry(); });

    update_quality_value_label();

    // Widget texts in the interface language.
    apply_language_to_widgets();
    sync_localized_display_vars();

    load_automation_rules();
    refresh_automation_table();
    refresh_preset_values();
    // The last preset, then its name in the status line once the rest is in place.
    const bool preset_selected = !vars->preset_var.get().empty();
    if (preset_selected) apply_selected_preset();
    // Labels again, then the live updates, the queue and the first visibility pass.
    sync_localized_display_vars();
    bind_live_updates();
    refresh_queue_display();
    update_output_visibility();
    update_ffmpeg_visibility();
    update_feature_visibility();
    on_mode_change();
    if (preset_selected) {
        vars->status_var.set(fill_fields(t("Preset applied: {name}"), {{"name", vars->preset_var.get()}}));
    }

    status_poll_timer_ = tk::after(interp, 100, [this] { poll_status_queue(); });
    app_scope.bind(root, "<Configure>", [this](const tk::Words& w) { on_root_resize(w.at(0)); }, {"%W"},
                   tk::BindMode::replace);

    // Only now: the worker reads the rules and the presets chosen above.
    start_automation_worker();
}

CorvantaApp::~CorvantaApp() {
    // The worker calls back into the controller: it goes first.
    stop_automation_worker();
    automation_dialog.reset();
    settings_dialog.reset();
    status_poll_timer_.cancel();
    geometry_timer_.cancel();
    refit_timers_.clear();
    _processing_status_after_id.cancel();
    _queue_notice_after_id.cancel();
    _queue_count_flash_after_id.cancel();
    _notebook_resize_after_id.cancel();
    app_scope.release();
    teardown_ui();
    batch_cancel_event->set();
    if (processing_thread.joinable()) processing_thread.join();
    withdraw_root_services(interp, root);
    // A dialog may still hold the services: none of them may reach this controller.
    if (root_services) *root_services = RootServices{};
    _tooltip_window.destroy();
    for (const std::string& image : {toggle_on_image, toggle_off_image}) {
        if (!image.empty()) interp.try_call({"image", "delete", image});
    }
    _feature_visibility_idle.cancel();
    _queue_refresh_idle.cancel();
    _metadata_focus_idle.cancel();
    live_update_traces_.clear();
    language_trace_.reset();
    vars.reset();
}

std::pair<int, int> CorvantaApp::get_root_min_window_size() { return {773, 400}; }

}  // namespace corvanta
