// The model download windows against local servers, and the batch's model check.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/corvanta_app.hpp"
#include "app/dialog_record.hpp"
#include "app/state_variables.hpp"
#include "app/window/model_download.hpp"
#include "models.hpp"
#include "processors/image/background_removal.hpp"
#include "processors/video/speech_models.hpp"
#include "support/local_http_server.hpp"
#include "app/window/desktop_hooks.hpp"
#include "support/speech_fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"
#include "number_text.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace corvanta {
namespace {

using testing::DialogRecord;
using testing::HttpExchange;
using testing::LocalHttpServer;
using testing::pump_until;
using testing::record_dialogs;
using testing::shared_tk;

// Steps run from the event loop while a download call waits in its own loop:
// each step's action runs once its condition holds, in order.
class Driver {
public:
    using Step = std::pair<std::function<bool()>, std::function<void()>>;
    // The constructor ticks at once, so steps whose conditions already hold run before the
    // download call starts. The others wait for the 10 ms timer, which fires only while some loop,
    // such as the download's own, processes Tk events.
    Driver(tk::Interp& interp, std::vector<Step> steps) : interp_(interp), steps_(std::move(steps)) { tick(); }
    // True once every step's action has run; tests check it after the call returns to prove no
    // step was left waiting.
    bool finished() const { return at_ == steps_.size(); }

private:
    // Runs as many consecutive ready steps as it can in one pass, so a step whose condition is
    // always true runs in the same tick as the step before it. While steps remain it schedules
    // itself again and keeps that timer in timer_.
    void tick() {
        while (at_ < steps_.size() && steps_[at_].first()) steps_[at_++].second();
        if (at_ < steps_.size()) timer_ = tk::after(interp_, 10, [this] { tick(); });
    }
    tk::Interp& interp_;
    std::vector<Step> steps_;
    // Index of the next step to run; every step before it has already run, in order.
    std::size_t at_ = 0;
    tk::Timer timer_;
};

// A response body held back until released: headers and the first part go
// out at once, the rest (sent in small pieces) only after release(). Copies
// share one state, so the server's copy outlives a test's own: the server
// thread may still hold the connection when the test body has returned.
class Gate {
public:
    // Sets the flag shared by every copy, so the copy held in a server route sees it on its next
    // poll.
    void release() { *open_ = true; }
    // Polls the shared flag every 5 ms and returns true once it is released. It returns false as
    // soon as a pause on the exchange fails, so the handler stops without sending the rest.
    bool wait(HttpExchange& x) const {
        while (!*open_) {
            if (!x.pause(5ms)) return false;
        }
        return true;
    }

private:
    // Atomic because release() runs on the test thread while wait() polls on the server thread.
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
};

// Serves path with a hand-built 200 response. With length true it sends a Content-Length header;
// otherwise it sends Connection: close, so the closed connection marks the end of the body. The
// headers and the first half go out at once, and the rest only after the gate opens, in 4096-byte
// pieces 1 ms apart. Any failed send or pause ends the handler early.
void serve_gated(LocalHttpServer& server, const std::string& path, const Gate& gate, std::string body,
                 bool length) {
    // gate and body are captured by value; the copied gate still shares its flag with the test's
    // own.
    server.route(path, [gate, body, length](HttpExchange& x) {
        std::string head = "HTTP/1.1 200 OK\r\n";
        if (length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head += length ? "\r\n" : "Connection: close\r\n\r\n";
        // Half, rounded down. A 200000-byte body stops at 100000 bytes, the count the progress
        // tests wait to see, and a 30000-byte body stops at 15000.
        const std::size_t first = body.size() / 2;
        if (!x.send(head + body.substr(0, first)) || !gate.wait(x)) return;
        // For 200000 bytes the remaining 100000 go out as 24 pieces of 4096 bytes and a last one
        // of 1696, since substr stops at the end of the body.
        for (std::size_t at = first; at < body.size(); at += 4096) {
            if (!x.send(body.substr(at, 4096)) || !x.pause(1ms)) return;
        }
    });
}

void put_file(const fs::path& path, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line uses it.
    std::ofstream(path, std::ios::binary) << content;
}

// The open download window (a toplevel holding content.detail), or "".
std::string download_window(tk::Interp& interp) {
    // Returns the first child of the root window that holds a content.detail widget; that widget
    // is how the download window is told apart from other toplevels.
    for (const std::string& child : interp.call_list({"winfo", "children", "."})) {
        if (interp.call({"winfo", "exists", child + ".content.detail"}) == "1") return child;
    }
    return "";
}

std::string detail_text(tk::Interp& interp) {
    const std::string window = download_window(interp);
    // Empty while no download window is open, so conditions that compare it with an expected text
    // stay false until the window appears.
    return window.empty() ? "" : interp.call({window + ".content.detail", "cget", "-text"});
}

// Both texts are compared exactly: the first with the recorded question, the second with the
// detail label after a confirmed cancel.
const std::string CANCEL_QUESTION =
    "Are you sure you want to cancel this download? The files downloaded so far will be deleted.";
const std::string CANCEL_REQUESTED = "Cancelling the download. The downloaded files will be deleted.";

class ModelWindows : public ::testing::Test {
protected:
    // Dialogs are recorded into seen with no answers given, which declines every question. Tests
    // that need a yes record again with {true}.
    ModelWindows() : interp(shared_tk()), app(interp) {
        // Background model files are fetched from this test's server, so a path such as
        // /u2net.onnx is served by a route set on it.
        set_background_model_download_base(server.url(""));
        record_dialogs(app, seen);
        // Start-up saves the UI state once; the tests look for the downloads' own writes.
        fs::remove(app.ui_state_path());
    }
    // Clears the download base so later tests do not reach this fixture's server once it is gone.
    ~ModelWindows() override { set_background_model_download_base(""); }

    // The background model folder inside the test's application folder, where downloads write.
    fs::path store() const { return app_dir.path() / "bg_remover"; }
    // Presses the open download window's cancel button, which asks CANCEL_QUESTION through the
    // recorded dialogs.
    void invoke_cancel() { interp.call({download_window(interp) + ".content.cancel", "invoke"}); }

    // The interpreter first: making it points the application folder elsewhere.
    tk::Interp& interp;
    // These members are built in declaration order, so the application is made inside the scoped
    // test folder. The server also exists before the constructor body reads its URL. They are
    // destroyed in reverse order, app before server.
    testing::ScopedTestAppFolder app_dir;
    LocalHttpServer server;
    CorvantaApp app;
    DialogRecord seen;
    // The status variable handed to each download; its final text is what the tests compare.
    tk::TextVar status{interp, "::model_test_status"};
};

TEST_F(ModelWindows, BackgroundDownloadShowsByteProgressAndGoesOnWhenCancelIsDeclined) {
    Gate gate;
    const std::string body(200000, 'm');
    serve_gated(server, "/u2net.onnx", gate, body, true);
    const std::string expected_detail = "Downloading to " + store().string() + " (" + format_bytes(100000) + " / " +
                                        format_bytes(200000) + ")";
    std::string title, bar_value;
    // The first step waits until half the body has arrived and the detail shows 100000 of 200000
    // bytes. It then reads the window's title and bar and presses cancel. The question is
    // declined, so the always-true second step releases the gate in the same tick and the download
    // runs to its end.
    Driver driver(interp, {
        {[&] { return detail_text(interp) == expected_detail; },
         [&] {
             const std::string window = download_window(interp);
             title = interp.call({"wm", "title", window});
             bar_value = interp.call({window + ".content.bar", "cget", "-value"});
             invoke_cancel();  // answered no
         }},
        {[] { return true; }, [&] { gate.release(); }},
    });
    // The constructor removed the state file, so finding it after the call shows that the
    // successful download saved the UI state.
    ASSERT_FALSE(fs::exists(app.ui_state_path()));
    // The call returns only when the download ends, and its own event loop is what lets the
    // driver's steps run in the meantime.
    EXPECT_TRUE(app.download_bg_model_with_progress(".", "u2net", status));
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(fs::exists(app.ui_state_path()));
    EXPECT_EQ(title, "Download u2net");
    // 100000 of 200000 bytes puts the bar at 50 percent.
    EXPECT_DOUBLE_EQ(std::stod(bar_value), 50.0);
    EXPECT_EQ(seen.questions, std::vector<std::string>{CANCEL_QUESTION});
    EXPECT_EQ(status.get(), "Downloaded u2net to bg_remover/.");
    EXPECT_EQ(fs::file_size(store() / "u2net.onnx"), body.size());
    // The .part file that exists during a download is gone once the download finishes.
    EXPECT_FALSE(fs::exists(store() / "u2net.onnx.part"));
    EXPECT_TRUE(seen.alerts.empty());
    // The window is closed by the time the call returns.
    EXPECT_EQ(download_window(interp), "");
}

TEST_F(ModelWindows, BackgroundDownloadWithoutLengthRunsTheBarAndShowsOnlyTheSize) {
    Gate gate;
    // Without Content-Length no total is known, so the detail shows only the 15000 bytes received
    // so far and the bar runs in indeterminate mode.
    serve_gated(server, "/u2net_human_seg.onnx", gate, std::string(30000, 'h'), false);
    const std::string expected_detail = "Downloading to " + store().string() + " (" + format_bytes(15000) + ")";
    std::string mode;
    Driver driver(interp, {{[&] { return detail_text(interp) == expected_detail; },
                            [&] {
                                mode = interp.call({download_window(interp) + ".content.bar", "cget", "-mode"});
                                gate.release();
                            }}});
    EXPECT_TRUE(app.download_bg_model_with_progress(".", "u2net_human_seg", status));
    EXPECT_EQ(mode, "indeterminate");
    EXPECT_EQ(fs::file_size(store() / "u2net_human_seg.onnx"), 30000u);
}

// The server stalls half-way and sends nothing more: the confirmed cancel
// alone ends the download, as the window's texts say.
TEST_F(ModelWindows, AConfirmedCancelEndsAStalledDownloadKeepsTheOlderModelAndLeavesNoPartialFile) {
    Gate gate;
    serve_gated(server, "/u2net.onnx", gate, std::string(200000, 'n'), true);
    fs::create_directories(store());
    put_file(store() / "u2net.onnx", "older model");
    // This time the cancel question is answered yes.
    record_dialogs(app, seen, {true});
    bool still_open = false;
    // The second step runs while the detail shows CANCEL_REQUESTED. It checks that the window and
    // the .part file both still exist, so both stay until the download has ended.
    Driver driver(interp, {
        {[&] { return detail_text(interp).find(format_bytes(100000) + " / ") != std::string::npos; },
         [&] { invoke_cancel(); }},
        {[&] { return detail_text(interp) == CANCEL_REQUESTED; },
         [&] { still_open = !download_window(interp).empty() && fs::exists(store() / "u2net.onnx.part"); }},
    });
    EXPECT_FALSE(app.download_bg_model_with_progress(".", "u2net", status));
    // The gate is released only after the call has returned, which shows that the cancel alone
    // ended the download. The release then lets the server's handler finish.
    gate.release();
    EXPECT_TRUE(still_open);
    EXPECT_EQ(status.get(), "Download cancelled.");
    EXPECT_TRUE(seen.alerts.empty());
    // The cancelled download leaves the existing model file untouched.
    EXPECT_EQ(testing::read_file(store() / "u2net.onnx"), "older model");
    EXPECT_FALSE(fs::exists(store() / "u2net.onnx.part"));
}

TEST_F(ModelWindows, FailingServerGivesItsErrorInTheStatusAndAnAlert) {
    // Every request for this file is answered with 500.
    server.route("/isnet-general-use.onnx", [](HttpExchange& x) { x.respond(500, "broken"); });
    EXPECT_FALSE(app.download_bg_model_with_progress(".", "isnet-general-use", status));
    EXPECT_EQ(status.get().rfind("Download failed: ", 0), 0u) << status.get();
    EXPECT_NE(status.get().find("500"), std::string::npos) << status.get();
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0].kind, "error");
    // The alert repeats the status's error text after its prefix, under a fixed first line that
    // names the model.
    EXPECT_EQ(seen.alerts[0].message, "Failed to download model 'isnet-general-use'.\n\n" +
                                         status.get().substr(std::string("Download failed: ").size()));
    // The failure leaves neither a partial nor a final file behind.
    EXPECT_FALSE(fs::exists(store() / "isnet-general-use.onnx.part"));
    EXPECT_FALSE(fs::exists(store() / "isnet-general-use.onnx"));
}

