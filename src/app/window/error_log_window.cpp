/*
 * Shows the failed files of the last batch, one line each, in a read-only text window, and exports
 * those lines to the error log. error_log_lines builds the lines that both the window and the
 * export use. open tears down any previous window, builds the dialog, fills and locks the text,
 * and wires Export and Close. export_log rebuilds the lines from the current failed results, turns
 * them into event-log lines and writes them. The controller creates the window once and reuses it,
 * or shows "No errors available." when nothing failed.
 */
#include "app/window/error_log_window.hpp"

#include <exception>
#include <filesystem>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/shell/dialog_keys.hpp"
#include "app/window/window_support.hpp"
#include "constants.hpp"
#include "data_files.hpp"
#include "services/event_log.hpp"

namespace corvanta {

// For example, source "/in/a.png" with message "/in/a.png: bad header" gives "a.png: bad header".
// A message starting "a.png: " gives the same line, and other messages are kept whole after the
// name.
std::vector<std::string> error_log_lines(const std::vector<FileJobResult>& failed,
                                         const std::function<std::string(std::string_view)>& t) {
    std::vector<std::string> lines;
    lines.reserve(failed.size());
    for (const FileJobResult& result : failed) {
        // Only the file name is shown; an empty source path gives an empty name.
        const std::string name = std::filesystem::path(result.source_path).filename().string();
        // The prefix test runs on the translated message, so the file name must survive
        // translation unchanged for it to match.
        std::string message = t(result.message);
        // A message that starts with the file itself names it once, in front.
        for (const std::string& named : {result.source_path + ": ", name + ": "}) {
            if (message.starts_with(named)) {
                message.erase(0, named.size());
                // At most one prefix is removed, and the full path is tried first.
                break;
            }
        }
        lines.push_back(name + ": " + message);
    }
    return lines;
}

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace

void ErrorLogWindow::open(const std::string& owner) {
    // Tearing down first makes a second open replace the window instead of stacking a new one.
    teardown();
    const auto translate = [this](std::string_view text) { return app.t(text); };
    const DialogFrame frame = build_dialog_frame(app, tk::Widget(interp, owner), "error_log", app.t("Error Log"),
                                                 "default", DialogSize{900, 560, 760, 420}, 18);
    window = own(frame.window);
    const std::string& path = window.path();
    const tk::Widget& content = frame.content;
    // Row 1 holds the text, so it takes any extra height while the heading and buttons keep their
    // size.
    content.grid_rowconfigure(1, {{"-weight", 1}});
    tk::ttk_label(content, "heading", {{"-text", app.t("Error Log")}, {"-style", "CardTitle.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    text = tk::text(content, "text",
                    {{"-wrap", "word"},
                     {"-background", app.theme_color("surface_alt")},
                     {"-foreground", app.theme_color("text")},
                     {"-relief", "flat"},
                     {"-borderwidth", 0},
                     {"-highlightthickness", 0},
                     {"-padx", 12},
                     {"-pady", 12},
                     {"-font", std::vector<std::string>{"Consolas", "10"}}});
    // The text is inserted before the widget is disabled, because a disabled Tk text widget
    // ignores insert.
    text.call({"insert", "1.0", joined(error_log_lines(app.failed_results(), translate))});
    text.configure({{"-state", "disabled"}});
    text.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", std::vector<std::string>{"12", "14"}}});

    const tk::Widget buttons = tk::ttk_frame(content, "buttons", {{"-style", "Surface.TFrame"}});
    buttons.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "e"}});
    // Export and Close call back into this object, so the window must not outlive it.
    export_button = tk::ttk_button(buttons, "export", {{"-text", app.t("Export Error Log")}, {"-style", "Save.TButton"}})
                        .on_command([this] { export_log(); });
    export_button.pack({{"-side", "left"}});
    close_button = tk::ttk_button(buttons, "close", {{"-text", app.t("Close")}, {"-style", "ModalSecondary.TButton"}})
                       .on_command([this] { teardown(); });
    close_button.pack({{"-side", "left"}, {"-padx", std::vector<std::string>{"8", "0"}}});

    bind_dialog_keys(interp, path, close_button.path(), close_button.path());
    app.fit_dialog_to_content(path, "default", 760, 420, true);
    // The grab needs a viewable window; the toplevel's tag also sees its children map.
    window.bind(
        "<Map>",
        [this, path](const tk::Words& words) {
            // The binding also fires when a child maps, and the %W test limits the grab to the
            // toplevel. The grab is set again each time the window itself is mapped.
            if (!words.empty() && words[0] == path) interp.try_call({"grab", "set", path});
        },
        {"%W"});
}

// The lines are rebuilt from the current failed results, not read from the text widget.
void ErrorLogWindow::export_log() {
    const auto translate = [this](std::string_view text) { return app.t(text); };
    try {
        // The export shares its file with the event log: its lines take that log's form.
        std::vector<std::string> lines = error_log_lines(app.failed_results(), translate);
        for (std::string& line : lines) line = app.event_log_line(LOG_SCOPE_MANUAL_ERROR, line);
        const std::filesystem::path written = write_error_log(lines);
        app.show_alert_dialog(
            "info", std::string(APP_NAME),
            fill_fields(app.t("Error log written to:\n{path}"), {{"path", written.string()}}), window.path());
    } catch (const std::exception& e) {
        app.show_alert_dialog("error", std::string(APP_NAME), e.what(), window.path());
    }
}

}  // namespace corvanta

namespace corvanta {

void CorvantaApp::open_error_log_dialog() {
    if (failed_results().empty()) {
        show_alert_dialog("info", std::string(APP_NAME), t("No errors available."));
        return;
    }
    // The window object is created on first use and reused afterwards, and open replaces its
    // contents.
    if (!error_log_window) error_log_window = std::make_unique<ErrorLogWindow>(*this);
    error_log_window->open(root);
}

}  // namespace corvanta
