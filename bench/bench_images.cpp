// Image batch benchmark: each job of the image engine beside vipsthumbnail on the
// same generated sources, in one run, both pinned to the same CPUs and run in
// turn, repeated; prints seconds, processor time, peak resident memory and the
// engine's figures as a multiple of the peer's, on one core and on several. On a
// shared machine the processor time is the steadier figure.
//
// Jobs: 12-megapixel photos to the default width 1080; 640 x 480 JPEGs enlarged
// to 1080, doubled (two-fold upscale) and reduced to 320; 16-bit and 8-bit PNGs
// to 1080, the 8-bit ones also to a 12-pixel thumbnail; one 300-megapixel JPEG to
// 1080. The engine runs a batch through BatchRunner (its worker pool, as the
// window runs it); the peer runs as many
// vipsthumbnail processes as there are cores (files shared out between them,
// one library thread each), or one process with every core for a single file.
// The quality of the small images' enlargements and reductions is measured
// against a straightforward Lanczos-3 resampler in double precision (written
// here, independent of the engine's).
//
// Usage: bench_images [--dir DIR] [--photos N] [--small N] [--cores 1,4]
//                     [--repeat R] [--jobs name,name] [--shrink-table]
// Every run is a child process of its own, so that each peak memory is its own.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <vips/vips8>

#include "models.hpp"
#include "platform/cpus.hpp"
#include "processors/image/image_processor.hpp"
#include "services/batch_runner.hpp"

extern char** environ;

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// Settings for one benchmark run, filled from the command line in main and forwarded to each child
// engine run, so that the child finds the same source folders.
struct Options {
    // Sources are made once under this folder and reused by later runs, because source_set skips
    // files that already exist; outputs go to out_engine and out_peer beside them.
    fs::path dir = fs::temp_directory_path() / "corvanta_bench";
    int photos = 8;
    int small = 400;
    // Each entry is a core count to measure. When it is empty, main uses 1, and also 4 when at
    // least four CPUs are usable. Counts above the usable CPUs are skipped.
    std::vector<int> cores;
    int repeat = 3;
    // Names of jobs to run; when it is empty, every job in the table runs.
    std::vector<std::string> jobs;
    bool shrink_table = false;
};

// --- sources --------------------------------------------------------------------------

// A photo-like texture: several octaves of smooth noise per channel, fine grain
// and a few hard edges, so that the encoder and the resampler have real work.
VImage textured_photo(int w, int h, int seed) {
    std::vector<VImage> channels;
    // Cell sizes grow with the width in whole steps, so larger images keep a similar texture. A
    // width of 4000 or 5120 gives 1; a width of 20000 would give 5.
    const int scale = std::max(1, w / 4000);
    for (int c = 0; c < 3; ++c) {
        auto perlin = [&](int cell, int salt) {
            return VImage::perlin(w, h, VImage::option()->set("cell_size", cell * scale)->set("seed", seed * salt + c));
        };
        // Three octaves of noise, from coarse to fine, weighted 90, 50 and 30, so that large
        // shapes dominate and finer detail rides on them.
        VImage sum = perlin(512, 31) * 90 + perlin(96, 37) * 50 + perlin(12, 41) * 30;
        sum = sum + VImage::gaussnoise(w, h, VImage::option()->set("sigma", 9.0)->set("seed", seed * 43 + c));
        // The offset of 128 centres the float sum on mid-grey before it is later cast to 8 bits.
        channels.push_back(sum + 128);
    }
    VImage photo = VImage::bandjoin(channels);
    const VImage xy = VImage::xyz(w, h);
    // The diagonal stripes come from x/37 + y/211 taken modulo 7. Where the remainder is below 1,
    // about a seventh of the area, the stripe is darkened to 0.4 below, which gives the resampler
    // hard edges to ring on.
    const VImage bars = ((xy[0] / 37 + xy[1] / 211) % 7) < 1;
    photo = bars.ifthenelse(photo * 0.4, photo);
    // Tags the float result as sRGB, so that the saves downstream treat its three bands as colour.
    return photo.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Directory order is unspecified, so sorting gives the same file order, and the same index for
// each file, on every run.
std::vector<fs::path> sorted_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Makes `count` files named NAME_i.EXT in `folder` with `make` (once; kept
// between runs) and lists them.
std::vector<fs::path> source_set(const fs::path& folder, int count, const std::string& ext,
                                 const std::function<void(int, const fs::path&)>& make) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        // For example, i = 7 with ".jpg" gives "src_0007.jpg". The four-digit padding keeps sorted
        // order equal to numeric order up to 9999.
        std::snprintf(name, sizeof name, "src_%04d%s", i, ext.c_str());
        const fs::path path = folder / name;
        if (fs::exists(path)) continue;
        // The file is written under a .part_ name and renamed only once it is complete. A run that
        // is interrupted then leaves no half-written file under the final name for the check above
        // to accept.
        const fs::path temp = folder / (std::string(".part_") + name);
        make(i, temp);
        fs::rename(temp, path);
    }
    std::vector<fs::path> files = sorted_files(folder);
    // Removes .part_ leftovers from interrupted runs, so they are never handed out as sources.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const fs::path& p) { return p.filename().string().rfind(".part_", 0) == 0; }),
                files.end());
    // A folder filled by an earlier run with a larger count holds extra files; only the first
    // `count` in sorted order are used.
    if (static_cast<int>(files.size()) > count) files.resize(count);
    return files;
}

