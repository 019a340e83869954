#include "processors/video/speech_recognizer.hpp"

#include <mutex>
#include <stdexcept>

#include "platform/hub_client.hpp"
#include "processors/video/speech_models.hpp"
#include "processors/video/whisper/audio.hpp"
#include "processors/video/whisper/model.hpp"
#include "processors/video/whisper/silero_vad.hpp"
#include "processors/video/whisper/transcriber.hpp"

namespace corvanta {

namespace {

whisper::VadOptions vad_options(const VadParameters& p) {
    whisper::VadOptions o;
    if (p.min_silence_duration_ms) o.min_silence_duration_ms = *p.min_silence_duration_ms;
    if (p.min_speech_duration_ms) o.min_speech_duration_ms = *p.min_speech_duration_ms;
    if (p.speech_pad_ms) o.speech_pad_ms = *p.speech_pad_ms;
    return o;
}

class WhisperSpeechModel final : public SpeechModel {
public:
    explicit WhisperSpeechModel(std::shared_ptr<const whisper::WhisperModel> model) : model_(std::move(model)) {}

    void transcribe(const std::filesystem::path& audio, const TranscribeOptions& options,
                    const SegmentSink& on_segment) const override {
        const std::vector<float> samples = whisper::decode_audio_16k(audio, options.ffmpeg, options.cancel);
        whisper::DecodeOptions decode;
        decode.language = options.language;
        decode.condition_on_previous_text = options.condition_on_previous_text;
        decode.cancel = options.cancel;

        std::optional<whisper::SpeechTimeline> timeline;
        std::vector<float> speech;
        if (options.vad_filter) {
            const auto vad = whisper::SileroVad::load(subtitle_vad_model_path());
            timeline.emplace(whisper::speech_chunks(vad->probabilities(samples), samples.size(),
                                                    vad_options(options.vad_parameters)),
                             whisper::SAMPLE_RATE);
            speech = timeline->collect(samples);
        }
        whisper::transcribe_samples(*model_, timeline ? speech : samples, decode,
                                    [&](const whisper::DecodedSegment& s) {
                                        TranscriptSegment out;
                                        out.start = timeline ? timeline->original_time(s.start, false) : s.start;
                                        out.end = timeline ? timeline->original_time(s.end, true) : s.end;
                                        out.text = s.text;
                                        out.avg_logprob = s.avg_logprob;
                                        out.no_speech_prob = s.no_speech_prob;
                                        if (on_segment) on_segment(out);
                                    });
    }

private:
    std::shared_ptr<const whisper::WhisperModel> model_;
};

// Our own front end: converted Whisper model folders run on the CPU.
class BuiltInRecognizer final : public SpeechRecognizer {
public:
    bool available() const override { return true; }
    SpeechModelPtr load_model(const SpeechModelSource& source) const override {
        std::filesystem::path folder = source.model;
        if (!source.download_root.empty()) {
            // A catalogue name without a complete download: fetch it now.
            folder = hub_snapshot_download(subtitle_catalog_repo_id(source.model), source.download_root);
        }
        const auto compute =
            source.compute_type == "float32" ? whisper::ComputeType::Float32 : whisper::ComputeType::Int8;
        return std::make_shared<WhisperSpeechModel>(whisper::WhisperModel::load(folder, compute));
    }
};

std::mutex g_recognizer_mutex;
SpeechRecognizerPtr g_recognizer;

SpeechRecognizerPtr built_in() {
    static const SpeechRecognizerPtr instance = std::make_shared<BuiltInRecognizer>();
    return instance;
}

}  // namespace

SpeechRecognizerPtr speech_recognizer() {
    std::lock_guard lock(g_recognizer_mutex);
    return g_recognizer ? g_recognizer : built_in();
}

bool speech_recognizer_available() { return speech_recognizer()->available(); }

void set_speech_recognizer(SpeechRecognizerPtr recognizer) {
    std::lock_guard lock(g_recognizer_mutex);
    g_recognizer = std::move(recognizer);
}

}  // namespace corvanta
