// The model-download section of the controller: the two download windows with
// their outcome texts, and the check a manual batch runs before it starts.
#include <memory>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/state_variables.hpp"
#include "app/window/model_download.hpp"
#include "app/window/window_support.hpp"
#include "constants.hpp"
#include "models.hpp"
#include "processors/image/background_removal.hpp"
#include "processors/video/speech_models.hpp"
#include "tk/interp.hpp"
#include "platform/tls_trust.hpp"
#include "text.hpp"

namespace corvanta {

// Runs the download in a modal window and turns the worker's outcome into the status text and, on
// failure, an error dialog. It returns true only when the worker reported success. Cancellation is
// checked before failure, so a cancelled download never shows the error dialog. Only a successful
// download saves the UI state.
bool CorvantaApp::download_bg_model_with_progress(const std::string& parent, const std::string& model_name,
                                                  tk::TextVar& status) {
    // Certificate settings go into the environment here, on the UI thread, never on the worker.
    configure_ssl_cert_env();
    ModelDownloadWindow window(*this, ModelDownloadKind::background, parent, model_name);
    // The worker gets its own copy of the name. Its progress callback forwards each byte report
    // into the shared state, where the window's poll picks up the latest one.
    const std::string name = model_name;
    const auto state = window.run([name](ModelDownloadState& shared) {
        download_background_model(
            name, [&shared](std::int64_t done, std::int64_t total) { shared.report_progress(done, total); },
            shared.cancel);
    });
    // These fields are read only after run has returned, which happens once the worker has set
    // done, so they hold the worker's final outcome.
    if (state->cancelled) {
        status.set(t("Download cancelled."));
        return false;
    }
    if (!state->success) {
        // The status shows the error with a prefix, and the dialog repeats it under the model
        // name, parented to the caller's window.
        status.set(fill_fields(t("Download failed: {error}"), {{"error", state->error}}));
        show_alert_dialog("error", std::string(APP_NAME),
                          fill_fields(t("Failed to download model '{model_name}'.\n\n{error}"),
                                      {{"model_name", model_name}, {"error", state->error}}),
                          parent);
        return false;
    }
    status.set(fill_fields(t("Downloaded {model_name} to bg_remover/."), {{"model_name", model_name}}));
    save_ui_state();
    return true;
}

// Same flow as the background download, but the speech window shows no byte progress. A failed
// catalogue download is also cleaned up before the outcome is reported.
bool CorvantaApp::download_subtitle_model_with_progress(const std::string& parent, const std::string& model_name,
                                                        tk::TextVar& status) {
    configure_ssl_cert_env();
    // The voice-activity model alone, when only it is missing; a catalogue
    // model's download brings it along.
    const bool vad_only = model_name == SUBTITLE_VAD_MODEL_FILE;
    ModelDownloadWindow window(*this, ModelDownloadKind::speech, parent, model_name);
    const std::string name = model_name;
    const auto state = window.run([name, vad_only](ModelDownloadState& shared) {
        if (vad_only) {
            download_subtitle_vad_model(shared.cancel);
        } else {
            download_subtitle_model(name, shared.cancel);
        }
    });
    // A failed or cancelled catalogue download has its leftovers cleaned up and the whisper model
    // cache reset before anything else. The voice-activity file alone gets neither step.
    if (!vad_only && (state->cancelled || !state->success)) {
        cleanup_subtitle_model_download(model_name);
        reset_whisper_model_cache();
    }
    if (state->cancelled) {
        status.set(t("Download cancelled."));
        return false;
    }
    if (!state->success) {
        // Unlike the background path, the status shows the worker's error text as it came, without
        // a prefix.
        status.set(state->error);
        show_alert_dialog("error", std::string(APP_NAME),
                          fill_fields(t("Failed to download model '{model_name}'.\n\n{error}"),
                                      {{"model_name", model_name}, {"error", state->error}}),
                          parent);
        return false;
    }
    // The model description is refreshed only after a successful download, so it can reflect the
    // new model.
    update_subtitle_model_description();
    status.set(fill_fields(t("Downloaded subtitle model {model_name}."), {{"model_name", model_name}}));
    save_ui_state();
    return true;
}

// Checks each model the batch will need, in this order: background model, subtitle model,
// voice-activity model. It asks before each download and returns false at the first refusal or
// failed download. True means every required model was already present or has just been
// downloaded.
bool CorvantaApp::ensure_required_models_for_batch(const BatchSettings& settings) {
    tk::TextVar& status = vars->status_var;
    if (settings.remove_background || settings.ai_background_remove) {
        const std::string model = trim(settings.background_removal_model);
        // A custom background model is never downloaded; only its local file path is checked, and
        // a missing file stops the batch.
        if (model == CUSTOM_BACKGROUND_MODEL) {
            if (!background_model_exists(model, trim(settings.background_removal_model_path))) {
                show_alert_dialog("error", std::string(APP_NAME),
                                  t("Select a valid local ONNX model file before starting a batch."));
                return false;
            }
        } else if (!background_model_exists(model)) {
            // What the run will use: a name outside the catalogue runs as the default model.
            const std::string name(get_background_model_meta(model).name);
            if (!ask_yes_no_dialog(
                    std::string(APP_NAME),
                    fill_fields(t("The selected background model '{model_name}' is not downloaded "
                                  "yet.\n\nDownload it now?"),
                                {{"model_name", name}}),
                    root)) {
                status.set(t("Background model download cancelled."));
                return false;
            }
            status.set(fill_fields(t("Downloading background model {model_name}..."), {{"model_name", name}}));
            // The download uses the catalogue name shown in the prompt, not the raw setting, so
            // both name the model the run will load.
            if (!download_bg_model_with_progress(root, name, status)) return false;
        }
    }
    if (settings.subtitle_enabled && settings.subtitle_model_source != "manual") {
        // The model the run will load: unknown names run as the default; the
        // manual entry has nothing to download and is left to the validation.
        std::string name = normalize_subtitle_model_name(settings.subtitle_model);
        // A name outside the catalogue is replaced by DEFAULT_SUBTITLE_MODEL before the existence
        // check. The prompt and the download then concern the model that will actually load.
        if (!is_subtitle_catalog_model(name)) name = std::string(DEFAULT_SUBTITLE_MODEL);
        if (name != CUSTOM_SUBTITLE_MODEL && !subtitle_catalog_model_exists(name)) {
            const std::string folder = subtitle_model_download_root().string();
            if (!ask_yes_no_dialog(
                    std::string(APP_NAME),
                    fill_fields(t("The selected model '{model_name}' is not downloaded yet.\n\nDownload it "
                                  "now into:\n{download_dir}"),
                                {{"model_name", name}, {"download_dir", folder}}),
                    root)) {
                status.set(t("Subtitle model download cancelled."));
                return false;
            }
            status.set(fill_fields(t("Downloading subtitle model {model_name}..."), {{"model_name", name}}));
            if (!download_subtitle_model_with_progress(root, name, status)) return false;
        }
    }
    // Checked after the subtitle model because a catalogue download brings the voice-activity
    // model along. By this point it may already exist, and then no second prompt appears.
    if (subtitle_vad_required(settings) && !subtitle_vad_model_exists()) {
        const std::string name(SUBTITLE_VAD_MODEL_FILE);
        if (!ask_yes_no_dialog(std::string(APP_NAME),
                               fill_fields(t("The selected model '{model_name}' is not downloaded yet.\n\nDownload it "
                                             "now into:\n{download_dir}"),
                                           {{"model_name", name},
                                            {"download_dir", subtitle_model_download_root().string()}}),
                               root)) {
            status.set(t("Subtitle model download cancelled."));
            return false;
        }
        status.set(fill_fields(t("Downloading subtitle model {model_name}..."), {{"model_name", name}}));
        if (!download_subtitle_model_with_progress(root, name, status)) return false;
    }
    return true;
}

}  // namespace corvanta