// --- speech models ------------------------------------------------------------------------

class SpeechModelWindows : public ModelWindows {
protected:
    // HF_ENDPOINT points at the local server for the fixture's lifetime, and serve_repo answers
    // the speech model requests there.
    SpeechModelWindows() : endpoint("HF_ENDPOINT", "http://127.0.0.1:" + std::to_string(server.port())) {}
    // Serves a fake hub repository named after the model. Files listed in failing answer with an
    // error; the failed-download test shows model.bin giving 500.
    void serve_repo(const std::string& name, std::vector<std::string> failing = {}) {
        testing::serve_fake_hub_repo(server, {"Systran/faster-whisper-" + name, std::string(40, '3'),
                                              testing::whisper_repo_files(name), std::move(failing), {}, {}});
    }
    testing::ScopedEnv endpoint;
};

TEST_F(SpeechModelWindows, DownloadSucceedsWithTheRunningBar) {
    serve_repo("tiny");
    testing::ScopedFakeVadDownload vad(server, "vad");
    std::string mode;
    // The bar is read as soon as the speech download window appears, and it must be in
    // indeterminate mode.
    Driver driver(interp, {{[&] { return !download_window(interp).empty(); },
                            [&] { mode = interp.call({download_window(interp) + ".content.bar", "cget", "-mode"}); }}});
    // Selecting tiny and blanking its status first lets the later check show that the download
    // itself refreshed the model status.
    app.vars->subtitle_model_var.set("tiny");
    app.vars->subtitle_model_status_var.set("");
    EXPECT_TRUE(app.download_subtitle_model_with_progress(".", "tiny", status));
    EXPECT_EQ(mode, "indeterminate");
    EXPECT_EQ(status.get(), "Downloaded subtitle model tiny.");
    EXPECT_EQ(app.vars->subtitle_model_status_var.get(), "Catalog model: tiny");
    EXPECT_TRUE(fs::exists(app.ui_state_path()));
    EXPECT_TRUE(subtitle_catalog_model_exists("tiny"));
}

