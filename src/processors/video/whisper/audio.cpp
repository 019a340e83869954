#include "processors/video/whisper/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/process.hpp"
#include "processors/video/ffmpeg_runner.hpp"
#include "processors/video/whisper/matmul.hpp"
#include "processors/video/whisper/parallel.hpp"
#include "app_folders.hpp"
#include "processors/video/ffmpeg_choice.hpp"

namespace corvanta::whisper {

namespace fs = std::filesystem;

namespace {

constexpr int N_BINS = N_FFT / 2 + 1;

double hz_to_mel(double hz) {
    // Linear below 1 kHz, logarithmic above.
    const double f_sp = 200.0 / 3.0;
    const double min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp, logstep = std::log(6.4) / 27.0;
    return hz >= min_log_hz ? min_log_mel + std::log(hz / min_log_hz) / logstep : hz / f_sp;
}

double mel_to_hz(double mel) {
    const double f_sp = 200.0 / 3.0;
    const double min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp, logstep = std::log(6.4) / 27.0;
    return mel >= min_log_mel ? min_log_hz * std::exp(logstep * (mel - min_log_mel)) : f_sp * mel;
}

}  // namespace

std::vector<float> decode_audio_16k(const std::filesystem::path& media, const std::string& ffmpeg,
                                    const CancelEventPtr& cancel) {
    // The user's speech is decoded into a folder only the user can read.
    struct Remove {
        fs::path path;
        ~Remove() { remove_private_temp_folder(path); }
    } remove_folder{make_private_temp_folder("corvanta_speech_")};
    const fs::path raw = remove_folder.path / "audio.f32";

    ProcessOptions options;
    options.cancel_event = cancel;
    options.creation_flags = _creationflags();
    const ProcessResult result =
        run_process(confined_ffmpeg_command({ffmpeg.empty() ? ffmpeg_binary() : ffmpeg, "-nostdin", "-hide_banner",
                                             "-y", "-i", media.string(), "-map", "0:a:0?", "-vn", "-ac", "1", "-ar",
                                             std::to_string(SAMPLE_RATE), "-f", "f32le", "-acodec", "pcm_f32le",
                                             raw.string()}),
                    options);
    if (result.cancelled) throw std::runtime_error(MSG_CANCELLED);
    if (!result.started) throw std::runtime_error(result.start_error);
    if (!result.ok()) {
        // An input without any sound has nothing to recognise.
        if (result.stderr_text.find("does not contain any stream") != std::string::npos) return {};
        throw std::runtime_error(compact_ffmpeg_error(result.stderr_text));
    }
    std::ifstream in(raw, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(raw, ec);
    if (ec) throw std::runtime_error("The decoded audio of " + media.string() + " cannot be read.");
    std::vector<float> samples(static_cast<std::size_t>(size / sizeof(float)));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!in) throw std::runtime_error("The decoded audio of " + media.string() + " cannot be read.");
    // A float file passes its samples through as they are: one NaN or
    // infinity (or a value so large its power overflows) would spread over
    // every feature of the file. Such samples are taken as silence, and the
    // rest kept within full scale, where 16-bit audio lies anyway.
    for (float& s : samples) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    return samples;
}

std::vector<float> mel_filters(int n_mels) {
    std::vector<double> fft_freqs(N_BINS);
    for (int i = 0; i < N_BINS; ++i) fft_freqs[i] = i * (SAMPLE_RATE / 2.0) / (N_BINS - 1);
    const double mel_min = hz_to_mel(0.0), mel_max = hz_to_mel(SAMPLE_RATE / 2.0);
    std::vector<double> points(n_mels + 2);
    for (int i = 0; i < n_mels + 2; ++i) points[i] = mel_to_hz(mel_min + (mel_max - mel_min) * i / (n_mels + 1));
    std::vector<float> bank(std::size_t(n_mels) * N_BINS, 0.0f);
    for (int m = 0; m < n_mels; ++m) {
        const double left = points[m], centre = points[m + 1], right = points[m + 2];
        // Each triangle is scaled to unit area over frequency.
        const double norm = 2.0 / (right - left);
        for (int k = 0; k < N_BINS; ++k) {
            const double rising = (fft_freqs[k] - left) / (centre - left);
            const double falling = (right - fft_freqs[k]) / (right - centre);
            const double weight = std::max(0.0, std::min(rising, falling));
            bank[std::size_t(m) * N_BINS + k] = static_cast<float>(weight * norm);
        }
    }
    return bank;
}

std::vector<float> log_mel_spectrogram(const std::vector<float>& samples, int n_mels) {
    const std::size_t n = samples.size();
    const int frames = static_cast<int>(n / HOP_LENGTH);
    if (frames == 0) return {};
    // Reflect-padded by half a window at both ends so frame t is centred on sample t * HOP.
    const int pad = N_FFT / 2;
    auto sample_at = [&](long long i) -> float {
        if (n == 1) return samples[0];
        const long long last = static_cast<long long>(n) - 1;
        while (i < 0 || i > last) i = i < 0 ? -i : 2 * last - i;
        return samples[static_cast<std::size_t>(i)];
    };

    static const std::vector<float> window = [] {
        std::vector<float> w(N_FFT);
        for (int i = 0; i < N_FFT; ++i) w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / N_FFT));
        return w;
    }();
    // Real and imaginary DFT bases side by side: [N_FFT x 2*N_BINS].
    static const std::vector<float> basis = [] {
        std::vector<float> b(std::size_t(N_FFT) * 2 * N_BINS);
        for (int i = 0; i < N_FFT; ++i)
            for (int k = 0; k < N_BINS; ++k) {
                const double angle = 2.0 * M_PI * double(i) * k / N_FFT;
                b[std::size_t(i) * 2 * N_BINS + k] = static_cast<float>(std::cos(angle));
                b[std::size_t(i) * 2 * N_BINS + N_BINS + k] = static_cast<float>(-std::sin(angle));
            }
        return b;
    }();

    // Frames go through the DFT and the filter bank in blocks, so long audio
    // needs no frame matrix of its own size.
    const std::vector<float> bank = mel_filters(n_mels);
    std::vector<float> mel(std::size_t(n_mels) * frames);
    constexpr int BLOCK = 2048;
    std::vector<float> framed(std::size_t(BLOCK) * N_FFT), spectrum(std::size_t(BLOCK) * 2 * N_BINS),
        power(std::size_t(BLOCK) * N_BINS);
    for (int first = 0; first < frames; first += BLOCK) {
        const int count = std::min(BLOCK, frames - first);
        parallel_for(std::size_t(count), 256, [&](std::size_t j) {
            const long long start = static_cast<long long>(first + j) * HOP_LENGTH - pad;
            float* row = framed.data() + j * N_FFT;
            for (int i = 0; i < N_FFT; ++i) row[i] = sample_at(start + i) * window[i];
        });
        gemm(false, count, 2 * N_BINS, N_FFT, 1.0f, framed.data(), N_FFT, basis.data(), 2 * N_BINS, 0.0f,
             spectrum.data(), 2 * N_BINS);
        for (int t = 0; t < count; ++t)
            for (int k = 0; k < N_BINS; ++k) {
                const float re = spectrum[std::size_t(t) * 2 * N_BINS + k];
                const float im = spectrum[std::size_t(t) * 2 * N_BINS + N_BINS + k];
                power[std::size_t(t) * N_BINS + k] = re * re + im * im;
            }
        gemm(true, n_mels, count, N_BINS, 1.0f, bank.data(), N_BINS, power.data(), N_BINS, 0.0f, mel.data() + first,
             frames);
    }
    float top = -1e30f;
    for (float& v : mel) {
        v = std::log10(std::max(v, 1e-10f));
        top = std::max(top, v);
    }
    for (float& v : mel) v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

}  // namespace corvanta::whisper