void save_jpeg(const VImage& image, const fs::path& path, int orientation = 1) {
    // Casting to 8 bits clips values outside 0 to 255. The copy gives a new image whose metadata
    // can be set without touching the caller's image.
    VImage out = image.cast(VIPS_FORMAT_UCHAR).copy();
    // The orientation tag is written only when it differs from 1, so upright sources carry no tag.
    if (orientation != 1) out.set(VIPS_META_ORIENTATION, orientation);
    out.jpegsave(path.c_str(), VImage::option()->set("Q", 90));
}

std::vector<fs::path> photos(const Options& o) {
    return source_set(o.dir / "photos_12mp", o.photos, ".jpg", [](int i, const fs::path& p) {
        // Seeds start at 1 for each photo. Index i % 4 == 1 gets orientation 6 (a quarter turn)
        // and i % 4 == 3 gets 3 (a half turn), so half the photos need rotating when loaded.
        save_jpeg(textured_photo(4000, 3000, i + 1), p, i % 4 == 1 ? 6 : (i % 4 == 3 ? 3 : 1));
    });
}

std::vector<fs::path> small_jpegs(const Options& o) {
    // Cut from a few large textures, so that each file has its own content.
    return source_set(o.dir / "small_640x480", o.small, ".jpg", [&](int i, const fs::path& p) {
        // Static, so one 5120 x 2880 sheet of 8 x 6 = 48 tiles outlives each call. It is rendered
        // into memory once per 48 files, and not once per crop. For example, i = 50 uses sheet 1
        // (seed 101), tile k = 2, cropped at x = 1280, y = 0.
        static VImage sheet;
        static int sheet_seed = -1;
        if (sheet_seed != i / 48) {
            sheet_seed = i / 48;
            sheet = textured_photo(640 * 8, 480 * 6, 100 + sheet_seed).cast(VIPS_FORMAT_UCHAR).copy_memory();
        }
        const int k = i % 48;
        save_jpeg(sheet.crop((k % 8) * 640, (k / 8) * 480, 640, 480), p);
    });
}

std::vector<fs::path> pngs(const Options& o, int bits) {
    // For example, the default of 8 photos gives 4 PNGs, and never fewer than 2.
    const int count = std::max(2, o.photos / 2);
    return source_set(o.dir / ("png" + std::to_string(bits) + "_3000x2000"), count, ".png",
                      [bits](int i, const fs::path& p) {
                          VImage photo = textured_photo(3000, 2000, 200 + i);
                          if (bits == 16) {
                              // Multiplying by 257 maps 255 to 65535, so 8-bit values fill the
                              // 16-bit range. Values beyond that range are clipped by the cast.
                              photo = (photo * 257).cast(VIPS_FORMAT_USHORT)
                                          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
                          } else {
                              photo = photo.cast(VIPS_FORMAT_UCHAR);
                          }
                          // Compression level 1 keeps creating the sources quick; the benchmark
                          // times decoding, not this encode.
                          photo.pngsave(p.c_str(), VImage::option()->set("compression", 1));
                      });
}

