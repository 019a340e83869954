// Speech recognition speed and memory on models with the real shapes of the
// catalogue's "base" and "small" (random weights do the same work as trained
// ones): one 30-second window is encoded and 100 tokens are decoded with five
// beams, about what a window of ordinary speech takes. Prints seconds of audio
// per second of compute and the peak resident memory. On a shared machine the
// processor time the windows took is printed too, with what it gives on idle cores.
//
//   bench_speech [base|small] [windows]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "processors/video/whisper/model.hpp"
#include "support/tiny_whisper.hpp"

using namespace corvanta;
using Clock = std::chrono::steady_clock;

static double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "small";
    const int windows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    testing::TinyWhisperSpec spec = name == "base" ? testing::whisper_base_shapes() : testing::whisper_small_shapes();
    spec.weights = "float16";  // as the catalogue stores them
    const auto folder = std::filesystem::temp_directory_path() / ("corvanta_bench_speech_" + name);
    std::printf("writing a %s-shaped model to %s ...\n", name.c_str(), folder.c_str());
    testing::write_tiny_whisper_model(folder, spec);

    const auto load_start = Clock::now();
    const auto model = whisper::WhisperModel::load(folder);
    const double load_seconds = std::chrono::duration<double>(Clock::now() - load_start).count();
    std::filesystem::remove_all(folder);

    const auto& d = model->dims();
    std::vector<float> mel(std::size_t(d.n_mels) * 3000);
    for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = float((i * 7919) % 1000) / 1000.0f - 0.5f;

    double encode_seconds = 0.0, decode_seconds = 0.0, encode_cpu = 0.0, decode_cpu = 0.0;
    for (int w = 0; w < windows; ++w) {
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        const auto cross = model->cross_cache(model->encode(mel));
        const auto t1 = Clock::now();
        const double c1 = cpu_seconds();
        whisper::DecoderState first = model->new_state();
        std::vector<whisper::DecoderState*> one{&first};
        const std::vector<int> prompt{model->tokens().sot, model->tokens().languages.at(0), model->tokens().transcribe};
        model->decode({prompt}, one, cross);
        std::vector<whisper::DecoderState> beams(5, first);
        std::vector<whisper::DecoderState*> states;
        for (auto& b : beams) states.push_back(&b);
        for (int step = 0; step < 100; ++step) {
            std::vector<std::vector<int>> feed;
            for (int b = 0; b < 5; ++b) feed.push_back({(step * 31 + b * 997) % 50000});
            model->decode(feed, states, cross);
            // Beams change parents now and then: copy one cache, as the search does.
            if (step % 4 == 0) beams[4] = beams[0];
        }
        const auto t2 = Clock::now();
        encode_cpu += c1 - c0;
        decode_cpu += cpu_seconds() - c1;
        encode_seconds += std::chrono::duration<double>(t1 - t0).count();
        decode_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double cpu_per_window = (encode_cpu + decode_cpu) / windows;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double compute = (encode_seconds + decode_seconds) / windows;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("model %s: %d layers, width %d; cores %u\n", name.c_str(), d.encoder_layers, d.d_model,
                std::thread::hardware_concurrency());
    std::printf("load %.1f s; per 30 s window: encoder %.2f s, decoder (100 tokens, 5 beams) %.2f s\n", load_seconds,
                encode_seconds / windows, decode_seconds / windows);
    std::printf("speed: %.1f x real time\n", 30.0 / compute);
    std::printf("processor time per window: encoder %.2f s, decoder %.2f s (%.1f x real time if all %u cores were free)\n",
                encode_cpu / windows, decode_cpu / windows, 30.0 * cores / cpu_per_window, cores);
    std::printf("peak memory: %.0f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
