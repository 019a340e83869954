// Image batch benchmark: generates a set of 4000 x 3000 JPEG photos once (textured
// content, some with an EXIF orientation), processes them with the default
// settings (width 1080, JPEG quality 82) through process_image on 1 worker and on
// more, and prints images per second, seconds per image and peak resident memory.
// It also times a plain full-resolution decode / Lanczos resize / save of the same
// files on one core, and measures how far a JPEG shrink-on-load would move the
// result from the full-resolution resize (PSNR).
//
// Usage: bench_images [--dir DIR] [--count N] [--workers 1,2,4,8]
// Every configuration runs in a child process of its own, so that the peak
// resident memory reported is that configuration's alone.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

#include "models.hpp"
#include "processors/image/image_processor.hpp"

extern char** environ;

namespace fs = std::filesystem;
using vips::VImage;

namespace {

struct Options {
    fs::path dir = fs::temp_directory_path() / "corvanta_bench";
    int count = 16;
    std::vector<int> workers;
};

fs::path sources_dir(const Options& o) { return o.dir / "sources"; }

std::vector<fs::path> list_sources(const Options& o) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(sources_dir(o))) {
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (static_cast<int>(files.size()) > o.count) files.resize(o.count);
    return files;
}

// A photo-like texture: several octaves of smooth noise per channel, fine grain
// and a few hard edges, so that the encoder and the resampler have real work.
VImage textured_photo(int seed) {
    const int w = 4000, h = 3000;
    std::vector<VImage> channels;
    for (int c = 0; c < 3; ++c) {
        VImage sum =
            VImage::perlin(w, h, VImage::option()->set("cell_size", 512)->set("seed", seed * 31 + c)) * 90;
        sum = sum +
              VImage::perlin(w, h, VImage::option()->set("cell_size", 96)->set("seed", seed * 37 + c)) * 50;
        sum = sum +
              VImage::perlin(w, h, VImage::option()->set("cell_size", 12)->set("seed", seed * 41 + c)) * 30;
        sum = sum + VImage::gaussnoise(w, h, VImage::option()->set("sigma", 9.0)->set("seed", seed * 43 + c));
        channels.push_back(sum + 128);
    }
    VImage photo = VImage::bandjoin(channels);
    // Hard-edged bars, as buildings and text would give.
    const VImage xy = VImage::xyz(w, h);
    const VImage bars = ((xy[0] / 37 + xy[1] / 211) % 7) < 1;
    photo = bars.ifthenelse(photo * 0.4, photo);
    return photo.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void make_sources(const Options& o) {
    fs::create_directories(sources_dir(o));
    for (int i = 0; i < o.count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo_%02d.jpg", i);
        const fs::path path = sources_dir(o) / name;
        if (fs::exists(path)) continue;
        VImage photo = textured_photo(i + 1).copy();
        if (i % 4 == 1) photo.set(VIPS_META_ORIENTATION, 6);
        if (i % 4 == 3) photo.set(VIPS_META_ORIENTATION, 3);
        photo.jpegsave(path.c_str(), VImage::option()->set("Q", 90));
        std::cerr << "generated " << path.string() << "\n";
    }
}

// --- child modes ------------------------------------------------------------------

double run_engine(const std::vector<fs::path>& files, const fs::path& out, int workers, int concurrency) {
    corvanta::set_image_worker_count(workers);
    if (concurrency > 0) vips_concurrency_set(concurrency);
    fs::remove_all(out);
    const corvanta::BatchSettings settings;  // width 1080, jpg, quality 82
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < workers; ++t) {
        pool.emplace_back([&] {
            for (int i = next++; i < static_cast<int>(files.size()); i = next++) {
                const auto r = corvanta::process_image(files[i], out, settings, i);
                if (!r.success) {
                    std::cerr << files[i] << ": " << r.message << "\n";
                    ++failed;
                }
            }
            corvanta::end_image_worker_thread();
        });
    }
    for (auto& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) std::cerr << failed << " files failed\n";
    return seconds;
}