std::vector<fs::path> huge_jpeg(const Options& o) {
    return source_set(o.dir / "jpeg_300mp", 1, ".jpg", [](int, const fs::path& p) {
        // A 12-megapixel texture enlarged five-fold with fresh grain on top.
        const VImage base = textured_photo(4000, 3000, 300).cast(VIPS_FORMAT_UCHAR).copy_memory();
        // A five-fold linear enlargement of 4000 x 3000 gives 20000 x 15000, which is 300
        // megapixels.
        VImage big = base.resize(5.0, VImage::option()->set("kernel", VIPS_KERNEL_LINEAR));
        big = big + VImage::gaussnoise(big.width(), big.height(), VImage::option()->set("sigma", 6.0));
        save_jpeg(big.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)), p);
    });
}

// --- jobs -------------------------------------------------------------------------------

struct Job {
    // Job name, as matched by --jobs, used in the output folder names and passed to
    // --child-engine.
    std::string name;
    // Makes or reuses the job's sources and returns their paths in sorted order.
    std::function<std::vector<fs::path>(const Options&)> sources;
    // Changes the default BatchSettings for this job; an empty lambda keeps the defaults.
    std::function<void(corvanta::BatchSettings&)> settings;
    std::string peer_size;  // vipsthumbnail's --size
};

// The table is built on first use and lives until the program exits, so find_job can return
// pointers into it.
const std::vector<Job>& jobs() {
    static const std::vector<Job> table = {
        {"photo_12mp_to_1080", photos, [](corvanta::BatchSettings&) {}, "1080x"},
        {"small_640x480_enlarged_to_1080", small_jpegs, [](corvanta::BatchSettings&) {}, "1080x"},
        {"small_640x480_upscaled_2x",
         small_jpegs,
         [](corvanta::BatchSettings& s) {
             // The two-fold job turns plain resizing off and upscaling on. The peer is given 1280
             // as the width, twice the 640 source, and report_quality doubles the working image to
             // match.
             s.resize_enabled = false;
             s.ai_upscale = true;
         },
         "1280x"},
        {"small_640x480_reduced_to_320", small_jpegs, [](corvanta::BatchSettings& s) { s.resize_value = 320; },
         "320x"},
        {"png16_3000x2000_to_1080", [](const Options& o) { return pngs(o, 16); }, [](corvanta::BatchSettings&) {},
         "1080x"},
        {"png8_3000x2000_to_1080", [](const Options& o) { return pngs(o, 8); }, [](corvanta::BatchSettings&) {},
         "1080x"},
        // A thumbnail a few hundred times smaller: each output line's taps reach
        // over a thousand input lines.
        {"png8_3000x2000_to_12", [](const Options& o) { return pngs(o, 8); },
         [](corvanta::BatchSettings& s) { s.resize_value = 12; }, "12x"},
        {"jpeg_300mp_to_1080", huge_jpeg, [](corvanta::BatchSettings&) {}, "1080x"},
    };
    return table;
}

// Returns nullptr for an unknown name, which main turns into exit code 2.
const Job* find_job(const std::string& name) {
    for (const Job& job : jobs()) {
        if (job.name == name) return &job;
    }
    return nullptr;
}

// --- child processes ----------------------------------------------------------------------

struct Run {
    // Wall time from the start of the first child to the end of the last.
    double seconds = 0;
    long peak_kb = 0;       // the largest single process
    long peak_sum_kb = 0;   // all processes of the run together
    double cpu_seconds = 0;  // user and system time of all its processes
    // Every child's standard output appended together; the measure lines in it are parsed for the
    // figures above.
    std::string output;
};

