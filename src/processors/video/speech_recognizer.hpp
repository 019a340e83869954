// The speech-recognition front end: loads a Whisper model (CTranslate2 form) from
// a folder or by catalogue name, and transcribes an audio file into timed
// segments. The built-in front end reads converted Whisper model folders and runs
// them on the CPU; tests may install their own with set_speech_recognizer. Any thread may
// load and transcribe; one loaded model is shared by several workers at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "events.hpp"

namespace corvanta {

// The front end's name in user-facing messages.
inline constexpr std::string_view SPEECH_RECOGNIZER_NAME = "CTranslate2";

// One recognised stretch of speech, in time order. Probabilities are missing
// when the front end does not give them.
struct TranscriptSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    std::optional<double> avg_logprob;
    std::optional<double> no_speech_prob;
};

// Voice-activity parameters in milliseconds; a missing value keeps the front
// end's default.
struct VadParameters {
    std::optional<int> min_silence_duration_ms;
    std::optional<int> min_speech_duration_ms;
    std::optional<int> speech_pad_ms;
    bool operator==(const VadParameters&) const = default;
};

struct TranscribeOptions {
    // Language code; none lets the front end detect the language.
    std::optional<std::string> language;
    // Use the preceding text as context for the next window.
    bool condition_on_previous_text = true;
    // Skip non-speech with the voice-activity filter.
    bool vad_filter = false;
    VadParameters vad_parameters;
    // The FFmpeg program that decodes the audio; empty for the default choice.
    std::string ffmpeg;
    // Once set, decoding and recognition stop and transcribe throws
    // "Batch cancelled by user"; may be null.
    CancelEventPtr cancel;
    bool operator==(const TranscribeOptions&) const = default;
};

// Receives each segment as soon as the front end produces it.
using SegmentSink = std::function<void(const TranscriptSegment&)>;

class SpeechModel {
public:
    virtual ~SpeechModel() = default;
    // Recognises the audio file and hands every segment to the sink, in order.
    // Safe to call from several threads at once. Throws std::runtime_error.
    virtual void transcribe(const std::filesystem::path& audio, const TranscribeOptions& options,
                            const SegmentSink& on_segment) const = 0;
};

using SpeechModelPtr = std::shared_ptr<const SpeechModel>;

// What to load: a model folder, or a catalogue name that the front end fetches
// itself into `download_root` (the hub cache layout) when it is set.
struct SpeechModelSource {
    std::string model;
    std::filesystem::path download_root;
    std::string device = "cpu";
    std::string compute_type = "int8";
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual bool available() const = 0;
    // Throws std::runtime_error when the model cannot be loaded.
    virtual SpeechModelPtr load_model(const SpeechModelSource& source) const = 0;
};

using SpeechRecognizerPtr = std::shared_ptr<const SpeechRecognizer>;

// The front end in use (never null).
SpeechRecognizerPtr speech_recognizer();
// True when the front end in use can load models.
bool speech_recognizer_available();
// Replaces the front end in use; nullptr restores the built-in one.
void set_speech_recognizer(SpeechRecognizerPtr recognizer);

}  // namespace corvanta
