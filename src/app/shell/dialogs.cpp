// The three themed modal dialogs and the four choosers.
#include <algorithm>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/shell/dialog_keys.hpp"
#include "constants.hpp"
#include "tk/interp.hpp"
#include "tk/wm.hpp"
#include "app_folders.hpp"
#include "text.hpp"
#include "tk/scroll.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

struct DialogKind {
    std::string_view heading;
    std::string_view color_key;  // a palette key, or a colour of its own
};

DialogKind dialog_kind(std::string_view kind) {
    if (kind == "warning") return {"Warning", "warning"};
    if (kind == "error") return {"Error", "error"};
    return {"Information", "accent_glow"};
}

}  // namespace

std::string CorvantaApp::theme_color(std::string_view key) const {
    const auto it = colors.find(key);
    if (it != colors.end()) return it->second;
    const Palette dark = palette_for("dark");
    const auto fallback = dark.find(key);
    return fallback == dark.end() ? std::string(key) : fallback->second;
}

void CorvantaApp::run_modal(const tk::Widget& dialog, const std::string& owner) {
    tk::make_transient_if_shown(dialog, tk::Widget(interp, owner));
    const std::string outer_grab = [&] {
        try {
            return interp.call({"grab", "current"});
        } catch (const tk::TclError&) {
            return std::string();
        }
    }();
    // Wait until it is shown (bounded, so a window manager that never maps it cannot hang us).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dialog.exists() && !dialog.viewable() &&
           std::chrono::steady_clock::now() < deadline) {
        tk::Timer tick = tk::after(interp, 10, [] {});
        interp.do_one_event(true);
    }
    if (dialog.exists() && dialog.viewable()) {
        interp.try_call({"grab", "set", dialog.path()});
        // Its buttons are mapped at the next idle moment; the default one takes the focus.
        interp.try_call({"update", "idletasks"});
        interp.try_call({"focus", "-force", dialog_focus_widget(interp, dialog.path())});
    }
    if (dialog.exists()) interp.try_call({"tkwait", "window", dialog.path()});
    // Grabs do not stack: give the outer modal its grab back.
    if (!outer_grab.empty() && tk::Widget(interp, outer_grab).exists()) interp.try_call({"grab", "set", outer_grab});
}

namespace {

constexpr int MESSAGE_COLUMNS = 64;

// Rows the message takes in a text box MESSAGE_COLUMNS characters wide, so that
// the dialog fitted to its content shows short and medium messages whole; longer
// ones scroll. Word wrapping leaves room at line ends: lines are counted on fewer
// columns.
int message_rows(std::string_view message, int max_rows) {
    constexpr int columns = MESSAGE_COLUMNS * 4 / 5;
    int rows = 1;
    int in_line = 0;
    for (const char32_t c : utf8_code_points(message)) {
        if (c == U'\n') {
            ++rows;
            in_line = 0;
        } else if (++in_line > columns) {
            ++rows;
            in_line = 1;
        }
    }
    return std::clamp(rows, 3, max_rows);
}

}  // namespace

tk::Widget CorvantaApp::build_message_dialog(const std::string& owner, const std::string& title,
                                             const std::string& message, std::string_view kind, bool info_window,
                                             tk::Widget& content, tk::Widget& buttons) {
    const tk::Widget dialog = tk::toplevel(tk::Widget(interp, owner), "");
    tk::wm::withdraw(dialog);
    tk::wm::title(dialog, t(title));
    dialog.configure({{"-background", theme_color("surface")}});

    content = tk::ttk_frame(dialog, "content", {{"-style", "Surface.TFrame"}, {"-padding", info_window ? 16 : 18}});
    content.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    dialog.grid_columnconfigure(0, {{"-weight", 1}});
    dialog.grid_rowconfigure(0, {{"-weight", 1}});
    content.grid_columnconfigure(0, {{"-weight", 1}});
    content.grid_rowconfigure(1, {{"-weight", 1}});

    const DialogKind look = dialog_kind(kind);
    const tk::Widget heading = tk::ttk_label(content, "title", {{"-text", t(title)}, {"-style", "CardTitle.TLabel"}});
    heading.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    if (!kind.empty()) {
        const std::string color = theme_color(look.color_key);
        heading.configure({{"-foreground", color}});
        if (kind != "question") {
            tk::ttk_label(content, "kind", {{"-text", t(look.heading)}, {"-style", "Muted.TLabel"}, {"-foreground", color}})
                .grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});
        }
    }

    const tk::Widget body = tk::ttk_frame(content, "body", {{"-style", "Surface.TFrame"}});
    body.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "nsew"},
               {"-pady", info_window ? std::vector<std::string>{"10", "12"} : std::vector<std::string>{"12", "14"}}});
    body.grid_columnconfigure(0, {{"-weight", 1}});
    body.grid_rowconfigure(0, {{"-weight", 1}});
    const std::string shown = t(message);
    const tk::Widget text = tk::text(body, "text",
                                     {{"-wrap", "word"},
                                      {"-background", theme_color("surface_alt")},
                                      {"-foreground", theme_color("text")},
                                      {"-relief", "flat"},
                                      {"-borderwidth", 0},
                                      {"-highlightthickness", 0},
                                      {"-padx", 12},
                                      {"-pady", 12},
                                      {"-font", "{Segoe UI} 10"},
                                      {"-width", MESSAGE_COLUMNS},
                                      {"-height", message_rows(shown, info_window ? 24 : 16)}});
    text.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    const tk::Widget bar = tk::ttk_scrollbar(body, "bar", {{"-orient", "vertical"}, {"-style", "Vertical.TScrollbar"}});
    // The scrollbar shows only while the text does not fit.
    tk::link_scrollbar(text, bar, tk::Axis::vertical, [bar](const tk::Words& words) {
        if (tk::shows_everything(words)) {
            bar.grid_remove();
        } else {
            bar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
        }
    });
    text.call({"insert", "1.0", shown});
    text.configure({{"-state", "disabled"}});

    buttons = tk::ttk_frame(content, "buttons", {{"-style", "Surface.TFrame"}});
    buttons.grid({{"-row", 2}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "e"}});
    return dialog;
}

