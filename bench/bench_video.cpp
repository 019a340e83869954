// Video export benchmark: the default export of a generated 10 s 720p clip with
// sound through process_video, against the same FFmpeg command lines (base clip,
// final export) run bare one after the other, alternately in the same run. The
// difference is what probes, process handling and progress reports cost.
//
// Usage: bench_video [--rounds N] [--seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "models.hpp"
#include "platform/process.hpp"
#include "processors/video/ffmpeg_runner.hpp"
#include "processors/video/video_clips.hpp"
#include "processors/video/video_processor.hpp"
#include "number_text.hpp"

namespace fs = std::filesystem;
using namespace corvanta;
using bench::median;
using bench::seconds_since;

namespace {

void run_or_die(const std::vector<std::string>& command) {
    const ProcessResult result = run_process(command);
    if (!result.ok()) {
        std::fprintf(stderr, "command failed: %s\n%s\n", command.front().c_str(), result.stderr_text.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    double length = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds") == 0) length = std::max(1.0, std::atof(argv[i + 1]));
    }
    const fs::path root = fs::temp_directory_path() / ("corvanta_bench_video_" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "out");
    const fs::path source = root / "clip.mp4";
    const std::string seconds = format_number(length);
    run_or_die({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + seconds,
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source.string()});

    BatchSettings settings;
    settings.ffmpeg_mode = "system";
    settings.conflict_mode = "overwrite";

    // The two work commands of a default export, as process_video builds them.
    const fs::path base = root / "base_source.mp4";
    const fs::path bare_out = root / "bare.mp4";
    VideoClipFacts facts;
    facts.media_duration = probe_duration_with_settings(source, settings);
    facts.media_has_audio = true;
    const auto clip = build_video_clip_command(settings, source, base, source, false, facts);

    std::vector<double> engine, bare;
    for (int round = 0; round < rounds; ++round) {
        // Each round's job meets the source as a new file, as a batch would, so
        // no description from an earlier round is reused.
        fs::last_write_time(source, fs::file_time_type::clock::now());
        auto started = std::chrono::steady_clock::now();
        const FileJobResult result = process_video(source, root / "out", settings, 0,
                                                   [](const std::string&, double) {});
        engine.push_back(seconds_since(started));
        if (!result.success) {
            std::fprintf(stderr, "export failed: %s\n", result.message.c_str());
            return 1;
        }

        started = std::chrono::steady_clock::now();
        run_or_die(clip.command);
        const auto final_job = build_finalize_command(settings, base, bare_out, facts.media_duration, std::nullopt);
        run_or_die(final_job.command);
        bare.push_back(seconds_since(started));
        std::printf("round %d engine=%.2fs bare=%.2fs\n", round + 1, engine.back(), bare.back());
    }
    const double e = median(engine), b = median(bare);
    std::printf("clip=%.0fs 1280x720 30fps with sound, rounds=%d\n", length, rounds);
    std::printf("engine_median_seconds=%.2f bare_ffmpeg_median_seconds=%.2f ratio=%.3f (target <= 1.05)\n", e, b,
                e / b);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
