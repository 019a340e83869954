/*
 * Builds the options card. Row 0 of the panel holds a title with a help button, and row 1 holds a
 * notebook of three pages. Each page is a shell frame holding a padded inner frame that the
 * settings pages fill. Each inner frame is recorded twice: in the app's notebook_inner_by_shell,
 * keyed by the shell's path, and in pages, by tab index. A tab change builds the hidden pages once
 * a page other than the first is current, and always schedules a notebook height update.
 */
#include "app/window/options_notebook.hpp"

#include "app/corvanta_app.hpp"
#include "app/window/layout_rules.hpp"
#include "app/window/window_support.hpp"
#include "constants.hpp"

namespace corvanta {

std::pair<tk::Widget, tk::Widget> OptionsNotebook::create_scrollable_tab(const std::string& name) {
    const tk::Widget shell = tk::ttk_frame(notebook, name, {{"-style", "Surface.TFrame"}});
    // The shell's single grid cell carries weight, so the inner frame fills the page at any size.
    shell.grid_columnconfigure(0, {{"-weight", 1}});
    shell.grid_rowconfigure(0, {{"-weight", 1}});
    const tk::Widget inner = tk::ttk_frame(shell, "inner", {{"-style", "Surface.TFrame"}, {"-padding", 16}});
    inner.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    // Other code can then reach the form frame from the shell path that the notebook reports as
    // its page.
    app.notebook_inner_by_shell[shell.path()] = inner;
    return {shell, inner};
}

tk::Widget OptionsNotebook::build(const tk::Widget& panel) {
    frame = own(tk::ttk_frame(panel, "options_title", {{"-style", "Surface.TFrame"}}));
    frame.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    frame.grid_columnconfigure(0, {{"-weight", 1}});
    tk::ttk_label(frame, "title", {{"-text", app.t(APP_NAME)}, {"-style", "CardTitle.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    CorvantaApp* owner = &app;
    tk::ttk_button(frame, "help", {{"-text", "?"}, {"-width", 2}})
        .on_command([owner] { owner->open_current_tab_help(); })
        .grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});

    notebook = own(tk::ttk_notebook(panel, "notebook", {{"-style", "TNotebook"}}));
    notebook.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", std::vector<std::string>{"8", "0"}}});
    const std::array<std::pair<const char*, std::string>, 3> tabs = {{
        {"general", std::string(APP_NAME)}, {"image", "Image Options"}, {"video", "Video Options"}}};
    // The page index follows the tab order: 0 is general, 1 is image, 2 is video.
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        auto [shell, inner] = create_scrollable_tab(tabs[i].first);
        notebook.call({"add", shell.path(), "-text", app.t(tabs[i].second)});
        pages[i] = inner;
    }
    // The notebook reports its first page as selected as soon as it runs:
    // only a page left for later, selected, is built now.
    notebook.bind("<<NotebookTabChanged>>", [owner, tabs = notebook] {
        std::string current = "0";
        try {
            current = tabs.call({"index", "current"});
        } catch (const tk::TclError&) {
            // Gone with the window: nothing to build.
        }
        // A failed index lookup leaves current at "0", so nothing is built, but the height update
        // is still scheduled.
        if (current != "0") owner->build_hidden_option_pages();
        owner->schedule_notebook_height_update();
    });
    return notebook;
}

// The label column keeps its minimum width and never grows. The field column takes all extra width
// and never shrinks below its own minimum.
void CorvantaApp::configure_tab_form_columns(const tk::Widget& inner) {
    inner.grid_columnconfigure(0, {{"-weight", 0}, {"-minsize", TAB_LABEL_COLUMN_WIDTH}});
    inner.grid_columnconfigure(1, {{"-weight", 1}, {"-minsize", TAB_FIELD_COLUMN_MIN_WIDTH}});
}

}  // namespace corvanta