// The straightforward way: decode the whole picture, resize it with Lanczos, save.
double run_plain(const std::vector<fs::path>& files, const fs::path& out) {
    vips_concurrency_set(1);
    fs::remove_all(out);
    fs::create_directories(out);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : files) {
        VImage full = VImage::new_from_file(file.c_str()).copy_memory().autorot();
        const int w = 1080;
        const int h = static_cast<int>(full.height() * (1080.0 / full.width()));
        VImage small = corvanta::lanczos_resize(full, w, h);
        small.jpegsave((out / file.filename()).c_str(), VImage::option()->set("Q", 82)->set("strip", true));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double psnr(const VImage& a, const VImage& b) {
    const VImage d = a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT);
    const double mse = (d * d).avg();
    return mse <= 0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The lowest PSNR over the files of a JPEG decode at 1/shrink size followed by the
// Lanczos resize, against the full-resolution decode and resize, for one width.
double shrink_psnr(const std::vector<fs::path>& files, int width, int shrink) {
    corvanta::BatchSettings settings;
    settings.resize_value = width;
    double lowest = INFINITY;
    for (const auto& file : files) {
        if (VImage::new_from_file(file.c_str()).get_typeof(VIPS_META_ORIENTATION) &&
            VImage::new_from_file(file.c_str()).get_int(VIPS_META_ORIENTATION) >= 5) {
            continue;  // landscape files only, so that the remaining factor below is theirs
        }
        const VImage reference = corvanta::load_working_image(file, settings, false);
        VImage scaled = VImage::jpegload(file.c_str(), VImage::option()->set("shrink", shrink));
        const bool turned =
            scaled.get_typeof(VIPS_META_ORIENTATION) && scaled.get_int(VIPS_META_ORIENTATION) >= 5;
        VImage small = corvanta::lanczos_resize(scaled, turned ? reference.height() : reference.width(),
                                                turned ? reference.width() : reference.height());
        small = small.copy_memory().autorot();
        lowest = std::min(lowest, psnr(reference, small));
    }
    return lowest;
}

void run_quality(const std::vector<fs::path>& files) {
    const corvanta::BatchSettings settings;
    double engine_min = INFINITY;
    for (const auto& file : files) {
        const VImage reference = corvanta::load_working_image(file, settings, false);
        const VImage engine = corvanta::load_working_image(file, settings, true);
        engine_min = std::min(engine_min, psnr(reference, engine));
    }
    std::printf("psnr_engine_vs_full_resolution_db=%.1f (default settings, width 1080)\n", engine_min);
    // What decoding at a fraction of the size first would give, by the factor the
    // Lanczos step still has to shrink afterwards.
    for (auto [width, shrink] : std::vector<std::pair<int, int>>{{1600, 2},
                                                                 {1333, 2},
                                                                 {1111, 2},
                                                                 {1080, 2},
                                                                 {1000, 2},
                                                                 {800, 2},
                                                                 {666, 4},
                                                                 {555, 4},
                                                                 {500, 4},
                                                                 {400, 4},
                                                                 {277, 8},
                                                                 {250, 8}}) {
        const double remaining = 4000.0 / shrink / width;
        std::printf("psnr_shrink_on_load width=%d shrink=%d remaining_factor=%.2f min_db=%.1f\n", width,
                    shrink, remaining, shrink_psnr(files, width, shrink));
    }
}

// The peak resident memory of this process since it started, in KB.
long peak_rss_kb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    }
    std::fclose(f);
    return kb;
}

// --- parent -----------------------------------------------------------------------

struct ChildRun {
    std::string output;
    long peak_kb = 0;
};

ChildRun run_child(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) throw std::runtime_error("spawn failed");
    ChildRun run;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto at = run.output.find("peak_kb=");
    if (at != std::string::npos) run.peak_kb = std::atol(run.output.c_str() + at + 8);
    return run;
}

