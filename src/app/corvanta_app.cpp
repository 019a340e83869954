#include "app/corvanta_app.hpp"

#include "app/fields.hpp"
#include "app/settings/form_section.hpp"
#include "app/settings/settings_dialog.hpp"
#include "app/settings/settings_pages.hpp"
#include "app/shell/controls_section.hpp"
#include "app/shell/pointer_section.hpp"
#include "app/shell/theme_section.hpp"
#include "app/shell/ui_state_section.hpp"
#include "app/state_variables.hpp"
#include "app/window/automation_dialog.hpp"
#include "app/window/automation_section.hpp"
#include "app/window/batch_run_section.hpp"
#include "app/window/closing_section.hpp"
#include "app/window/compatibility_check.hpp"
#include "app/window/error_log_window.hpp"
#include "app/window/footer.hpp"
#include "app/window/header_section.hpp"
#include "app/window/header_bar.hpp"
#include "app/window/layout_section.hpp"
#include "app/window/main_layout.hpp"
#include "app/window/options_notebook.hpp"
#include "app/window/queue_panel.hpp"
#include "app/window/queue_section.hpp"
#include "app/window/results_panel.hpp"
#include "app/window/results_section.hpp"
#include "constants.hpp"
#include "services/preset_manager.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"
#include "tk/wm.hpp"
#include "widgets/about_dialog.hpp"

