// Benchmark of the main window under X: the program launched until its window
// is mapped against a bare Tk shell (wish) launched the same way, then, inside
// this process, a bare Tk window mapped and start to the first mapped window
// with the whole frame, a theme switch (the whole tree
// rebuilt in the other palette), a 10,000-file folder scanned, queued and
// shown, filter changes (one that changes the rows, one that keeps them) and a
// scroll through the queue table. Needs DISPLAY. Last, the processor time of a
// program start (a fresh process, every thread, from its start to the mapped
// window) over its wall time.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include "app/corvanta_app.hpp"
#include "app/state_variables.hpp"
#include "app/window/queue_panel.hpp"
#include "bench_timing.hpp"
#include "app/window/queue_model.hpp"
#include "platform/process.hpp"
#include "tk/interp.hpp"
#include "tk/timer.hpp"
#include "app_folders.hpp"

using namespace corvanta;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;

static void pump_until(tk::Interp& interp, const std::function<bool()>& done) {
    while (!done()) {
        tk::Timer tick = tk::after(interp, 5, [] {});
        interp.do_one_event(true);
    }
}

// Milliseconds from starting `command` until its first window is mapped on the
// screen (a window manager maps the frame around it); the process is ended
// then. Negative when it could not be started.
static double launch_until_mapped(Display* display, const std::vector<std::string>& command,
                                  const fs::path& app_dir) {
    XSync(display, True);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return -1.0;
    if (child == 0) {
        setenv("CORVANTA_APP_DIR", app_dir.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& word : command) args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    double ms = -1.0;
    for (;;) {
        if (XPending(display) == 0) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) return -1.0;  // ended without a window
            usleep(200);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            ms = ms_since(start);
            break;
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return ms;
}

// The program and a bare Tk shell launched in turns, seven times each.
static void launch_pairs(const fs::path& program, const fs::path& work) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    const fs::path empty_script = work / "empty.tcl";
    std::ofstream(empty_script).flush();
    std::vector<double> own, bare;
    for (int round = 0; round < 7; ++round) {
        own.push_back(launch_until_mapped(display, {program.string()}, work / "launch_app"));
        bare.push_back(launch_until_mapped(display, {"wish", empty_script.string()}, work / "launch_app"));
    }
    XCloseDisplay(display);
    if (*std::min_element(own.begin(), own.end()) < 0) {
        std::printf("launch to mapped window: %s did not show a window\n", program.c_str());
        return;
    }
    const double own_ms = bench::median(own);
    if (*std::min_element(bare.begin(), bare.end()) < 0) {
        std::printf("launch to mapped window: %.1f ms (median of 7; no wish to compare)\n", own_ms);
        return;
    }
    const double bare_ms = bench::median(bare);
    std::printf("launch to mapped window: %.1f ms, bare Tk shell (wish) %.1f ms, %.1fx (medians of 7 paired runs)\n",
                own_ms, bare_ms, own_ms / bare_ms);
}

static double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The child of the start-up measure: starts the program's window in a fresh
// process and prints its processor time (all threads, from the process start)
// and its wall time from `launched` (the parent's steady clock, in ns) to the
// mapped window.
static int startup_child(const char* launched) {
    const fs::path work = fs::temp_directory_path() / "corvanta_bench_ui_startup";
    fs::remove_all(work);
    set_app_root_override(work / "app");
    tk::Interp interp;
    CorvantaApp app(interp, ".", {});
    pump_until(interp, [&] { return interp.call({"winfo", "ismapped", "."}) == "1"; });
    const double cpu = process_cpu_ms();
    const double wall =
        (Clock::now().time_since_epoch() - std::chrono::nanoseconds(std::atoll(launched))).count() / 1e6;
    std::printf("%.3f %.3f\n", cpu, wall);
    std::fflush(stdout);
    fs::remove_all(work);
    std::_Exit(0);
}