TEST_F(SpeechModelWindows, AConfirmedCancelEndsAStalledDownloadAndDeletesIt) {
    serve_repo("base");
    Gate gate;  // opened only once the download has ended
    // The voice-activity file is held back, so the download is still running when the window opens
    // and cancel is pressed.
    serve_gated(server, "/slow-vad/silero_vad.onnx", gate, "voice activity model", true);
    set_subtitle_vad_model_url(server.url("/slow-vad/silero_vad.onnx"));
    record_dialogs(app, seen, {true});
    Driver driver(interp, {
        {[&] { return !download_window(interp).empty(); }, [&] { invoke_cancel(); }},
    });
    EXPECT_FALSE(app.download_subtitle_model_with_progress(".", "base", status));
    gate.release();
    // Reset after the call so later tests fetch the voice-activity file from their own routes.
    set_subtitle_vad_model_url("");
    EXPECT_EQ(seen.questions, std::vector<std::string>{CANCEL_QUESTION});
    EXPECT_EQ(status.get(), "Download cancelled.");
    EXPECT_TRUE(seen.alerts.empty());
    // The confirmed cancel removes the repository folder fetched so far.
    EXPECT_FALSE(fs::exists(subtitle_catalog_repo_dir("base")));
}

TEST_F(SpeechModelWindows, AQuitEndsADownloadThatStalls) {
    serve_repo("base");
    // Its handler stays in wait until a pause on the exchange fails.
    Gate never;  // the voice-activity file stops halfway and never goes on
    serve_gated(server, "/stalled-vad/silero_vad.onnx", never, std::string(200000, 'v'), true);
    set_subtitle_vad_model_url(server.url("/stalled-vad/silero_vad.onnx"));
    // The root-destroy hook is replaced so that quitting leaves the shared Tk root in place for
    // the tests that follow.
    app.desktop_hooks().destroy_root = [] {};
    // Quitting as soon as the window opens must end a download that would otherwise wait forever.
    Driver driver(interp, {{[&] { return !download_window(interp).empty(); }, [&] { app.quit_app(); }}});
    EXPECT_FALSE(app.download_subtitle_model_with_progress(".", "base", status));
    set_subtitle_vad_model_url("");
    EXPECT_EQ(status.get(), "Download cancelled.");
    EXPECT_FALSE(fs::exists(subtitle_catalog_repo_dir("base")));
    // Neither the model's folder nor the voice-activity file stays behind.
    EXPECT_FALSE(fs::exists(subtitle_vad_model_path()));
}

