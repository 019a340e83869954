#include "services/run_output.hpp"

#include "processors/image/background_removal.hpp"
#include "processors/video/speech_models.hpp"
#include "app_folders.hpp"
#include "number_text.hpp"
#include "output_names.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

std::string safe_folder_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == ' ') c = '_';
    }
    if (out == "." || out == "..") return "";
    return out;
}

namespace {
// A folder made new for this run: an entry that already stands under the
// timed name (a link another user planted included) is never reused, the
// name takes a number instead.
fs::path new_export_folder(const fs::path& base) {
    const fs::path parent = base.empty() ? fs::current_path() : base;
    fs::create_directories(parent);
    return make_fresh_folder(parent / ("corvanta_export_" + timestamp_string()));
}
}  // namespace

std::string resolve_output_dir_for_files(const std::vector<std::string>& files, const BatchSettings& settings,
                                         const std::string& preset_name, fs::path* created) {
    const fs::path base = files.empty() ? fs::current_path() : fs::path(files.front()).parent_path();
    // `folder` is the folder the user named (made with its parents); `inner`, a
    // preset's folder level, is made inside it and never reached through a
    // link planted under its name.
    fs::path folder;
    fs::path fresh;
    std::string inner;
    if (settings.output_mode == "custom" && !settings.output_path.empty()) {
        // "~" stands for the home folder here as in every other path field.
        folder = expand_user(settings.output_path);
    } else if (settings.output_mode == "preset_folder") {
        const std::string safe = safe_folder_name(trim(preset_name));
        folder = base;
        inner = safe.empty() ? std::string("preset_export") : safe;
    } else if (settings.output_mode == "new_folder") {
        fresh = new_export_folder(base);
        folder = fresh;
    } else {
        folder = base;
    }
    if (settings.create_preset_subfolder && settings.output_mode != "preset_folder" && !preset_name.empty()) {
        inner = safe_folder_name(preset_name);
    }
    // An empty base (a bare file name queued) means the current folder.
    if (folder.empty()) folder = fs::current_path();
    fs::path outermost_new = fresh;
    std::error_code ec;
    if (fresh.empty()) {
        for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
            const bool there = fs::exists(p, ec);
            if (there || ec) break;
            outermost_new = p;
            if (p == p.parent_path()) break;
        }
        fs::create_directories(folder);
    }
    if (!inner.empty()) {
        const bool inner_new = !fs::exists(fs::symlink_status(folder / inner, ec));
        make_folders_within(folder, inner);
        if (outermost_new.empty() && inner_new) outermost_new = folder / inner;
        folder /= inner;
    }
    if (created != nullptr) *created = outermost_new;
    return folder.string();
}

void remove_unused_output_dir(const fs::path& output_dir, const fs::path& created) {
    if (created.empty()) return;
    std::error_code ec;
    for (fs::path p = output_dir; !p.empty(); p = p.parent_path()) {
        // remove() refuses a folder that holds anything.
        if (!fs::remove(p, ec) || p == created || p == p.parent_path()) break;
    }
}

ModelSignature model_signature_of(const BatchSettings& s) {
    auto or_default = [](const std::string& value, const char* fallback) {
        return value.empty() ? std::string(fallback) : value;
    };
    ModelSignature sig;
    sig.background_source = or_default(s.background_removal_model_source, DEFAULT_MODEL_SOURCE);
    sig.background_model = or_default(s.background_removal_model, DEFAULT_BACKGROUND_MODEL);
    sig.background_path = s.background_removal_model_path;
    sig.speech_source = or_default(s.subtitle_model_source, DEFAULT_MODEL_SOURCE);
    sig.speech_model = sig.speech_source == "manual" ? s.subtitle_model_path
                                                     : or_default(s.subtitle_model, DEFAULT_SUBTITLE_MODEL);
    return sig;
}

bool ModelCacheCheck::refresh(const BatchSettings& settings) {
    ModelSignature sig = model_signature_of(settings);
    std::lock_guard lock(mutex_);
    if (last_ && *last_ == sig) return false;
    // Each drop takes the engine's own lock of its cache.
    reset_background_session();
    reset_whisper_model_cache();
    last_ = std::move(sig);
    return true;
}

}  // namespace corvanta
