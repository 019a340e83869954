// What a manual batch and an automation pass share before they run: the output
// folder of a run, and the check that drops loaded models when the model choice
// changed. Engine side, no toolkit. resolve_output_dir_for_files may be called
// from any thread and throws std::filesystem::filesystem_error when the folder
// cannot be created; ModelCacheCheck is safe to share between threads.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"

namespace corvanta {

// A preset name as one folder level: "/", "\" and blanks become "_"; "." and
// ".." give the empty text.
std::string safe_folder_name(std::string_view name);

// Whether a folder's name is one that a run in "new_folder" mode gives its
// export folder: "corvanta_export_" and the run's time as YYYYMMDD_HHMMSS,
// with the "_N" a taken name gets. The queue's folder walk leaves such
// folders out, so that earlier outputs are not processed again.
bool is_export_folder_name(std::string_view name);

// Why files cannot be written where a run would put them, told before the run
// creates anything: the nearest folder that exists on the way to `folder` is
// tried with a small file of this process (removed at once).
enum class OutputFolderProblem { none, missing, read_only, no_permission, full };
OutputFolderProblem probe_output_folder(const std::filesystem::path& folder);
// The folder a run over `files` writes into or creates its folder in: the
// custom path, else the preset folder, else the first file's folder.
std::filesystem::path planned_output_parent(const std::vector<std::string>& files, const BatchSettings& settings,
                                            const std::string& preset_name);

// The output folder of a run over `files` (the first one's folder is the base;
// the current folder when there are none), created with its parents. With
// `created`, it receives the outermost folder this call made (empty when the
// folder was there already).
std::string resolve_output_dir_for_files(const std::vector<std::string>& files, const BatchSettings& settings,
                                         const std::string& preset_name,
                                         std::filesystem::path* created = nullptr);

// Removes `output_dir` and its parents up to `created` (see above) while they
// are empty: a run that wrote nothing leaves no folder it made behind.
void remove_unused_output_dir(const std::filesystem::path& output_dir, const std::filesystem::path& created);

// The five values that name the loaded models of a run.
struct ModelSignature {
    std::string background_source, background_model, background_path, speech_source, speech_model;
    bool operator==(const ModelSignature&) const = default;
};
ModelSignature model_signature_of(const BatchSettings& settings);

// Drops the cached background-removal session and speech model whenever the
// signature of the settings differs from the one of the previous check (the
// first check always drops them). Any thread.
class ModelCacheCheck {
public:
    // True when the caches were dropped.
    bool refresh(const BatchSettings& settings);

private:
    std::mutex mutex_;
    std::optional<ModelSignature> last_;
};

}  // namespace corvanta