void CorvantaApp::show_info_popup(const std::string& title, const std::string& message, const std::string& owner,
                                  int width, int height) {
    const std::string parent = owner.empty() || !widget_exists(owner) ? root : owner;
    tk::Widget content, buttons;
    const tk::Widget dialog = build_message_dialog(parent, title, message, "", true, content, buttons);
    DialogSize size;
    if (width > 0) {
        size.width = width;
        size.min_width = std::min(width, 520);
    }
    if (height > 0) {
        size.height = height;
        size.min_height = std::min(height, 240);
    }
    apply_dialog_geometry(dialog.path(), "help", size);
    const std::string path = dialog.path();
    tk::ttk_button(buttons, "close", {{"-text", t("Close")}, {"-style", "ModalSecondary.TButton"}})
        .on_command([path, this] { interp.try_call({"destroy", path}); })
        .grid({{"-row", 0}, {"-column", 0}});
    bind_dialog_keys(interp, path, buttons.path() + ".close", buttons.path() + ".close");
    fit_dialog_to_content(path, "help", size.min_width, size.min_height);
    tk::wm::deiconify(dialog);
    run_modal(dialog, parent);
}

void CorvantaApp::show_alert_dialog(const std::string& kind, const std::string& title, const std::string& message,
                                    const std::string& owner) {
    if (dialog_hooks.alert) {
        dialog_hooks.alert(kind, title, message);
        return;
    }
    const std::string parent = owner.empty() || !widget_exists(owner) ? root : owner;
    const std::string shown_kind = kind == "warning" || kind == "error" ? kind : "info";
    tk::Widget content, buttons;
    const tk::Widget dialog = build_message_dialog(parent, title, message, shown_kind, false, content, buttons);
    apply_dialog_geometry(dialog.path(), "help", DialogSize{680, 320, 560, 240});
    const std::string path = dialog.path();
    tk::ttk_button(buttons, "close", {{"-text", t("Close")}, {"-style", "ModalSecondary.TButton"}})
        .on_command([path, this] { interp.try_call({"destroy", path}); })
        .grid({{"-row", 0}, {"-column", 0}});
    bind_dialog_keys(interp, path, buttons.path() + ".close", buttons.path() + ".close");
    fit_dialog_to_content(path, "help", 560, 180);
    tk::wm::deiconify(dialog);
    run_modal(dialog, parent);
}

bool CorvantaApp::ask_yes_no_dialog(const std::string& title, const std::string& message, const std::string& owner) {
    if (dialog_hooks.ask) return dialog_hooks.ask(title, message, owner);
    const std::string parent = owner.empty() || !widget_exists(owner) ? root : owner;
    tk::Widget content, buttons;
    const tk::Widget dialog = build_message_dialog(parent, title, message, "question", false, content, buttons);
    apply_dialog_geometry(dialog.path(), "help", DialogSize{700, 320, 560, 240});
    const std::string path = dialog.path();
    auto answer = std::make_shared<bool>(false);
    tk::ttk_button(buttons, "yes", {{"-text", t("Yes")}, {"-style", "Save.TButton"}})
        .on_command([path, answer, this] {
            *answer = true;
            interp.try_call({"destroy", path});
        })
        .grid({{"-row", 0}, {"-column", 0}});
    tk::ttk_button(buttons, "cancel", {{"-text", t("Cancel")}, {"-style", "ModalSecondary.TButton"}})
        .on_command([path, this] { interp.try_call({"destroy", path}); })
        .grid({{"-row", 0}, {"-column", 1}, {"-padx", std::vector<std::string>{"8", "0"}}});
    bind_dialog_keys(interp, path, buttons.path() + ".yes", buttons.path() + ".cancel");
    fit_dialog_to_content(path, "help", 560, 180);
    tk::wm::deiconify(dialog);
    run_modal(dialog, parent);
    return *answer;
}

