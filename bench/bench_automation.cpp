// Automation pass benchmark: a rule watching a folder of 10,000 media files that
// are all already seen, so a pass only lists the folder and compares times. Prints
// the median and worst pass time over a number of passes.
//
// Usage: bench_automation [--files N] [--passes N]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "models.hpp"
#include "services/automation_store.hpp"
#include "services/automation_worker.hpp"
#include "services/event_log.hpp"
#include "app_folders.hpp"

namespace fs = std::filesystem;
using namespace corvanta;

int main(int argc, char** argv) {
    int count = 10000;
    int passes = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) count = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    const fs::path root = fs::temp_directory_path() / ("corvanta_bench_automation_" + std::to_string(std::random_device{}()));
    const fs::path watched = root / "watched";
    fs::create_directories(watched);
    set_app_root_override(root);
    const char* extensions[] = {".png", ".jpg", ".mp4", ".mp3"};
    for (int i = 0; i < count; ++i) {
        std::ofstream(watched / ("file_" + std::to_string(i) + extensions[i % 4])) << "x";
    }

    AutomationStore store(root / "corvanta_automations.json");
    store.add_or_update_rule("Bench", watched.string(), "Preset");
    EventLog log;
    ApplicationChoicesSnapshot choices;
    AutomationHooks hooks;
    bool ran = false;
    hooks.find_preset = [](const std::string&) { return std::optional<BatchSettings>(BatchSettings()); };
    hooks.resolve_output_dir = [&](const std::vector<std::string>&, const BatchSettings&, const std::string&, fs::path&) {
        ran = true;  // a pass over unchanged files never gets here
        return root.string();
    };
    AutomationWorker worker(store, log, choices, hooks);

    // Wall time and the thread's own CPU time: on a busy machine the second
    // shows what the pass itself costs.
    auto cpu_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    std::vector<double> times;
    std::vector<double> cpu;
    for (int i = 0; i < passes; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_ms();
        worker.run_automation_pass();
        cpu.push_back(cpu_ms() - cpu_start);
        times.push_back(bench::ms_since(start));
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("automation pass over %d unchanged files: median %.1f ms (CPU %.1f ms), worst %.1f ms (%d passes)%s\n",
                count, times[times.size() / 2], cpu[cpu.size() / 2], times.back(), passes,
                ran ? " -- FILES WERE PROCESSED" : "");
    fs::remove_all(root);
    return ran ? 1 : 0;
}