TEST_F(SpeechModelWindows, FailedDownloadShowsTheBareErrorAndRemovesTheFolder) {
    // model.bin fails with 500. Unlike in the background download, the status carries the error
    // text with no prefix.
    serve_repo("small", {"model.bin"});
    testing::ScopedFakeVadDownload vad(server, "vad");
    EXPECT_FALSE(app.download_subtitle_model_with_progress(".", "small", status));
    EXPECT_EQ(status.get(), "The requested URL returned error: 500");
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0].message, "Failed to download model 'small'.\n\nThe requested URL returned error: 500");
    EXPECT_FALSE(fs::exists(subtitle_catalog_repo_dir("small")));
}

TEST_F(SpeechModelWindows, AFailedVoiceActivityFileIsNamedInTheMessage) {
    serve_repo("small", {});
    server.route("/broken-vad/silero_vad.onnx", [](HttpExchange& x) { x.respond(500, "broken"); });
    set_subtitle_vad_model_url(server.url("/broken-vad/silero_vad.onnx"));
    // A voice-activity failure puts the file name before the error text.
    EXPECT_FALSE(app.download_subtitle_model_with_progress(".", "small", status));
    set_subtitle_vad_model_url("");
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0].message,
              "Failed to download model 'small'.\n\nsilero_vad.onnx: The requested URL returned error: 500");
}

