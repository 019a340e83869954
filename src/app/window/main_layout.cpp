#include "app/window/main_layout.hpp"

#include "app/corvanta_app.hpp"

namespace corvanta {

tk::Widget MainLayout::build(const tk::Widget& root) {
    body = own(tk::ttk_frame(root, "body", {{"-style", "TFrame"}}));
    body.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    body.grid_columnconfigure(0, {{"-weight", 1}});
    body.grid_columnconfigure(1, {{"-weight", 1}});
    body.grid_rowconfigure(1, {{"-weight", 1}});
    return body;
}

void CorvantaApp::build_ui() {
    const tk::Widget root_window(interp, root);
    root_window.grid_columnconfigure(0, {{"-weight", 1}});
    root_window.grid_rowconfigure(1, {{"-weight", 1}});

    header_bar = std::make_unique<HeaderBar>(*this);
    header_bar->build(root_window).grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});

    main_layout = std::make_unique<MainLayout>(*this);
    const tk::Widget body = main_layout->build(root_window);
    queue_panel = std::make_unique<QueuePanel>(*this);
    queue_panel->build(body).grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    options_notebook = std::make_unique<OptionsNotebook>(*this);
    options_notebook->build(body).grid({{"-row", 0}, {"-column", 1}, {"-rowspan", 2}, {"-sticky", "nsew"}});
    results_panel = std::make_unique<ResultsPanel>(*this);
    results_panel->build(body).grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    settings_pages = std::make_unique<SettingsPages>(*this);
    settings_pages->build(options_notebook->frame);

    footer = std::make_unique<Footer>(*this);
    footer->build(root_window).grid({{"-row", 2}, {"-column", 0}, {"-sticky", "ew"}});
}

void CorvantaApp::teardown_ui() noexcept {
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
}

}  // namespace corvanta
