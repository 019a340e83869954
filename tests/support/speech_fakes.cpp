#include "support/speech_fakes.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "processors/video/speech_models.hpp"

namespace corvanta::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

class FakeModel : public SpeechModel {
public:
    explicit FakeModel(const FakeRecognizer& owner) : owner_(owner) {}
    void transcribe(const std::filesystem::path& audio, const TranscribeOptions& options,
                    const SegmentSink& on_segment) const override {
        {
            std::lock_guard lock(owner_.mutex_);
            owner_.calls_.push_back({audio, std::filesystem::exists(audio), options});
        }
        for (const auto& segment : owner_.segments) on_segment(segment);
        if (owner_.fail_transcribe) throw std::runtime_error(*owner_.fail_transcribe);
    }

private:
    const FakeRecognizer& owner_;
};

SpeechModelPtr FakeRecognizer::load_model(const SpeechModelSource& source) const {
    if (load_delay.count() > 0) std::this_thread::sleep_for(load_delay);
    if (fail_load) throw std::runtime_error(*fail_load);
    std::lock_guard lock(mutex_);
    loads_.push_back(source);
    return std::make_shared<FakeModel>(*this);
}

std::vector<SpeechModelSource> FakeRecognizer::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

std::vector<FakeRecognizer::Call> FakeRecognizer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

ScopedFakeRecognizer::ScopedFakeRecognizer() : fake_(std::make_shared<FakeRecognizer>()) {
    reset_whisper_model_cache();
    set_speech_recognizer(fake_);
}

ScopedFakeRecognizer::~ScopedFakeRecognizer() {
    reset_whisper_model_cache();
    set_speech_recognizer(nullptr);
}

std::vector<FakeHubFile> whisper_repo_files(const std::string& tag) {
    return {
        {".gitattributes", "*.bin filter=lfs\n"},
        {"README.md", "# " + tag + "\n"},
        {"config.json", "{\"model\": \"" + tag + "\"}"},
        {"model.bin", std::string(200000, 'w') + tag},
        {"tokenizer.json", "{\"tokens\": []}"},
        {"vocabulary.txt", "a\nb\n"},
    };
}

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    for (const auto& item : list)
        if (item == value) return true;
    return false;
}

// Percent-encodes each path segment the way a client puts it in a URL.
std::string encode_path(const std::string& name) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0x0f];
        }
    }
    return out;
}

}  // namespace

std::string serve_fake_hub_repo(LocalHttpServer& server, const FakeHubRepo& repo) {
    nlohmann::json listing = {{"id", repo.repo_id}, {"sha", repo.sha}, {"siblings", nlohmann::json::array()}};
    int index = 0;
    for (const auto& file : repo.files) {
        const bool wrong = contains(repo.wrong_size_files, file.name);
        nlohmann::json entry = {{"rfilename", file.name},
                                {"size", static_cast<long long>(file.content.size()) + (wrong ? 7 : 0)}};
        char blob_id[41];
        std::snprintf(blob_id, sizeof blob_id, "%040x", ++index);
        entry["blobId"] = blob_id;
        listing["siblings"].push_back(entry);

        const std::string resolve = "/" + repo.repo_id + "/resolve/" + repo.sha + "/" + encode_path(file.name);
        const std::string cdn = "/cdn/" + repo.sha + "/" + encode_path(file.name);
        const int port = server.port();
        server.route(resolve, [cdn, port](HttpExchange& exchange) {
            exchange.send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port) + cdn +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        const bool failing = contains(repo.failing_files, file.name);
        const bool truncated = contains(repo.truncated_files, file.name);
        const std::string content = file.content;
        server.route(cdn, [content, failing, truncated](HttpExchange& exchange) {
            if (failing) {
                exchange.respond(500, "broken");
            } else if (truncated) {
                exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                              "\r\nConnection: close\r\n\r\n");
                exchange.send(std::string_view(content).substr(0, content.size() / 2));
            } else {
                exchange.respond(200, content);
            }
        });
    }
    const std::string path = "/api/models/" + repo.repo_id + "/revision/main?blobs=true";
    const std::string body = listing.dump();
    server.route(path, [body](HttpExchange& exchange) { exchange.respond(200, body); });
    return path;
}

ScopedFakeVadDownload::ScopedFakeVadDownload(LocalHttpServer& server, const std::string& content) {
    server.route("/vad/silero_vad.onnx", [content](HttpExchange& exchange) {
        if (content.empty())
            exchange.respond(500, "broken");
        else
            exchange.respond(200, content);
    });
    set_subtitle_vad_model_url("http://127.0.0.1:" + std::to_string(server.port()) + "/vad/silero_vad.onnx");
}

ScopedFakeVadDownload::~ScopedFakeVadDownload() { set_subtitle_vad_model_url(""); }

}  // namespace corvanta::testing
