// Interface benchmark (needs a display, e.g. under Xvfb): applying presets to
// the form with the highlight of the changed controls, and a batch of 1,000
// tiny images streamed through the status queue while the window keeps
// handling events. Prints one line per figure.
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/corvanta_app.hpp"
#include "app/state_variables.hpp"
#include "bench_timing.hpp"
#include "models.hpp"
#include "services/preset_manager.hpp"
#include "tk/interp.hpp"
#include "tk/timer.hpp"
#include "app_folders.hpp"

using namespace corvanta;
using bench::Clock;
using bench::ms_since;
namespace fs = std::filesystem;

namespace {

void report(const char* name, std::vector<double> samples, double target) {
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double worst = samples.back();
    std::printf("%-44s median %7.2f ms  max %7.2f ms  (target <= %.0f ms) %s\n", name, median, worst, target,
                worst <= target ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    (void)argc;
    const fs::path work = fs::temp_directory_path() / ("corvanta_bench_ui_" + std::to_string(::getpid()));
    fs::create_directories(work / "in");
    set_app_root_override(work);
    tk::Interp interp;
    auto app = std::make_unique<CorvantaApp>(interp);
    app->dialog_hooks.alert = [](std::string_view, const std::string&, const std::string&) {};

    // Preset apply: gather + load + highlight, alternating built-in presets so
    // that every application changes many controls. Without the settings pages
    // every field gets one entry control of its own.
    if (app->setting_widgets().empty()) {
        int n = 0;
        for (const std::string& field : BatchSettings::field_names()) {
            const std::string path = ".bench_w" + std::to_string(n++);
            interp.call({"ttk::entry", path});
            app->register_setting_widget(field, tk::Widget(interp, path));
        }
    }
    const std::vector<std::string> names = app->preset_manager->list_names();
    std::vector<double> apply_ms;
    for (int round = 0; round < 60; ++round) {
        app->vars->preset_var.set(names[round % names.size()]);
        const auto start = Clock::now();
        app->apply_selected_preset();
        apply_ms.push_back(ms_since(start));
        interp.process_pending();
    }
    report("preset apply (gather + load + highlight)", apply_ms, 50);

    // 1,000 tiny images through the real engine and the status queue.
    app->vars->preset_var.set("");
    app->load_settings(BatchSettings{});
    app->vars->resize_value_var.set("8");
    app->vars->image_format_var.set("png");
    app->vars->output_mode_var.set("same_folder");
    app->vars->threads_var.set("8");
    std::vector<fs::path> images;
    const vips::VImage tiny = vips::VImage::black(16, 16, vips::VImage::option()->set("bands", 3)) + 90;
    for (int i = 0; i < 1000; ++i) {
        const fs::path p = work / "in" / ("tiny_" + std::to_string(i) + ".png");
        tiny.cast(VIPS_FORMAT_UCHAR).write_to_file(p.c_str());
        images.push_back(p);
    }
    app->files = images;
    // A heartbeat every 5 ms: the longest gap between two beats is the longest
    // time the event loop was kept busy by one piece of work.
    std::vector<double> gaps;
    auto last = Clock::now();
    tk::Timer beat;
    std::function<void()> tick = [&] {
        gaps.push_back(ms_since(last) - 5.0);
        last = Clock::now();
        beat = tk::after(interp, 5, tick);
    };
    beat = tk::after(interp, 5, tick);
    const auto start = Clock::now();
    app->start_batch();
    const double start_ms = ms_since(start);
    last = Clock::now();
    gaps.clear();
    while (app->is_batch_running()) interp.do_one_event(true);
    const double total = ms_since(start);
    beat.cancel();
    std::printf("start_batch with 1000 files (checks, folder, thread): %.1f ms\n", start_ms);
    std::printf("batch of 1000 tiny images: %.0f ms, %zu result rows, status \"%s\"\n", total,
                app->processing_results().size(), app->vars->status_var.get().c_str());
    report("event loop busy per turn during the batch", gaps, 50);

    app.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
