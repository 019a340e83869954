// The modal windows that download a missing model on a worker thread: one for a
// background-removal model (byte progress) and one for a speech model (a running
// bar only). The UI thread builds the window, polls the worker every 120 ms and
// closes the window once the worker is done; the worker only downloads, reads the
// cancel flag and publishes its outcome. The worker thread is detached: quitting
// the program does not wait for a download, and the worker touches nothing but
// the shared state below, which it co-owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "events.hpp"
#include "tk/scope.hpp"
#include "tk/timer.hpp"
#include "tk/widget.hpp"

namespace corvanta {

class CorvantaApp;

// What the worker and the window share. The worker writes its outcome first and
// sets `done` last; the UI thread reads the outcome only after it saw `done`.
struct ModelDownloadState {
    CancelEventPtr cancel = std::make_shared<CancelEvent>();
    std::atomic<bool> done{false};

    // Any thread.
    void report_progress(std::int64_t downloaded, std::int64_t total);
    void finish(bool success, bool cancelled, std::string error);

    struct Progress {
        std::int64_t downloaded = 0, total = 0;
        bool fresh = false;
    };
    // UI thread: the latest report, once (fresh is false when nothing new came).
    Progress take_progress();

    std::mutex mutex;
    bool success = false;
    bool cancelled = false;
    std::string error;

private:
    Progress progress_;
};

enum class ModelDownloadKind { background, speech };

// One download window from its call until it closes. UI thread only.
class ModelDownloadWindow {
public:
    static constexpr int POLL_MS = 120;
    static constexpr int ANIMATION_STEP_MS = 12;

    ModelDownloadWindow(CorvantaApp& app, ModelDownloadKind kind, std::string parent, std::string model_name);
    ~ModelDownloadWindow();
    ModelDownloadWindow(const ModelDownloadWindow&) = delete;
    ModelDownloadWindow& operator=(const ModelDownloadWindow&) = delete;

    // Builds the window, starts `work` (the download itself) on a detached
    // thread and handles events until the window has closed and the worker is
    // done. A background download that throws "Download cancelled" ends as
    // cancelled; a speech download ends as cancelled when the flag was set
    // before or during it; any other exception is the error. Returns the state
    // with the outcome.
    std::shared_ptr<ModelDownloadState> run(std::function<void(ModelDownloadState&)> work);

    // The Cancel button and the window's close button.
    void request_cancel();

    const tk::Widget& window() const { return window_; }

private:
    void build();
    void poll();
    void apply_progress(const ModelDownloadState::Progress& progress);
    void close_window();
    void set_detail(const std::string& text);

    CorvantaApp& app_;
    ModelDownloadKind kind_;
    std::string parent_;
    std::string model_name_;
    std::string download_dir_;
    std::string previous_grab_;
    std::shared_ptr<ModelDownloadState> state_ = std::make_shared<ModelDownloadState>();
    tk::Widget window_, detail_, bar_;
    bool animating_ = false;
    bool closed_ = false;
    bool finished_ = false;
    bool asking_ = false;
    tk::Scope scope_;
    tk::Timer poll_timer_;
};

}  // namespace corvanta