double now_seconds() {
    // On the steady clock only differences are meaningful, which is all the callers use.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void pin_to(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    // Pid 0 means the calling process. The affinity carries across fork and exec, so the command
    // and every thread it starts stay on these CPUs.
    sched_setaffinity(0, sizeof set, &set);
}

// Resolves this program's own binary through the Linux /proc link, so it can launch copies of
// itself.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// --measure CMD...: runs the command and prints its peak resident memory.
int measure(char** argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        // This is reached only when exec fails. Code 127 is the usual "command not found", and
        // _exit skips the parent's stdio buffers copied into this process.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the resource use of this one child. The peak reported is the command's own,
    // not this wrapper's. ru_maxrss is in kilobytes on Linux.
    wait4(pid, &status, 0, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
    std::printf("measured_peak_kb=%ld measured_cpu_s=%.3f\n", usage.ru_maxrss, cpu);
    // The command's exit code is passed on; death by a signal becomes 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Child {
    pid_t pid = -1;
    // Read end of the pipe that carries the child's standard output.
    int out_fd = -1;
};

Child spawn(const std::vector<std::string>& args, const std::vector<int>& cpus,
            const std::vector<std::string>& extra_env) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        // Pinning before exec makes the command start on the chosen CPUs.
        pin_to(cpus);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // NAME=VALUE entries, for example VIPS_CONCURRENCY=1, are added to the environment that
        // exec hands to the command.
        for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close the write end, or reading the pipe would never see end-of-file after
    // the child exits.
    close(fds[1]);
    return {pid, fds[0]};
}

// Runs the children at once; time from the first start to the last end.
Run run_children(const std::vector<std::vector<std::string>>& commands, const std::vector<int>& cpus,
                 const std::vector<std::string>& extra_env) {
    Run run;
    const double start = now_seconds();
    std::vector<Child> children;
    for (const auto& c : commands) {
        // Through a fresh small process of this program, which reports the
        // command's own peak memory (a forked child would count this one's).
        std::vector<std::string> measured = {self_path(), "--measure"};
        measured.insert(measured.end(), c.begin(), c.end());
        // All children are started before any is read, so they run at the same time on the same
        // pinned CPUs.
        children.push_back(spawn(measured, cpus, extra_env));
    }
    for (Child& child : children) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(child.out_fd, buffer, sizeof buffer)) > 0) run.output.append(buffer, std::size_t(n));
        close(child.out_fd);
        int status = 0;
        waitpid(child.pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "a child failed: " << commands[0][0] << "\n";
    }
    // Each measure wrapper prints one line, so the loop finds one peak per process. For example,
    // lines with 50000 kB and 1.2 s and with 70000 kB and 0.8 s give peak_kb 70000, peak_sum_kb
    // 120000 and cpu_seconds 2.0.
    for (std::size_t at = run.output.find("measured_peak_kb="); at != std::string::npos;
         at = run.output.find("measured_peak_kb=", at + 1)) {
        // 17 is the length of "measured_peak_kb=", so the number is parsed from just after the
        // equals sign; the 15 below is the length of "measured_cpu_s=".
        const long kb = std::atol(run.output.c_str() + at + 17);
        run.peak_kb = std::max(run.peak_kb, kb);
        run.peak_sum_kb += kb;
        const std::size_t cpu_at = run.output.find("measured_cpu_s=", at);
        if (cpu_at != std::string::npos) run.cpu_seconds += std::atof(run.output.c_str() + cpu_at + 15);
    }
    // Taken after every child has been waited for, so it spans the last end.
    run.seconds = now_seconds() - start;
    return run;
}

Run run_engine(const Options& o, const Job& job, const std::vector<int>& cpus) {
    const fs::path out = o.dir / "out_engine" / job.name;
    // Clearing the previous output makes each repeat write every file afresh, and report_quality
    // reads only this run's output.
    fs::remove_all(out);
    // Starts this program again in child-engine mode. The source options are forwarded so that the
    // child finds the same files; the core count equals the pinned CPUs.
    return run_children({{self_path(), "--dir", o.dir.string(), "--photos", std::to_string(o.photos), "--small",
                          std::to_string(o.small), "--child-engine", job.name, std::to_string(cpus.size()),
                          out.string()}},
                        cpus, {});
}

