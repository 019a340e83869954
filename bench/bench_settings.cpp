// Benchmark of the settings pages under a display: building the three pages,
// a preset-sized load (about a hundred variable writes) with its visibility
// pass, and start to a mapped window holding all pages.
//   bench_settings [--language CODE] [--hold MS]
// --hold keeps the window on screen for a while at the end (for a screenshot).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/corvanta_app.hpp"
#include "app/settings/settings_pages.hpp"
#include "app/state_variables.hpp"
#include "bench_timing.hpp"
#include "processors/image/image_primitives.hpp"
#include "tk/interp.hpp"
#include "tk/timer.hpp"
#include "app_folders.hpp"

using namespace corvanta;

using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

// The pages in scrolled canvases side by side, as the options notebook holds them.
void build_pages(CorvantaApp& app, const std::string& window) {
    app.settings_pages = std::make_unique<SettingsPages>(app);
    app.interp.call({"toplevel", window});
    app.interp.call({"wm", "geometry", window, "1800x1000+0+0"});
    int column = 0;
    for (settings::Page page : settings::all_pages()) {
        const std::string canvas = window + ".c" + std::to_string(column);
        const std::string inner = canvas + ".inner";
        app.interp.call({"canvas", canvas, "-highlightthickness", 0, "-width", 600, "-height", 1000});
        app.interp.call({"ttk::frame", inner, "-style", "Surface.TFrame", "-padding", 8});
        app.interp.call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
        app.interp.call({"grid", canvas, "-row", 0, "-column", column++, "-sticky", "nsew"});
        const tk::Widget w(app.interp, inner);
        if (page == settings::Page::general) app.build_general_tab(w);
        if (page == settings::Page::image) app.build_image_tab(w);
        if (page == settings::Page::video) app.build_video_tab(w);
    }
    app.update_feature_visibility();
    app.on_mode_change();
}

void pump_until(tk::Interp& interp, const std::function<bool()>& done) {
    while (!done()) {
        tk::Timer tick = tk::after(interp, 5, [] {});
        interp.do_one_event(true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string language = "en";
    int hold_ms = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--language") == 0) language = argv[++i];
        if (std::strcmp(argv[i], "--hold") == 0) hold_ms = std::atoi(argv[++i]);
    }
    if (!start_image_engine(argv[0])) return 1;
    // Data files go to a folder of their own, not beside the program.
    char folder_template[] = "/tmp/corvanta_bench_XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (folder != nullptr) set_app_root_override(folder);

    const auto start = Clock::now();
    tk::Interp interp;
    const double interp_ms = ms_since(start);
    auto app = std::make_unique<CorvantaApp>(interp);
    const double app_ms = ms_since(start);
    app->vars->language_var.set(language);
    build_pages(*app, ".pages");
    const double built_ms = ms_since(start);
    pump_until(interp, [&] { return interp.call({"winfo", "ismapped", ".pages"}) == "1"; });
    const double start_to_mapped = ms_since(start);
    std::printf("(interpreter %.1f ms, controller %.1f ms, pages built %.1f ms)\n", interp_ms, app_ms,
                built_ms);

    std::vector<double> builds;
    for (int round = 0; round < 7; ++round) {
        const std::string window = ".b" + std::to_string(round);
        interp.call({"toplevel", window});
        std::vector<std::string> inners;
        for (int i = 0; i < 3; ++i) {
            inners.push_back(window + ".p" + std::to_string(i));
            interp.call({"ttk::frame", inners.back()});
        }
        CorvantaApp& a = *app;
        a.settings_pages.reset();
        const auto t0 = Clock::now();
        a.build_general_tab(tk::Widget(interp, inners[0]));
        a.build_image_tab(tk::Widget(interp, inners[1]));
        a.build_video_tab(tk::Widget(interp, inners[2]));
        builds.push_back(ms_since(t0));
        a.settings_pages.reset();
        interp.call({"destroy", window});
    }
    app.reset();
    app = std::make_unique<CorvantaApp>(interp);
    app->vars->language_var.set(language);
    build_pages(*app, ".pages2");
    interp.call({"update"});

    // Two settings snapshots written alternately, every form variable each time.
    std::vector<std::pair<tk::Variable*, std::pair<std::string, std::string>>> writes;
    const std::map<std::string, std::string> on = {{"watermark_enabled_var", "1"},
                                                   {"watermark_type_var", "both"},
                                                   {"subtitle_enabled_var", "1"},
                                                   {"ai_bg_remove_var", "1"},
                                                   {"bg_fill_mode_var", "color"},
                                                   {"metadata_enabled_var", "1"},
                                                   {"trim_enabled_var", "1"},
                                                   {"frame_extract_enabled_var", "1"},
                                                   {"video_source_strategy_var", "prepend_append"},
                                                   {"video_audio_mode_var", "add"},
                                                   {"resize_enabled_var", "0"},
                                                   {"mode_var", "video"}};
    for (const StateVariableRow& row : state_variable_table()) {
        if (row.name == "language_var" || row.name == "preset_var") continue;
        tk::Variable* v = app->vars->find(row.name);
        const std::string base = v->raw_text();
        auto it = on.find(std::string(row.name));
        writes.push_back({v, {base, it == on.end() ? base : it->second}});
    }
    std::vector<double> loads;
    for (int round = 0; round < 9; ++round) {
        const int passes = app->feature_visibility_passes();
        const auto t0 = Clock::now();
        for (auto& [v, values] : writes) v->set_raw_text(round % 2 == 0 ? values.second : values.first);
        pump_until(interp, [&] { return app->feature_visibility_passes() > passes; });
        interp.call({"update", "idletasks"});
        loads.push_back(ms_since(t0));
    }

    std::printf("start to mapped window with all pages: %.1f ms\n", start_to_mapped);
    std::printf("three pages built (median of %zu): %.1f ms\n", builds.size(), median(builds));
    std::printf("load of %zu variables with its visibility pass (median of %zu): %.1f ms\n", writes.size(),
                loads.size(), median(loads));
    if (hold_ms > 0) {
        interp.call({"destroy", ".pages"});
        const auto until = Clock::now() + std::chrono::milliseconds(hold_ms);
        pump_until(interp, [&] { return Clock::now() >= until; });
    }
    app.reset();
    if (folder != nullptr) std::filesystem::remove_all(folder);
    return 0;
}
