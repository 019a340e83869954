#include "services/run_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
constexpr std::string_view EXPORT_FOLDER_PREFIX = "corvanta_export_";

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

bool is_export_folder_name(std::string_view name) {
    if (!name.starts_with(EXPORT_FOLDER_PREFIX)) return false;
    const std::string_view stamp = name.substr(EXPORT_FOLDER_PREFIX.size());
    if (stamp.size() < 15 || stamp[8] != '_' || !all_digits(stamp.substr(0, 8)) || !all_digits(stamp.substr(9, 6)))
        return false;
    const std::string_view rest = stamp.substr(15);
    return rest.empty() || (rest[0] == '_' && all_digits(rest.substr(1)));
}

namespace {
// A folder made new for this run: an entry that already stands under the
// timed name (a link another user planted included) is never reused, the
// name takes a number instead.
fs::path new_export_folder(const fs::path& base) {
    const fs::path parent = base.empty() ? fs::current_path() : base;
    fs::create_directories(parent);
    return make_fresh_folder(parent / (std::string(EXPORT_FOLDER_PREFIX) + timestamp_string()));
}
}  // namespace

OutputFolderProblem probe_output_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path existing = folder.empty() ? fs::current_path(ec) : folder;
    while (!existing.empty() && !fs::exists(existing, ec)) {
        if (existing == existing.parent_path()) break;
        existing = existing.parent_path();
    }
    if (existing.empty() || !fs::is_directory(existing, ec)) return OutputFolderProblem::missing;
    const auto problem_of = [](int error) {
        switch (error) {
            case EROFS:
                return OutputFolderProblem::read_only;
            case EACCES:
            case EPERM:
                return OutputFolderProblem::no_permission;
            case ENOSPC:
            case EDQUOT:
                return OutputFolderProblem::full;
            case ENOENT:
            case ENOTDIR:
                return OutputFolderProblem::missing;
            default:
                return OutputFolderProblem::no_permission;
        }
    };
    // Named as this process's partial outputs are, so a start-up sweep takes
    // one left by a crash.
    const fs::path probe = existing / (".corvanta_write_check.tmp-" + scratch_owner_tag());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == EEXIST ? OutputFolderProblem::none : problem_of(errno);
    // One byte, forced to the disk: a full disk refuses the data, not the name.
    const char byte = 0;
    int error = 0;
    if (::write(fd, &byte, 1) != 1 || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    ::unlink(probe.c_str());
    return error == 0 ? OutputFolderProblem::none : problem_of(error);
}

fs::path planned_output_parent(const std::vector<std::string>& files, const BatchSettings& settings,
                               const std::string& preset_name) {
    const fs::path base = files.empty() ? fs::current_path() : fs::path(files.front()).parent_path();
    // "~" stands for the home folder here as in every other path field.
    if (settings.output_mode == "custom" && !settings.output_path.empty()) return expand_user(settings.output_path);
    if (settings.output_mode == "preset_folder") {
        const std::string safe = safe_folder_name(trim(preset_name));
        return base / (safe.empty() ? std::string("preset_export") : safe);
    }
    return base;
}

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