Run run_peer(const Options& o, const Job& job, const std::vector<fs::path>& files, const std::vector<int>& cpus) {
    const fs::path out = o.dir / "out_peer" / job.name;
    fs::remove_all(out);
    fs::create_directories(out);
    // For example, 4 cores and 400 files give 4 processes of 100 files each with one library
    // thread. 4 cores and the single 300-megapixel file give one process with VIPS_CONCURRENCY=4.
    const int processes = std::max<int>(1, std::min<int>(static_cast<int>(cpus.size()), files.size()));
    std::vector<std::vector<std::string>> commands(processes);
    for (auto& c : commands) {
        // vipsthumbnail replaces %s with each source's stem. Quality 82 with metadata stripped
        // matches the engine's default quality, and the engine_out/peer_out names in
        // report_quality rely on the stem naming.
        c = {"vipsthumbnail", "--size", job.peer_size, "-o", (out / "%s.jpg[Q=82,strip]").string()};
    }
    // Files are dealt out round-robin, so process loads differ by at most one file.
    for (std::size_t i = 0; i < files.size(); ++i) commands[i % processes].push_back(files[i].string());
    const std::string threads = "VIPS_CONCURRENCY=" + std::to_string(std::max<int>(1, cpus.size() / processes));
    return run_children(commands, cpus, {threads});
}

int child_engine(const Options& o, const Job& job, int cores, const fs::path& out) {
    const auto files = job.sources(o);
    corvanta::BatchSettings settings;  // width 1080, jpg, quality 82
    job.settings(settings);
    // The worker pool gets as many threads as the CPUs this child is pinned to.
    settings.threads = cores;
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.string());
    int failed = 0;
    corvanta::BatchRunner runner(settings, names, out);
    const auto results = runner.run([&](int, int, const corvanta::FileJobResult& r) {
        if (!r.success) {
            std::cerr << r.source_path << ": " << r.message << "\n";
            ++failed;
        }
    });
    // A non-zero exit makes run_children report the failure on standard error.
    if (failed || results.size() != files.size()) return 1;
    return 0;
}

// --- quality --------------------------------------------------------------------------------

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    // This is sinc(x)·sinc(x/3) written out, 3·sin(πx)·sin(πx/3)/(πx)². It is 1 at 0 and zero from
    // 3 outward.
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One axis of a Lanczos-3 resampling in double precision, edge weights
// renormalised; `plane` holds w x h samples of one band, resampled along x.
std::vector<double> reference_axis(const std::vector<double>& plane, int w, int h, int new_w) {
    const double scale = static_cast<double>(w) / new_w;
    // When shrinking, the kernel is widened by the scale so that it also filters; when enlarging
    // it stays at width 3. For example, 640 to 320 gives scale 2 and taps over ±6 input pixels,
    // while 640 to 1080 keeps ±3.
    const double fs_ = std::max(1.0, scale);
    std::vector<double> out(static_cast<std::size_t>(new_w) * h);
    for (int x = 0; x < new_w; ++x) {
        // Output pixel centres are mapped to input coordinates. For example, x = 0 at scale 2 has
        // its centre at 1.0, so lo = 0 and hi = 7.
        const double centre = (x + 0.5) * scale;
        // Taps are clipped to the image, so edge pixels have fewer of them. Dividing by their sum
        // below renormalises the weights to 1.
        const int lo = std::max(0, static_cast<int>(std::floor(centre - 3.0 * fs_)));
        const int hi = std::min(w - 1, static_cast<int>(std::ceil(centre + 3.0 * fs_)));
        std::vector<double> weights;
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            weights.push_back(lanczos3((j + 0.5 - centre) / fs_));
            sum += weights.back();
        }
        for (int y = 0; y < h; ++y) {
            double acc = 0;
            for (int j = lo; j <= hi; ++j) acc += weights[j - lo] * plane[static_cast<std::size_t>(y) * w + j];
            out[static_cast<std::size_t>(y) * new_w + x] = acc / sum;
        }
    }
    return out;
}