double seconds_of(const std::string& output) {
    const auto at = output.find("seconds=");
    return at == std::string::npos ? -1 : std::atof(output.c_str() + at + 8);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<std::string> child;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            o.dir = argv[++i];
        else if (a == "--count" && i + 1 < argc)
            o.count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--workers" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                o.workers.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (a == "--child") {
            for (++i; i < argc; ++i) child.push_back(argv[i]);
        } else {
            std::cerr << "usage: bench_images [--dir DIR] [--count N] [--workers 1,2,4,8]\n";
            return 2;
        }
    }
    if (!corvanta::start_image_engine(argv[0])) {
        std::cerr << "cannot start the image library\n";
        return 1;
    }
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

    if (!child.empty()) {
        const auto files = list_sources(o);
        if (child[0] == "engine" && child.size() == 3) {
            const int workers = std::atoi(child[1].c_str());
            const int concurrency = std::atoi(child[2].c_str());
            std::printf("seconds=%.4f\n",
                        run_engine(files, o.dir / ("out_engine_" + child[1]), workers, concurrency));
        } else if (child[0] == "plain") {
            std::printf("seconds=%.4f\n", run_plain(files, o.dir / "out_plain"));
        } else if (child[0] == "quality") {
            run_quality(files);
        }
        std::printf("peak_kb=%ld\n", peak_rss_kb());
        vips_shutdown();
        return 0;
    }

    make_sources(o);
    const auto files = list_sources(o);
    const int n = static_cast<int>(files.size());
    if (o.workers.empty()) {
        for (int w : {1, 2, 4}) {
            if (w <= cores) o.workers.push_back(w);
        }
        if (cores > 4) o.workers.push_back(cores);
    }
    const std::string common_dir = o.dir.string();
    const std::string count = std::to_string(o.count);
    std::printf("images=%d size=4000x3000 cores=%d settings=width 1080, jpg, quality 82\n", n, cores);

    auto report = [&](const std::string& label, const ChildRun& run, int concurrent) {
        const double s = seconds_of(run.output);
        std::printf(
            "%-34s images_per_second=%7.2f seconds_per_image=%.4f peak_rss_mb=%6.1f "
            "mb_per_concurrent_image=%6.1f\n",
            label.c_str(), n / s, s / n, run.peak_kb / 1024.0, run.peak_kb / 1024.0 / concurrent);
        return s;
    };

    // One worker on one core: the figure the single-threaded tools are compared with.
    const ChildRun single = run_child({"--dir", common_dir, "--count", count, "--child", "engine", "1", "1"});
    const double single_s = report("engine_1_worker_1_thread", single, 1);
    std::printf("engine_1_worker_1_thread_seconds_per_image=%.4f\n", single_s / n);

    double one_worker_s = 0;
    for (int w : o.workers) {
        const ChildRun run =
            run_child({"--dir", common_dir, "--count", count, "--child", "engine", std::to_string(w), "0"});
        const double s = report("engine_" + std::to_string(w) + "_workers", run, w);
        if (w == 1) one_worker_s = s;
        if (w > 1 && one_worker_s > 0)
            std::printf("  scaling_vs_1_worker=%.2fx (ideal %dx)\n", one_worker_s / s, w);
    }
    // Scaling with one library thread per worker, so that each worker is one core.
    double base = 0;
    for (int w : o.workers) {
        const ChildRun run =
            run_child({"--dir", common_dir, "--count", count, "--child", "engine", std::to_string(w), "1"});
        const double s = report("engine_" + std::to_string(w) + "_workers_1_thread_each", run, w);
        if (w == 1) base = s;
        if (w > 1 && base > 0) std::printf("  scaling_vs_1_worker=%.2fx (ideal %dx)\n", base / s, w);
    }

    const ChildRun plain = run_child({"--dir", common_dir, "--count", count, "--child", "plain"});
    const double plain_s = report("plain_full_decode_resize_save", plain, 1);
    std::printf("plain_seconds_per_image=%.4f\n", plain_s / n);
    std::printf("engine_speedup_vs_plain_1_thread=%.2fx\n", plain_s / single_s);

    const ChildRun quality = run_child({"--dir", common_dir, "--count", count, "--child", "quality"});
    std::fputs(quality.output.substr(0, quality.output.find("peak_kb=")).c_str(), stdout);
    vips_shutdown();
    return 0;
}
