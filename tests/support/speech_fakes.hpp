// Test doubles for speech work: an installable fake speech recognizer that
// records what it was asked, a fake model hub served from LocalHttpServer, and
// a scoped environment variable.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "processors/video/speech_recognizer.hpp"
#include "support/local_http_server.hpp"

namespace corvanta::testing {

// Sets (or, with nullopt, unsets) a variable; the old value comes back at the end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> saved_;
};

class FakeRecognizer : public SpeechRecognizer {
public:
    struct Call {
        std::filesystem::path audio;
        bool audio_existed = false;
        TranscribeOptions options;
    };

    bool available() const override { return true; }
    SpeechModelPtr load_model(const SpeechModelSource& source) const override;

    // What every loaded model yields; `fail_transcribe` makes transcription throw
    // after the segments.
    std::vector<TranscriptSegment> segments;
    std::optional<std::string> fail_transcribe;
    std::optional<std::string> fail_load;
    std::chrono::milliseconds load_delay{0};

    std::vector<SpeechModelSource> loads() const;
    std::vector<Call> calls() const;

private:
    friend class FakeModel;
    mutable std::mutex mutex_;
    mutable std::vector<SpeechModelSource> loads_;
    mutable std::vector<Call> calls_;
};

// Installs a fresh FakeRecognizer for the scope and empties the model cache at
// both ends.
class ScopedFakeRecognizer {
public:
    ScopedFakeRecognizer();
    ~ScopedFakeRecognizer();
    FakeRecognizer& operator*() { return *fake_; }
    FakeRecognizer* operator->() { return fake_.get(); }

private:
    std::shared_ptr<FakeRecognizer> fake_;
};

struct FakeHubFile {
    std::string name;
    std::string content;
};

struct FakeHubRepo {
    std::string repo_id;
    std::string sha;
    std::vector<FakeHubFile> files;
    // Files answered with a server error, cut short, or listed with a wrong size.
    std::vector<std::string> failing_files;
    std::vector<std::string> truncated_files;
    std::vector<std::string> wrong_size_files;
};

// The minimal file set of a speech model repository.
std::vector<FakeHubFile> whisper_repo_files(const std::string& tag);

// Serves the repository's listing (revision "main") and files; file requests are
// redirected once before the bytes come. Returns the listing path.
std::string serve_fake_hub_repo(LocalHttpServer& server, const FakeHubRepo& repo);

// Serves a voice-activity model file at /vad/silero_vad.onnx (a server error
// when `content` is empty) and points the download there for the scope.
class ScopedFakeVadDownload {
public:
    ScopedFakeVadDownload(LocalHttpServer& server, const std::string& content);
    ~ScopedFakeVadDownload();
};

}  // namespace corvanta::testing
