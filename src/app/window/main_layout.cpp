#include "app/window/main_layout.hpp"

#include <algorithm>

#include "app/corvanta_app.hpp"
#include "app/settings/settings_pages.hpp"
#include "app/window/footer.hpp"
#include "app/window/header_bar.hpp"
#include "app/window/layout_section.hpp"
#include "app/window/layout_rules.hpp"
#include "app/window/options_notebook.hpp"
#include "app/window/queue_panel.hpp"
#include "app/window/results_panel.hpp"
#include "app/window/window_support.hpp"
#include "tk/scroll.hpp"
#include "tk/wm.hpp"

namespace corvanta {

namespace {

// A scrollbar flipping this often without a quiet moment is oscillating.
constexpr int MAX_SETTLE_FLIPS = 3;
constexpr int SETTLE_QUIET_MS = 250;

}  // namespace

void ScrollContainer::update_bar(bool vertical) {
    if (!canvas.exists()) return;
    const tk::Widget& bar = vertical ? vbar : hbar;
    int& flips = vertical ? vflips : hflips;
    const bool needed =
        !tk::shows_everything(canvas.interp().call_list({canvas.path(), vertical ? "yview" : "xview"}));
    const bool shown = bar.manager() == "grid";
    if (needed == shown) return;
    if (!needed && flips >= MAX_SETTLE_FLIPS) return;
    ++flips;
    if (needed) {
        bar.grid();
    } else {
        bar.grid_remove();
    }
    settle_timer = tk::after(canvas.interp(), SETTLE_QUIET_MS, [this] { vflips = hflips = 0; });
}

void ScrollContainer::refresh() {
    if (!canvas.exists()) return;
    tk::Interp& interp = canvas.interp();
    const int width = std::max(1, canvas.width());
    const int item_width = fixed_content_width > 0 ? fixed_content_width : std::max(width, min_content_width);
    interp.call({canvas.path(), "itemconfigure", item, "-width", item_width});
    const std::string bbox = interp.call({canvas.path(), "bbox", "all"});
    interp.call({canvas.path(), "configure", "-scrollregion", bbox});
    update_bar(true);
    update_bar(false);
}

tk::Widget CorvantaApp::create_auto_scroll_container(const tk::Widget& parent, int min_content_width) {
    parent.grid_columnconfigure(0, {{"-weight", 1}});
    parent.grid_rowconfigure(0, {{"-weight", 1}});
    auto box = std::make_shared<ScrollContainer>();
    const std::string surface = theme_color("surface");
    box->canvas = tk::canvas(parent, "", {{"-background", surface}, {"-highlightthickness", 0}, {"-borderwidth", 0},
                                          {"-height", 200}, {"-width", 200}});
    box->vbar = tk::ttk_scrollbar(parent, "", {{"-orient", "vertical"}, {"-style", "Vertical.TScrollbar"}});
    box->hbar = tk::ttk_scrollbar(parent, "", {{"-orient", "horizontal"}, {"-style", "Horizontal.TScrollbar"}});
    box->canvas.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    box->vbar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    box->hbar.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}});
    box->vbar.grid_remove();
    box->hbar.grid_remove();
    const std::string canvas_path = box->canvas.path();
    const std::weak_ptr<ScrollContainer> weak = box;
    tk::link_scrollbar(box->canvas, box->vbar, tk::Axis::vertical, [weak](const tk::Words&) {
        if (auto b = weak.lock()) b->update_bar(true);
    });
    tk::link_scrollbar(box->canvas, box->hbar, tk::Axis::horizontal, [weak](const tk::Words&) {
        if (auto b = weak.lock()) b->update_bar(false);
    });
    box->inner = tk::ttk_frame(box->canvas, "", {{"-style", "Surface.TFrame"}, {"-padding", 16}});
    box->item = interp.call({canvas_path, "create", "window", 0, 0, "-window", box->inner.path(), "-anchor", "nw"});
    box->min_content_width = min_content_width;
    const std::string inner_path = box->inner.path();
    layout_->scroll_canvas_by_inner[inner_path] = box;
    box->inner.bind("<Configure>", [weak] {
        if (auto b = weak.lock()) b->refresh();
    });
    box->canvas.bind("<Configure>", [weak] {
        if (auto b = weak.lock()) b->refresh();
    });
    box->canvas.bind("<Destroy>", [this, inner_path, canvas_path](const tk::Words& w) {
        if (!w.empty() && w[0] == canvas_path) layout_->scroll_canvas_by_inner.erase(inner_path);
    }, {"%W"});
    box->idle_refresh = tk::after_idle(interp, [weak] {
        if (auto b = weak.lock()) b->refresh();
    });
    return box->inner;
}

void CorvantaApp::set_main_content_width_constraints(int min_width, int fixed_width) {
    if (!main_body.exists()) return;
    const auto found = layout_->scroll_canvas_by_inner.find(main_body.path());
    if (found == layout_->scroll_canvas_by_inner.end()) return;
    found->second->min_content_width = std::max(1, min_width);
    found->second->fixed_content_width = std::max(0, fixed_width);
    found->second->refresh();
}