// --- choosers ---------------------------------------------------------------

namespace {

tk::Obj tk_filetypes(const FileFilters& filters) {
    std::vector<tk::Obj> types;
    for (const FileFilter& filter : filters) {
        const std::vector<std::string> patterns = filter_patterns(filter.patterns);
        if (patterns.empty()) continue;
        types.push_back(tk::Obj::from_list(std::vector<tk::Obj>{tk::Obj::from_text(filter.label), tk::Obj::from_list(patterns)}));
    }
    return tk::Obj::from_list(types);
}

}  // namespace

bool CorvantaApp::native_pickers_ready() {
    if (linux_native_picker_available(options_.pickers)) return true;
    show_alert_dialog("error", std::string(APP_NAME), "Native Linux file picker not available. Install zenity or kdialog.");
    return false;
}

void CorvantaApp::report_unsupported_file(const std::string& path) {
    show_alert_dialog("error", "Unsupported file type",
                      fill_fields(t("The selected file is not supported here.\n\nSelected:\n{path}"), {{"path", path}}));
}

std::string CorvantaApp::choose_directory(const std::string& title) {
    if (options_.desktop == DesktopSystem::unix_like) {
        if (!native_pickers_ready()) return {};
        return native_linux_choose_directory(title, app_data_dir(), options_.pickers);
    }
    try {
        return interp.call({"tk_chooseDirectory", "-parent", root, "-title", title});
    } catch (const tk::TclError&) {
        return {};
    }
}

std::vector<std::string> CorvantaApp::choose_files_from(const std::string& title, const FileFilters& filters,
                                                        bool multiple) {
    std::vector<std::string> chosen;
    if (options_.desktop == DesktopSystem::unix_like) {
        if (!native_pickers_ready()) return {};
        chosen = native_linux_choose_file(title, multiple, app_data_dir(), filters, options_.pickers);
        if (!multiple && chosen.size() > 1) chosen.resize(1);
    } else {
        const tk::Obj types = filters.empty() ? tk_filetypes({{"All files", "*.*"}}) : tk_filetypes(filters);
        try {
            const tk::Obj result = interp.call_obj(
                {"tk_getOpenFile", "-parent", root, "-title", title, "-filetypes", types, "-multiple", multiple});
            chosen = multiple ? result.elements() : std::vector<std::string>{result.text()};
        } catch (const tk::TclError&) {
            return {};
        }
        std::erase(chosen, std::string());
    }
    std::vector<std::string> passing;
    std::string first_failing;
    for (const std::string& path : chosen) {
        if (file_matches_filetypes(path, filters)) {
            passing.push_back(path);
        } else if (first_failing.empty()) {
            first_failing = path;
        }
    }
    if (!first_failing.empty()) report_unsupported_file(first_failing);
    return passing;
}

std::string CorvantaApp::choose_file(const std::string& title, const FileFilters& filters) {
    const std::vector<std::string> chosen = choose_files_from(title, filters, false);
    return chosen.empty() ? std::string() : chosen.front();
}

std::vector<std::string> CorvantaApp::choose_files(const std::string& title, const FileFilters& filters) {
    return choose_files_from(title, filters, true);
}

std::string CorvantaApp::choose_save_file(const std::string& title, const std::string& initial_name,
                                          const std::string& default_extension) {
    if (options_.desktop == DesktopSystem::unix_like) {
        if (!native_pickers_ready()) return {};
        // A rewritten suffix may name another file that exists: the user decides.
        const ConfirmOverwrite confirm = [this](const fs::path& existing) {
            return ask_yes_no_dialog(std::string(APP_NAME),
                                     fill_fields(t("{path} already exists. Replace it?"), {{"path", existing.string()}}));
        };
        return linux_choose_save_file(title, initial_name, default_extension, confirm, options_.pickers);
    }
    std::vector<tk::Arg> words = {"tk_getSaveFile", "-parent", root, "-title", title, "-defaultextension",
                                  default_extension, "-filetypes",
                                  tk_filetypes({{"JSON", "*.json"}, {"All files", "*.*"}})};
    if (!initial_name.empty()) {
        words.emplace_back("-initialfile");
        words.emplace_back(initial_name);
    }
    try {
        return interp.call(words);
    } catch (const tk::TclError&) {
        return {};
    }
}

}  // namespace corvanta