// The open alert dialog, a child of owner or of the main window, or "".
std::string open_alert(tk::Interp& interp, const std::string& owner) {
    // The owner's children are searched first, then the root's; an alert is recognised by its
    // content.body.text widget.
    for (const std::string& parent : {owner, std::string(".")}) {
        for (const std::string& child : interp.call_list({"winfo", "children", parent})) {
            if (interp.call({"winfo", "exists", child + ".content.body.text"}) == "1") return child;
        }
    }
    return "";
}

TEST_F(SpeechModelWindows, FailureAlertsStandOverTheWindowThatAsked) {
    server.route("/u2net.onnx", [](HttpExchange& x) { x.respond(500, "broken"); });
    serve_repo("small", {"model.bin"});
    testing::ScopedFakeVadDownload vad(server, "vad");
    const tk::Widget owner = tk::toplevel(tk::root_widget(interp), "model_test_owner", {});
    // With the alert hook cleared, the real alert dialog opens. The driver finds it, reads it and
    // destroys it so the download call can return.
    app.dialog_hooks.alert = nullptr;
    // Background first, then speech, each failing with 500 under the same owner window.
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "background" : "speech");
        std::string alert, message;
        Driver driver(interp, {{[&] { return !open_alert(interp, owner.path()).empty(); },
                                [&] {
                                    alert = open_alert(interp, owner.path());
                                    message = interp.call({alert + ".content.body.text", "get", "1.0", "end-1c"});
                                    interp.call({"destroy", alert});
                                }}});
        EXPECT_FALSE(background ? app.download_bg_model_with_progress(owner.path(), "u2net", status)
                                : app.download_subtitle_model_with_progress(owner.path(), "small", status));
        EXPECT_TRUE(driver.finished());
        // A path that starts with the owner's path and a dot means the alert was made a child of
        // the owner.
        EXPECT_EQ(alert.rfind(owner.path() + ".", 0), 0u) << alert;
        EXPECT_EQ(message.rfind(background ? "Failed to download model 'u2net'." : "Failed to download model 'small'.", 0),
                  0u)
            << message;
    }
    // Neither failed download writes the UI state.
    EXPECT_FALSE(fs::exists(app.ui_state_path()));
    owner.destroy();
}

