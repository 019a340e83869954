// Rules file benchmark: one rule whose seen map holds N watched files (750,000
// unless told), saved and read back through the automation store. Prints the
// file's size against its limit and the median save and load times.
//
// Usage: bench_rules_file [--files N] [--rounds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "services/automation_store.hpp"

namespace fs = std::filesystem;
using namespace corvanta;

int main(int argc, char** argv) {
    long files = 750000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    const fs::path root = fs::temp_directory_path() / ("corvanta_bench_rules_" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    const fs::path file = root / std::string(AUTOMATION_RULES_FILE);
    // Paths as a camera folder names them, times with a fraction, sizes of photos.
    const std::string folder = (root / "photos" / "2024" / "camera-roll").string();
    fs::create_directories(folder);
    {
        AutomationStore store(file);
        store.add_or_update_rule("Camera", folder, "Media-Optimizer");
        SeenMap& map = store.seen["Camera"];
        map.reserve(static_cast<std::size_t>(files));
        std::mt19937_64 random(7);
        for (long i = 0; i < files; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/IMG_2024%04ld_%06ld.jpg", i % 1231, i);
            map[folder + name] = SeenEntry(1.7e9 + static_cast<double>(random() % 100000000) / 1000.0,
                                           2000000 + random() % 6000000);
        }
        std::vector<double> saves;
        for (int r = 0; r < rounds; ++r) {
            const auto start = bench::Clock::now();
            store.save();
            saves.push_back(bench::ms_since(start));
        }
        std::printf("save of %ld seen entries: median %.0f ms (%d rounds); file %.1f MB, limit %.0f MB\n", files,
                    bench::median(saves), rounds, static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0),
                    static_cast<double>(AUTOMATION_RULES_FILE_LIMIT) / (1024.0 * 1024.0));
    }
    std::vector<double> loads;
    std::size_t read = 0;
    for (int r = 0; r < rounds; ++r) {
        AutomationStore store(file);
        const auto start = bench::Clock::now();
        store.load();
        loads.push_back(bench::ms_since(start));
        read = store.seen["Camera"].size();
    }
    std::printf("load: median %.0f ms (%d rounds), %zu entries read back%s\n", bench::median(loads), rounds, read,
                read == static_cast<std::size_t>(files) ? "" : " -- ENTRIES LOST");
    fs::remove_all(root);
    return read == static_cast<std::size_t>(files) ? 0 : 1;
}