// Processor time over wall time of a program start, the middle of three.
static void report_startup_cpu() {
    std::vector<double> cpus, walls, ratios;
    for (int run = 0; run < 3; ++run) {
        const auto launched = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
        const ProcessResult r = run_process({fs::read_symlink("/proc/self/exe").string(), "--startup-child",
                                             std::to_string(launched.count())});
        double cpu = 0.0, wall = 0.0;
        if (!r.ok() || std::sscanf(r.stdout_text.c_str(), "%lf %lf", &cpu, &wall) != 2 || wall <= 0.0) {
            std::printf("start-up processor time: the measuring child failed: %s%s\n", r.stderr_text.c_str(),
                        r.start_error.c_str());
            return;
        }
        cpus.push_back(cpu);
        walls.push_back(wall);
        ratios.push_back(cpu / wall);
    }
    std::printf("start-up processor time to the mapped window (fresh process, all threads): %.0f ms over %.0f ms "
                "wall = %.2f x (at most 1.5 x)\n",
                bench::median(cpus), bench::median(walls), bench::median(ratios));
}

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 2;
    if (argc > 2 && std::string(argv[1]) == "--startup-child") return startup_child(argv[2]);
    const fs::path work = fs::temp_directory_path() / "corvanta_bench_ui";
    fs::remove_all(work);
    fs::create_directories(work);
    launch_pairs(fs::path(argv[0]).parent_path() / "corvanta", work);
    fs::create_directories(work / "media");
    for (int i = 0; i < 10000; ++i) {
        const char* ext = i % 3 == 0 ? ".png" : i % 3 == 1 ? ".mp4" : ".jpg";
        std::ofstream(work / "media" / ("file_" + std::to_string(i) + ext)) << "x";
    }
    set_app_root_override(work / "app");

    auto start = Clock::now();
    {
        tk::Interp bare;
        pump_until(bare, [&] { return bare.call({"winfo", "ismapped", "."}) == "1"; });
        std::printf("bare Tk window mapped: %.1f ms\n", ms_since(start));
    }

    start = Clock::now();
    tk::Interp interp;
    const double interpreter_ms = ms_since(start);
    // Each construction step's time, to tell the shell's share from the frame's.
    std::vector<std::pair<int, double>> steps;
    auto step_start = Clock::now();
    CorvantaApp::Options options;
    options.after_startup_step = [&](int step) {
        steps.emplace_back(step, ms_since(step_start));
        step_start = Clock::now();
    };
    CorvantaApp app(interp, ".", options);
    pump_until(interp, [&] { return interp.call({"winfo", "ismapped", "."}) == "1"; });
    std::printf("start to window (interpreter, controller, whole frame): %.1f ms\n", ms_since(start));
    constexpr int first_frame_step = 14;  // build_ui
    double shell_ms = 0.0;
    std::string slowest;
    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [step, ms] : steps) {
        if (step < first_frame_step) shell_ms += ms;
        if (slowest.size() < 100) {
            char piece[64];
            std::snprintf(piece, sizeof piece, "%s%s %.1f", slowest.empty() ? "" : ", ",
                          CorvantaApp::startup_steps()[step - 1].name, ms);
            slowest += piece;
        }
    }
    std::printf("shell's part of start-up (steps before the frame: state, styles, header icon): %.1f ms "
                "above the interpreter (%.1f ms)\n", shell_ms, interpreter_ms);
    std::printf("slowest start-up steps: %s\n", slowest.c_str());

    for (const char* theme : {"light", "dark"}) {
        start = Clock::now();
        app.vars->theme_mode_var.set(theme);
        app.rebuild_ui_for_theme();
        interp.call({"update", "idletasks"});
        std::printf("theme switch to %s (styles and the whole tree rebuilt): %.1f ms\n", theme, ms_since(start));
    }

    start = Clock::now();
    const CollectedPaths scanned = collect_media_paths({work / "media"}, true);
    const double scan_ms = ms_since(start);
    std::printf("scan of 10,000 files: %.1f ms (%zu found)\n", scan_ms, scanned.accepted.size());

    // The first preset, applied at start, may have chosen a narrower mode.
    app.vars->mode_var.set("all");
    start = Clock::now();
    app.ingest_paths({work / "media"});
    interp.call({"update", "idletasks"});
    const double shown_ms = ms_since(start);
    std::printf("scan, queue and show 10,000 files: %.1f ms (%zu rows)\n", shown_ms,
                interp.call_list({app.file_listbox.path(), "children", ""}).size());
    std::printf("queue shown after the scan (the line above less the scan alone): %.1f ms\n", shown_ms - scan_ms);

    start = Clock::now();
    app.vars->mode_var.set("image");
    app.refresh_queue_display();
    interp.call({"update", "idletasks"});
    std::printf("filter change (all -> image, rows change): %.1f ms (%zu rows)\n", ms_since(start),
                interp.call_list({app.file_listbox.path(), "children", ""}).size());

    const int rebuilds = app.queue_panel->rebuild_count();
    start = Clock::now();
    app.vars->mode_var.set("custom");
    app.vars->file_pattern_var.set("*.png, *.jpg");
    app.refresh_queue_display();
    interp.call({"update", "idletasks"});
    std::printf("filter change keeping the rows (image -> custom *.png, *.jpg): %.1f ms, table rebuilt: %s\n",
                ms_since(start), app.queue_panel->rebuild_count() == rebuilds ? "no" : "yes");

    start = Clock::now();
    for (int step = 0; step <= 50; ++step) {
        interp.call({app.file_listbox.path(), "yview", "moveto", step / 50.0});
        interp.call({"update", "idletasks"});
    }
    std::printf("scroll through the queue table in 50 steps: %.1f ms\n", ms_since(start));
    fs::remove_all(work);
    report_startup_cpu();
    return 0;
}
