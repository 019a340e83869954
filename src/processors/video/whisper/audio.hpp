// Audio for the speech model: any media file decoded by FFmpeg to 16 kHz mono
// float samples, and the log-mel features the model reads (25 ms Hann windows
// every 10 ms, a Slaney-style mel filter bank, log10 clamped to 8 below the
// peak and scaled). Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "events.hpp"

namespace corvanta::whisper {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int N_FFT = 400;
inline constexpr int HOP_LENGTH = 160;
inline constexpr int WINDOW_SAMPLES = 30 * SAMPLE_RATE;
inline constexpr int WINDOW_FRAMES = WINDOW_SAMPLES / HOP_LENGTH;

// Decodes the first audio stream; a file without audio gives no samples.
// Throws std::runtime_error with FFmpeg's error line when decoding fails or
// `cancel` is set meanwhile.
std::vector<float> decode_audio_16k(const std::filesystem::path& media, const std::string& ffmpeg,
                                    const CancelEventPtr& cancel = nullptr);

// The mel filter bank, [n_mels x (N_FFT / 2 + 1)].
std::vector<float> mel_filters(int n_mels);

// Log-mel features of the samples, [n_mels x frames] with frames =
// samples / HOP_LENGTH (the centred STFT's last frame is dropped).
std::vector<float> log_mel_spectrogram(const std::vector<float>& samples, int n_mels);

}  // namespace corvanta::whisper
