#include "processors/video/speech_recognizer.hpp"

#include <mutex>
#include <stdexcept>

namespace corvanta {

namespace {

// The CTranslate2 front end is not part of this build, so it is never available
// and refuses every load with the message the store shows for that case.
class BuiltInRecognizer final : public SpeechRecognizer {
public:
    bool available() const override { return false; }
    SpeechModelPtr load_model(const SpeechModelSource&) const override {
        throw std::runtime_error("Subtitle generation requires " + std::string(SPEECH_RECOGNIZER_NAME) +
                                 " to be installed.");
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
