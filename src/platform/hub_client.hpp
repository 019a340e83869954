// Model hub client: downloads a snapshot of a model repository (file list and
// revision from the hub's HTTP API, then every file) into the hub cache layout:
// <cache>/models--OWNER--NAME/{refs/main, blobs/, snapshots/<revision>/}. The
// snapshot folder appears under its final name only when every file arrived, so
// a failed or interrupted download never leaves a complete-looking snapshot.
// Any thread; calls for different repositories may run at once. Failures throw
// HubError with the cause's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "events.hpp"

namespace corvanta {

class HubError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The base address of the hub: the HF_ENDPOINT variable when set, else the
// public hub; without a trailing "/".
std::string hub_endpoint();

// "models--OWNER--NAME" of "OWNER/NAME".
std::string hub_repo_folder_name(std::string_view repo_id);

// A listing with more files than this, or whose files add up to more than
// MAX_SNAPSHOT_BYTES, is refused before anything is downloaded.
inline constexpr std::size_t MAX_SNAPSHOT_FILES = 1000;
inline constexpr std::int64_t MAX_SNAPSHOT_BYTES = std::int64_t{64} << 30;

// Downloads every file of the repository at `revision` into `cache_dir` and
// returns the snapshot folder. A set `cancel` stops it within about a second
// (DownloadCancelled, "Download cancelled"), leaving nothing of this call behind.
std::filesystem::path hub_snapshot_download(std::string_view repo_id,
                                            const std::filesystem::path& cache_dir,
                                            std::string_view revision = "main", const CancelEventPtr& cancel = {});

}  // namespace corvanta