tk::Widget MainLayout::build(const tk::Widget& root) {
    body_shell = own(tk::ttk_frame(root, "body", {{"-style", "Root.TFrame"}}));
    return body_shell;
}

void MainLayout::arrange(bool single_column) {
    const tk::Widget& body = app.main_body;
    const tk::Widget& left = app.main_left;
    const tk::Widget& right = app.main_right;
    if (single_column) {
        body.grid_columnconfigure(0, {{"-weight", 1}, {"-minsize", COLLAPSED_PANEL_FIXED_WIDTH}, {"-uniform", ""}});
        body.grid_columnconfigure(1, {{"-weight", 0}, {"-minsize", 0}, {"-uniform", ""}});
        body.grid_rowconfigure(0, {{"-weight", 0}});
        body.grid_rowconfigure(1, {{"-weight", 1}});
        left.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "new"}, {"-padx", 0}, {"-pady", std::vector<std::string>{"0", "10"}}});
        right.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}, {"-padx", 0}, {"-pady", 0}});
    } else {
        body.grid_columnconfigure(0, {{"-weight", 10}, {"-minsize", LEFT_PANEL_MIN_WIDTH}, {"-uniform", "main_split"}});
        body.grid_columnconfigure(1, {{"-weight", 12}, {"-minsize", RIGHT_PANEL_MIN_WIDTH}, {"-uniform", "main_split"}});
        body.grid_rowconfigure(0, {{"-weight", 1}});
        body.grid_rowconfigure(1, {{"-weight", 0}});
        left.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "new"}, {"-padx", std::vector<std::string>{"0", "12"}}, {"-pady", 0}});
        right.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "nsew"}, {"-padx", 0}, {"-pady", 0}});
    }
    right.grid_rowconfigure(1, {{"-weight", 1}});
}

void CorvantaApp::build_ui() {
    const tk::Widget root_window(interp, root);

    header_bar = std::make_unique<HeaderBar>(*this);
    header_bar->build(root_window);
    // The footer is packed before the body so that a short window squeezes the
    // scrolling body, never the status line.
    footer = std::make_unique<Footer>(*this);
    footer->build(root_window);

    main_layout = std::make_unique<MainLayout>(*this);
    const tk::Widget shell = main_layout->build(root_window);
    shell.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}, {"-before", footer->frame.path()}});
    main_body = create_auto_scroll_container(shell, MAIN_TWO_COL_MIN_WIDTH);
    main_left = tk::ttk_frame(main_body, "left", {{"-style", "Surface.TFrame"}, {"-padding", 16}});
    main_right = tk::ttk_frame(main_body, "right", {{"-style", "Surface.TFrame"}, {"-padding", 16}});
    main_left.grid_columnconfigure(0, {{"-weight", 1}});
    for (int row = 1; row <= 3; ++row) main_left.grid_rowconfigure(row, {{"-weight", 0}});
    main_right.grid_columnconfigure(0, {{"-weight", 1}});
    main_layout->arrange(false);

    queue_panel = std::make_unique<QueuePanel>(*this);
    queue_panel->build(main_left);
    results_panel = std::make_unique<ResultsPanel>(*this);
    results_panel->build(main_left).grid({{"-row", 2}, {"-column", 0}, {"-sticky", "nsew"}});
    options_notebook = std::make_unique<OptionsNotebook>(*this);
    options_notebook->build(main_right);
    settings_pages = std::make_unique<SettingsPages>(*this);
    build_general_tab(options_notebook->pages[0]);
    // Only the first window leaves the hidden pages for later: a rebuilt tree
    // replaces one that is on the screen already.
    layout_->hidden_pages_deferred = options_.build_hidden_pages_after_map && !layout_->ui_built_once;
    layout_->ui_built_once = true;
    if (!layout_->hidden_pages_deferred) {
        build_image_tab(options_notebook->pages[1]);
        build_video_tab(options_notebook->pages[2]);
    }
    // A rebuilt window starts in two columns; follow the mode it had.
    if (layout_->layout_mode == ONE_COLUMN) {
        main_layout->arrange(true);
        set_main_content_width_constraints(COLLAPSED_PANEL_FIXED_WIDTH);
    }
}

void CorvantaApp::build_hidden_option_pages() {
    layout_->hidden_pages_after_id.cancel();
    if (!layout_->hidden_pages_deferred || !options_notebook || !settings_pages) return;
    layout_->hidden_pages_deferred = false;
    build_image_tab(options_notebook->pages[1]);
    build_video_tab(options_notebook->pages[2]);
    // What start-up did for the first page, for these two.
    for (std::size_t page = 1; page < options_notebook->pages.size(); ++page)
        translate_widget_tree(options_notebook->pages[page].path());
    update_feature_visibility();
    highlight_running_preset_keys();
    schedule_notebook_height_update();
}