// Turns a w x h row-major plane into h x w, so the row-wise resampler can also do the vertical
// pass.
std::vector<double> transpose(const std::vector<double>& plane, int w, int h) {
    std::vector<double> out(plane.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[static_cast<std::size_t>(x) * h + y] = plane[static_cast<std::size_t>(y) * w + x];
    return out;
}

VImage reference_lanczos(const VImage& rgb, int new_w, int new_h) {
    const VImage mem = rgb.cast(VIPS_FORMAT_UCHAR).copy_memory();
    const int w = mem.width(), h = mem.height(), bands = mem.bands();
    const auto* px = static_cast<const unsigned char*>(mem.data());
    std::vector<unsigned char> result(static_cast<std::size_t>(new_w) * new_h * bands);
    for (int b = 0; b < bands; ++b) {
        std::vector<double> plane(static_cast<std::size_t>(w) * h);
        // Pulls band b out of the interleaved 8-bit pixels into a plane of doubles.
        for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = px[i * bands + b];
        std::vector<double> across = reference_axis(plane, w, h, new_w);
        // The vertical pass transposes the new_w x h result, resamples its rows from h to new_h,
        // and transposes back to new_w x new_h.
        std::vector<double> down = transpose(reference_axis(transpose(across, new_w, h), h, new_w, new_h), new_h, new_w);
        for (std::size_t i = 0; i < down.size(); ++i)
            result[i * bands + b] = static_cast<unsigned char>(std::clamp(std::lround(down[i]), 0L, 255L));
    }
    // The result is copied into the image because the vector is freed when the function returns.
    return VImage(vips_image_new_from_memory_copy(result.data(), result.size(), new_w, new_h, bands,
                                                  VIPS_FORMAT_UCHAR));
}

double psnr(const VImage& a, const VImage& b) {
    const VImage d = a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT);
    const double mse = (d * d).avg();
    // Identical images give infinity. For example, an MSE of 6.5 gives 10·log10(65025 / 6.5) ≈
    // 40.0 dB.
    return mse <= 0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The lowest PSNR over a few of the job's files of the engine's and the peer's
// outputs (as written) against the reference resampling of the decoded source.
void report_quality(const Options& o, const Job& job, const std::vector<fs::path>& files) {
    // Each figure starts at infinity, so a job with no file that has both outputs prints inf.
    double engine_low = INFINITY, peer_low = INFINITY, working_low = INFINITY, float_low = INFINITY;
    corvanta::BatchSettings settings;
    job.settings(settings);
    // At most six files are compared, which bounds the slow double-precision reference.
    const int n = std::min<int>(6, files.size());
    for (int i = 0; i < n; ++i) {
        const std::string stem = files[i].stem().string();
        const fs::path engine_out = o.dir / "out_engine" / job.name / (stem + ".jpg");
        const fs::path peer_out = o.dir / "out_peer" / job.name / (stem + ".jpg");
        if (!fs::exists(engine_out) || !fs::exists(peer_out)) continue;
        const VImage engine = VImage::new_from_file(engine_out.c_str());
        const VImage peer = VImage::new_from_file(peer_out.c_str());
        // Rotation is applied, as the outputs were rotated, so the reference matches their
        // orientation and size.
        const VImage source = VImage::new_from_file(files[i].c_str()).autorot();
        const VImage reference = reference_lanczos(source, engine.width(), engine.height());
        engine_low = std::min(engine_low, psnr(engine, reference));
        // Before encoding: the working image, and the floating-point path (the
        // library's premultiply and one axis at a time) the enlargement took before.
        VImage working = corvanta::load_working_image(files[i], settings);
        if (settings.ai_upscale) working = corvanta::lanczos_resize(working, working.width() * 2, working.height() * 2);
        // Only the first three bands are compared, against the three-band reference.
        working_low = std::min(working_low, psnr(working.extract_band(0, VImage::option()->set("n", 3)), reference));
        const VImage as_float = corvanta::lanczos_resize(source.cast(VIPS_FORMAT_FLOAT), engine.width(), engine.height());
        float_low = std::min(float_low, psnr(as_float, reference));
        // The peer is scored only where its size equals the engine's. A difference in rounding of
        // the output size would make the images incomparable.
        if (peer.width() == engine.width() && peer.height() == engine.height())
            peer_low = std::min(peer_low, psnr(peer, reference));
    }
    std::printf("  quality %-32s engine_psnr_db=%.1f vipsthumbnail_psnr_db=%.1f (lowest, against a double-precision "
                "Lanczos-3 of the source, outputs as written); before encoding: engine_working_db=%.1f "
                "float_path_db=%.1f\n",
                job.name.c_str(), engine_low, peer_low, working_low, float_low);
}

// How far a JPEG shrink-on-load would move the default result, by the factor
// the Lanczos step still shrinks afterwards (chooses the pipeline's threshold).
void shrink_table(const std::vector<fs::path>& files) {
    for (auto [width, shrink] : std::vector<std::pair<int, int>>{
             {1600, 2}, {1111, 2}, {1080, 2}, {800, 2}, {666, 4}, {500, 4}, {400, 4}, {277, 8}}) {
        corvanta::BatchSettings settings;
        settings.resize_value = width;
        double lowest = INFINITY;
        for (const auto& file : files) {
            // The full decode through the engine's working-image loader is the reference that the
            // shrunk path is scored against.
            const VImage full = corvanta::load_working_image(file, settings, false);
            // Decodes at 1/shrink of the size, which reduces decoding work.
            VImage scaled = VImage::jpegload(file.c_str(), VImage::option()->set("shrink", shrink));
            // Orientations 5 to 8 swap width and height. The unrotated shrunk image must be
            // resized to the swapped size, so that it matches the full image after autorot.
            const bool turned =
                scaled.get_typeof(VIPS_META_ORIENTATION) && scaled.get_int(VIPS_META_ORIENTATION) >= 5;
            VImage small = corvanta::lanczos_resize(scaled, turned ? full.height() : full.width(),
                                                    turned ? full.width() : full.height());
            lowest = std::min(lowest, psnr(full, small.copy_memory().autorot()));
        }
        std::printf("psnr_shrink_on_load width=%d shrink=%d remaining_factor=%.2f min_db=%.1f\n", width, shrink,
                    4000.0 / shrink / width, lowest);
    }
}

// Takes a copy so the caller's order is kept. For even sizes the upper middle value is returned;
// main never passes an empty vector, since repeat is at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<int> parse_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream list(text);
    // Each item is at least 1; text that is not a number reads as 0 and so becomes 1. For example,
    // "1,4" gives {1, 4}.
    for (std::string item; std::getline(list, item, ',');) out.push_back(std::max(1, std::atoi(item.c_str())));
    return out;
}