// --- the batch's model check --------------------------------------------------------------

TEST_F(SpeechModelWindows, BatchCheckAsksOnlyWhatCanBeDownloaded) {
    struct Case {
        std::string name;
        std::function<void(BatchSettings&)> set;
        bool allowed;
        std::vector<std::string> questions;
        std::vector<std::string> alerts;
        std::string status;
    };
    // Appended to every speech model question, naming the folder the model would be stored in.
    const std::string store_note = "\n\nDownload it now into:\n" + subtitle_model_download_root().string();
    // Each case starts from default BatchSettings. In "both missing" the first refusal stops the
    // check before any speech question, and "huge" is checked as small. The padded " Custom " and
    // " VAD_only " are still understood, and a deleted manual ONNX file gives an alert with no
    // question.
    const std::vector<Case> cases = {
        {"nothing needed", [](BatchSettings&) {}, true, {}, {}, "Ready"},
        {"deleted manual ONNX file",
         [&](BatchSettings& s) {
             s.remove_background = true;
             s.background_removal_model = "u2net_custom";
             s.background_removal_model_path = (app_dir.path() / "gone.onnx").string();
         },
         false, {}, {"Select a valid local ONNX model file before starting a batch."}, "Ready"},
        {"both missing, first refused",
         [](BatchSettings& s) {
             s.ai_background_remove = true;
             s.background_removal_model = "isnet-general-use";
             s.subtitle_enabled = true;
         },
         false, {"The selected background model 'isnet-general-use' is not downloaded yet.\n\nDownload it now?"},
         {}, "Background model download cancelled."},
        {"manual speech folder",
         [](BatchSettings& s) {
             s.subtitle_enabled = true;
             s.subtitle_model_source = "manual";
         },
         true, {}, {}, "Ready"},
        {"manual entry chosen from the catalogue",
         [](BatchSettings& s) {
             s.subtitle_enabled = true;
             s.subtitle_model = " Custom ";
         },
         true, {}, {}, "Ready"},
        {"voice-activity model for a manual folder",
         [](BatchSettings& s) {
             s.subtitle_enabled = true;
             s.subtitle_model_source = "manual";
             s.subtitle_audio_filter = " VAD_only ";
         },
         false, {"The selected model 'silero_vad.onnx' is not downloaded yet." + store_note}, {},
         "Subtitle model download cancelled."},
        {"unknown name runs as small",
         [](BatchSettings& s) {
             s.subtitle_enabled = true;
             s.subtitle_model = "huge";
         },
         false, {"The selected model 'small' is not downloaded yet." + store_note}, {},
         "Subtitle model download cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRecord calls;
        // A fresh record per case, declining every question, so questions and alerts do not carry
        // over from one case to the next.
        record_dialogs(app, calls);
        // Reset so that each case's expected status is compared from the same starting text.
        app.vars->status_var.set("Ready");
        BatchSettings settings;
        c.set(settings);
        EXPECT_EQ(app.ensure_required_models_for_batch(settings), c.allowed);
        EXPECT_EQ(calls.questions, c.questions);
        std::vector<std::string> alerts;
        // Only the alert messages are compared; their kinds are ignored.
        for (const auto& [kind, message] : calls.alerts) alerts.push_back(message);
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_EQ(app.vars->status_var.get(), c.status);
    }
}

TEST_F(SpeechModelWindows, BatchCheckDownloadsTheMissingModelWhenAccepted) {
    serve_repo("medium");
    testing::ScopedFakeVadDownload vad(server, "vad");
    fs::create_directories(store());
    // The background model is already present, so only the speech model is asked for.
    put_file(store() / "u2net.onnx", "model");
    record_dialogs(app, seen, {true});
    BatchSettings settings;
    settings.remove_background = true;
    settings.subtitle_enabled = true;
    settings.subtitle_model = "Medium";
    EXPECT_TRUE(app.ensure_required_models_for_batch(settings));
    ASSERT_EQ(seen.questions.size(), 1u);
    // The name given as Medium appears lowercased in the question.
    EXPECT_EQ(seen.questions[0].rfind("The selected model 'medium' is not downloaded yet.", 0), 0u);
    EXPECT_EQ(app.vars->status_var.get(), "Downloaded subtitle model medium.");
    EXPECT_TRUE(subtitle_catalog_model_exists("medium"));
}

TEST_F(SpeechModelWindows, BatchCheckFetchesAMissingVoiceActivityModelAlone) {
    testing::ScopedFakeVadDownload vad(server, "voice activity model");
    record_dialogs(app, seen, {true});
    BatchSettings settings;
    settings.subtitle_enabled = true;
    settings.subtitle_model_source = "manual";
    // With a manual speech folder only the voice-activity model is missing, so it is the single
    // question and the single download.
    settings.subtitle_audio_filter = "speech_focus";
    EXPECT_TRUE(app.ensure_required_models_for_batch(settings));
    ASSERT_EQ(seen.questions.size(), 1u);
    EXPECT_EQ(app.vars->status_var.get(), "Downloaded subtitle model silero_vad.onnx.");
    EXPECT_EQ(testing::read_file(subtitle_vad_model_path()), "voice activity model");
}

TEST_F(ModelWindows, BatchStartOffersTheMissingModelAndDecliningStartsNothing) {
    const fs::path photo = app_dir.path() / "in" / "a.png";
    fs::create_directories(photo.parent_path());
    // The photo's content is never read, because the batch stops before any processing.
    put_file(photo, "not read");
    app.files = {photo};
    app.vars->ai_bg_remove_var.set(true);
    app.vars->bg_model_var.set("u2net");
    std::string logged;
    // Collects each logged event as a line, so the one written by the refused start can be
    // compared.
    app.batch_hooks.log_event = [&](std::string_view scope, const std::string& message) {
        logged += std::string(scope) + " " + message + "\n";
    };
    app.start_batch();
    EXPECT_FALSE(app.is_batch_running());
    EXPECT_EQ(seen.questions,
              std::vector<std::string>{
                  "The selected background model 'u2net' is not downloaded yet.\n\nDownload it now?"});
    EXPECT_EQ(app.vars->status_var.get(), "Background model download cancelled.");
    EXPECT_EQ(logged, "manual_error state=prerequisite_error detail=required models not ready\n");
    // No request reached the server, so declining the question downloads nothing.
    EXPECT_EQ(server.requests("/u2net.onnx"), 0);
}

}  // namespace
}  // namespace corvanta