void CorvantaApp::build_hidden_pages_after_first_map() {
    if (layout_->hidden_pages_deferred && !layout_->hidden_pages_after_id.pending()) {
        layout_->hidden_pages_after_id = tk::after(interp, 0, [this] {
            layout_->hidden_pages_after_id = tk::after_idle(interp, [this] { build_hidden_option_pages(); });
        });
    }
}

const std::string& CorvantaApp::layout_mode() const { return layout_->layout_mode; }

std::shared_ptr<ScrollContainer> CorvantaApp::scroll_container(const std::string& inner) const {
    const auto found = layout_->scroll_canvas_by_inner.find(inner);
    return found == layout_->scroll_canvas_by_inner.end() ? nullptr : found->second;
}

void CorvantaApp::refresh_scroll_containers() {
    for (const auto& [inner, container] : layout_->scroll_canvas_by_inner)
        if (container) container->refresh();
}

bool CorvantaApp::option_pages_built() const {
    return options_notebook && settings_pages && !layout_->hidden_pages_deferred;
}

void CorvantaApp::teardown_ui() noexcept {
    layout_->hidden_pages_after_id.cancel();
    // Innermost first: the pages live inside the notebook, the panels inside the body.
    for (Component* part : std::initializer_list<Component*>{settings_pages.get(), options_notebook.get(),
                                                              results_panel.get(), queue_panel.get(),
                                                              main_layout.get(), header_bar.get(), footer.get()}) {
        if (part != nullptr) part->teardown();
    }
    settings_pages.reset();
    options_notebook.reset();
    results_panel.reset();
    queue_panel.reset();
    main_layout.reset();
    header_bar.reset();
    footer.reset();
    main_body = main_left = main_right = tk::Widget();
    layout_->scroll_canvas_by_inner.clear();
    layout_->notebook_resize_after_id.cancel();
}

void CorvantaApp::on_root_resize(const std::string& widget) {
    if (widget != root) return;
    // Memory follows the normal geometry, so a later maximise, full screen or
    // minimise still knows the size to come back to.
    if (!is_closing()) {
        try {
            const tk::Widget window(interp, root);
            if (tk::wm::state(window) == "normal" && tk::wm::attribute(window, "-fullscreen") != "1")
                capture_window_state();
        } catch (const tk::TclError&) {
        }
    }
    if (!main_body.exists() || !main_left.exists() || !main_right.exists() || !main_layout) return;
    const int width = tk::Widget(interp, root).width();
    const std::string_view mode = next_layout_mode(layout_->layout_mode, width);
    if (mode == layout_->layout_mode) {
        if (mode == ONE_COLUMN) {
            set_main_content_width_constraints(COLLAPSED_PANEL_FIXED_WIDTH);
        } else {
            set_main_content_width_constraints(MAIN_TWO_COL_MIN_WIDTH);
            update_main_split_widths();
        }
        schedule_notebook_height_update();
        return;
    }
    layout_->layout_mode = std::string(mode);
    const bool single = mode == ONE_COLUMN;
    set_main_content_width_constraints(single ? COLLAPSED_PANEL_FIXED_WIDTH : MAIN_TWO_COL_MIN_WIDTH);
    main_layout->arrange(single);
    if (!single) update_main_split_widths();
    layout_->single_col_notebook_height = 0;
    schedule_notebook_height_update();
}

void CorvantaApp::update_main_split_widths() {
    if (layout_->layout_mode != TWO_COLUMNS || !main_body.exists()) return;
    const int width = main_body.width();
    if (width <= 0) return;
    const auto [left, right] = main_split_widths(width);
    main_body.grid_columnconfigure(0, {{"-weight", 10}, {"-minsize", left}, {"-uniform", "main_split"}});
    main_body.grid_columnconfigure(1, {{"-weight", 12}, {"-minsize", right}, {"-uniform", "main_split"}});
}

void CorvantaApp::schedule_notebook_height_update() {
    layout_->notebook_resize_after_id =
        tk::after(interp, 60, [this] { update_notebook_height_for_layout(); });
}

void CorvantaApp::update_notebook_height_for_layout() {
    layout_->notebook_resize_after_id.cancel();
    if (!options_notebook || !options_notebook->notebook.exists()) return;
    const tk::Widget& notebook = options_notebook->notebook;
    try {
        const std::string selected = notebook.call({"select"});
        if (selected.empty()) return;
        const auto found = notebook_inner_by_shell.find(selected);
        const tk::Widget page = found != notebook_inner_by_shell.end() ? found->second : tk::Widget(interp, selected);
        interp.call({"update", "idletasks"});
        const int content = page.reqheight();
        int& remembered = layout_->layout_mode == ONE_COLUMN ? layout_->single_col_notebook_height
                                                             : layout_->two_col_notebook_height;
        remembered = damped_notebook_height(remembered, content, layout_->layout_mode == ONE_COLUMN);
        notebook.configure({{"-height", remembered}});
    } catch (const std::exception&) {
        // The notebook went away while it was measured.
    }
}

}  // namespace corvanta