// Returns the ids of the CPUs this process may run on. They need not be contiguous, and main pins
// to the first `cores` of them.
std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
    return cpus;
}

}  // namespace

int main(int argc, char** argv) {
    // The measure wrapper is handled before any option parsing or library start-up; it only forks,
    // waits and prints.
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0) return measure(argv + 2);
    Options o;
    std::vector<std::string> child;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns an empty string when the option is last, so a missing value becomes an empty
        // path or an atoi of 0.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--dir") o.dir = next();
        else if (a == "--photos") o.photos = std::max(1, std::atoi(next().c_str()));
        else if (a == "--small") o.small = std::max(1, std::atoi(next().c_str()));
        else if (a == "--cores") o.cores = parse_list(next());
        else if (a == "--repeat") o.repeat = std::max(1, std::atoi(next().c_str()));
        else if (a == "--jobs") {
            std::stringstream list(next());
            for (std::string item; std::getline(list, item, ',');) o.jobs.push_back(item);
        } else if (a == "--shrink-table") o.shrink_table = true;
        else if (a == "--child-engine") {
            // --child-engine takes every remaining argument: job name, core count, output folder.
            // The source options must come before it, as run_engine passes them.
            for (++i; i < argc; ++i) child.push_back(argv[i]);
        } else {
            std::cerr << "usage: bench_images [--dir DIR] [--photos N] [--small N] [--cores 1,4] [--repeat R] "
                         "[--jobs a,b] [--shrink-table]\n";
            return 2;
        }
    }
    // Both the parent, which uses the library for quality and the shrink table, and the child
    // engine need the library.
    if (!corvanta::start_image_engine(argv[0])) {
        std::cerr << "cannot start the image library\n";
        return 1;
    }
    if (!child.empty()) {
        // The child needs exactly three arguments and a known job, or it exits with 2.
        const Job* job = child.size() == 3 ? find_job(child[0]) : nullptr;
        if (!job) return 2;
        return child_engine(o, *job, std::atoi(child[1].c_str()), child[2]);
    }

    const std::vector<int> cpus = usable_cpus();
    if (o.cores.empty()) {
        o.cores.push_back(1);
        if (cpus.size() >= 4) o.cores.push_back(4);
    }
    std::printf("usable_cpus=%zu repeat=%d (median seconds, largest peak memory of the repeats)\n", cpus.size(),
                o.repeat);
    for (const Job& job : jobs()) {
        if (!o.jobs.empty() && std::find(o.jobs.begin(), o.jobs.end(), job.name) == o.jobs.end()) continue;
        const auto files = job.sources(o);
        std::printf("%s: %zu files\n", job.name.c_str(), files.size());
        for (int cores : o.cores) {
            if (cores > static_cast<int>(cpus.size())) continue;
            const std::vector<int> pinned(cpus.begin(), cpus.begin() + cores);
            std::vector<double> engine_s, peer_s, engine_cpu, peer_cpu;
            long engine_kb = 0, peer_kb = 0, peer_sum_kb = 0;
            // Engine and peer take turns within each repeat, so a change in machine load touches
            // both alike.
            for (int r = 0; r < o.repeat; ++r) {
                const Run e = run_engine(o, job, pinned);
                const Run p = run_peer(o, job, files, pinned);
                engine_s.push_back(e.seconds);
                peer_s.push_back(p.seconds);
                engine_cpu.push_back(e.cpu_seconds);
                peer_cpu.push_back(p.cpu_seconds);
                // Peak memory keeps the largest value across repeats, while times take the median.
                engine_kb = std::max(engine_kb, e.peak_kb);
                peer_kb = std::max(peer_kb, p.peak_kb);
                peer_sum_kb = std::max(peer_sum_kb, p.peak_sum_kb);
            }
            const double e = median(engine_s), p = median(peer_s);
            const double ec = median(engine_cpu), pc = median(peer_cpu);
            // The memory ratio sets the engine's single process against all the peer's processes
            // together, since both used the same cores. The CPU ratio guards against a zero
            // divisor.
            std::printf("  %d core%s engine=%.2fs vipsthumbnail=%.2fs time_ratio=%.2fx  cpu engine=%.2fs "
                        "vipsthumbnail=%.2fs cpu_ratio=%.2fx  engine_mb=%.0f vipsthumbnail_mb=%.0f (all its "
                        "processes %.0f) memory_ratio=%.2fx\n",
                        cores, cores == 1 ? " " : "s", e, p, e / p, ec, pc, ec / std::max(1e-9, pc),
                        engine_kb / 1024.0, peer_kb / 1024.0, peer_sum_kb / 1024.0,
                        static_cast<double>(engine_kb) / std::max(1L, peer_sum_kb));
            // Flushing shows each result as it is measured, even when the output goes to a pipe.
            std::fflush(stdout);
        }
        // Only the small-image jobs are scored for quality, after the cores loop, so the outputs
        // read are those of the last core count's final repeat.
        if (job.name.find("small_640x480") == 0) report_quality(o, job, files);
    }
    if (o.shrink_table) shrink_table(photos(o));
    vips_shutdown();
    return 0;
}