namespace corvanta {

CorvantaApp::CorvantaApp(tk::Interp& tk_interp, std::string root_path)
    : CorvantaApp(tk_interp, std::move(root_path), Options{}) {}

// Steps that need the controller's private parts run through these.
struct CorvantaApp::Startup {
    static void create_state_variables(CorvantaApp& app, const Options& options) {
        // The language is "en" until the UI state is read, so the translated defaults are English here.
        app.vars = std::make_unique<StateVariables>(
            app.interp, StateVariableContext{
                            [&app](std::string_view text) { return app.t(text); },
                            [&app](const OptionTable& table, std::string_view value) {
                                return app.option_label_for_value(table, value);
                            },
                            options.reported_processors,
                        });
        app.translator_.set_language(app.vars->language_var.get());
        app.language_trace_ = app.vars->language_var.trace_write(
            [&app] { app.translator_.set_language(app.vars->language_var.get()); });
    }
    static void create_fields(CorvantaApp& app, const Options& options) {
        app.drag_and_drop = options.drag_and_drop;
        // The automation store and worker are made here and read their choices from now on.
        app.setup_automation();
    }
    static void publish_root_services(CorvantaApp& app, const Options&) { app.publish_services(); }
    static void install_bindings(CorvantaApp& app, const Options&) {
        app.install_pointer_bindings();
        app.install_tooltip_bindings();
    }
    static void schedule_window_geometry(CorvantaApp& app, const Options&) {
        // Shown at the first idle moment, already in place.
        app.geometry_timer_ = tk::after_idle(app.interp, [&app] { app.apply_saved_or_default_window_geometry(); });
    }
    static void refresh_preset_values(CorvantaApp& app, const Options&) {
        app.refresh_preset_values();
        app.startup_preset_selected_ = !app.vars->preset_var.get().empty();
    }
    static void apply_selected_preset(CorvantaApp& app, const Options&) {
        if (app.startup_preset_selected_) app.apply_selected_preset();
    }
    static void show_applied_preset(CorvantaApp& app, const Options&) {
        if (app.startup_preset_selected_) {
            app.vars->status_var.set(fill_fields(app.t("Preset applied: {name}"), {{"name", app.vars->preset_var.get()}}));
        }
    }
    static void bind_root_window(CorvantaApp& app, const Options&) {
        app.app_scope.bind(app.root, "<Configure>", [&app](const tk::Words& w) { app.on_root_resize(w.at(0)); },
                           {"%W"}, tk::BindMode::replace);
        app.app_scope.bind(app.root, "<Map>", [&app](const tk::Words& w) { app.on_root_map(w.at(0)); }, {"%W"});
        app.app_scope.bind(app.root, "<Unmap>", [&app] { app.on_root_unmap(); });
        tk::wm::protocol(tk::Widget(app.interp, app.root), "WM_DELETE_WINDOW",
                         app.app_scope.command([&app] { app.on_close(); }));
    }
};

const std::vector<CorvantaApp::StartupStepRow>& CorvantaApp::startup_steps() {
    using S = Startup;
    using O = const Options&;
    static const std::vector<StartupStepRow> steps = {
        {1, "set_title", [](CorvantaApp& a, O) {
             tk::wm::title(tk::Widget(a.interp, a.root), std::string(APP_NAME) + " " + std::string(VERSION));
         }},
        {2, "configure_initial_window_size", [](CorvantaApp& a, O) { a.configure_initial_window_size(); }},
        {3, "set_min_window_size", [](CorvantaApp& a, O) {
             const auto [min_width, min_height] = get_root_min_window_size();
             tk::wm::minsize(tk::Widget(a.interp, a.root), min_width, min_height);
         }},
        // Seeds the collection file with the built-in presets when it has none.
        {4, "create_preset_manager", [](CorvantaApp& a, O) { a.preset_manager = std::make_shared<PresetManager>(); }},
        // The results, the status queue and the cancel event are made with their sections (the constructor).
        {5, "create_batch_fields", [](CorvantaApp&, O) {}},
        {6, "create_state_variables", &S::create_state_variables},
        {7, "create_fields", &S::create_fields},
        // Hidden while it is built.
        {8, "hide_root",
         [](CorvantaApp& a, O) { tk::attempt([&] { tk::wm::withdraw(tk::Widget(a.interp, a.root)); }); }},
        {9, "load_app_state", [](CorvantaApp& a, O) {
             a.load_app_state();
             // Read while the next steps run; the styles take the answer.
             a.start_system_theme_reading();
         }},
        {10, "sync_localized_display_vars", [](CorvantaApp& a, O) { a.sync_localized_display_vars(); }},
        {11, "publish_root_services", &S::publish_root_services},
        {12, "load_header_icon", [](CorvantaApp& a, O) { a.load_header_icon(); }},
        {13, "configure_style", [](CorvantaApp& a, O) { a.configure_style(); }},
        {14, "build_ui", [](CorvantaApp& a, O) { a.build_ui(); }},
        {15, "install_bindings", &S::install_bindings},
        {16, "schedule_window_geometry", &S::schedule_window_geometry},
        {17, "update_quality_value_label", [](CorvantaApp& a, O) { a.update_quality_value_label(); }},
        {18, "apply_language_to_widgets", [](CorvantaApp& a, O) { a.apply_language_to_widgets(); }},
        {19, "sync_localized_display_vars", [](CorvantaApp& a, O) { a.sync_localized_display_vars(); }},
        {20, "load_automation_rules", [](CorvantaApp& a, O) {
             a.load_automation_rules();
             a.refresh_automation_table();
         }},
        {21, "refresh_preset_values", &S::refresh_preset_values},
        {22, "apply_selected_preset", &S::apply_selected_preset},
        {23, "sync_localized_display_vars", [](CorvantaApp& a, O) { a.sync_localized_display_vars(); }},
        {24, "bind_live_updates", [](CorvantaApp& a, O) { a.bind_live_updates(); }},
        {25, "refresh_queue_display", [](CorvantaApp& a, O) { a.refresh_queue_display(); }},
        {26, "update_visibility", [](CorvantaApp& a, O) { a.update_all_visibility(); }},
        {27, "show_applied_preset", &S::show_applied_preset},
        {28, "start_status_poll", [](CorvantaApp& a, O) { a.start_status_poll(); }},
        {29, "bind_root_window", &S::bind_root_window},
        // Only now: the worker reads the rules and the presets chosen above.
        {30, "start_automation_worker", [](CorvantaApp& a, O) { a.start_automation_worker(); }},
        {31, "apply_system_integration_settings", [](CorvantaApp& a, O) { a.apply_system_integration_settings(); }},
        {32, "schedule_start_minimized", [](CorvantaApp& a, O) { a.schedule_start_minimized(); }},
    };
    return steps;
}

CorvantaApp::CorvantaApp(tk::Interp& tk_interp, std::string root_path, Options options)
    : interp(tk_interp),
      root(std::move(root_path)),
      translator_(options.translations),
      options_(options),
      app_scope(tk_interp),
      layout_(std::make_unique<LayoutSection>()),
      theme_(std::make_unique<ThemeSection>()),
      controls_(std::make_unique<ControlsSection>()),
      ui_state_(std::make_unique<UiStateSection>()),
      pointer_(std::make_unique<PointerSection>()),
      compatibility_probes_(std::make_unique<CompatibilityProbes>(CompatibilityProbes::system())),
      header_(std::make_unique<HeaderSection>()),
      queue_(std::make_unique<QueueSection>()),
      results_(std::make_unique<ResultsSection>()),
      batch_(std::make_unique<BatchRunSection>()),
      automation_(std::make_unique<AutomationSection>()),
      closing_(std::make_unique<ClosingSection>()),
      form_(std::make_unique<FormSection>()) {
    // Every window placement asks where the monitors are: xrandr answers once
    // per screen size, so a hanging xrandr costs one time limit per start.
    options_.xrandr.run = remember_monitor_layout(std::move(options_.xrandr.run), [this] {
        const tk::Widget screen(interp, root);
        return std::to_string(tk::attempt([&] { return screen.screenwidth(); }).value_or(0)) + "x" +
               std::to_string(tk::attempt([&] { return screen.screenheight(); }).value_or(0));
    });
    start_header_icon_scaling();
    for (const StartupStepRow& step : startup_steps()) {
        startup_record.push_back(std::to_string(step.number) + " " + step.name);
        step.run(*this, options_);
        if (options_.after_startup_step) options_.after_startup_step(step.number);
    }
}

void CorvantaApp::publish_services() {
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
    // The pages and panels use their help hooks while they are built.
    setup_help();
}

CorvantaApp::~CorvantaApp() {
    // The worker calls back into the controller: it goes first.
    stop_automation_worker();
    stop_tray_icon();
    automation_dialog.reset();
    settings_dialog.reset();
    about_dialog.reset();
    stop_closing_timers();
    // The close button's command goes with the scope below: the toolkit's own handling comes back.
    tk::attempt([this] { tk::wm::protocol(tk::Widget(interp, root), "WM_DELETE_WINDOW", ""); });
    batch_->status_poll_timer.cancel();
    geometry_timer_.cancel();
    refit_timers_.clear();
    controls_->treeview_layout_refits.clear();
    batch_->processing_status_after_id.cancel();
    queue_->queue_notice_after_id.cancel();
    queue_->queue_count_flash_after_id.cancel();
    layout_->notebook_resize_after_id.cancel();
    app_scope.release();
    teardown_ui();
    cancel_batch_thread();
    join_batch_thread();
    withdraw_root_services(interp, root);
    // A dialog may still hold the services: none of them may reach this controller.
    if (root_services) *root_services = RootServices{};
    controls_->tooltip_window.destroy();
    for (const std::string& image : {controls_->toggle_on_image, controls_->toggle_off_image}) {
        if (!image.empty()) interp.try_call({"image", "delete", image});
    }
    form_->feature_visibility_idle.cancel();
    form_->queue_refresh_idle.cancel();
    form_->metadata_focus_idle.cancel();
    form_->live_update_traces.clear();
    language_trace_.reset();
    vars.reset();
}

std::pair<int, int> CorvantaApp::get_root_min_window_size() { return {773, 400}; }

}  // namespace corvanta
