// The program's folders and the user's home folder, with the process-wide
// state behind them: the overrides tests use for the application and resource
// folders, and the scratch files and folders of runs in progress. Safe from any
// thread (the state is guarded). The calls that make folders throw
// std::filesystem::filesystem_error; the removals skip what they cannot remove.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The folder of the running executable, links resolved.
std::filesystem::path executable_dir();
// The resource folder joined with a relative path; no existence test.
std::filesystem::path resource_path(const std::filesystem::path& relative);
// The application folder (not created). Tests point it elsewhere with
// set_app_root_override or the CORVANTA_APP_DIR environment variable.
std::filesystem::path app_root_dir();
// The application folder, created with its missing parents.
std::filesystem::path app_data_dir();
std::filesystem::path presets_path();
std::filesystem::path error_log_path();
// An empty path restores the default.
void set_app_root_override(const std::filesystem::path& folder);
void set_resource_root_override(const std::filesystem::path& folder);

// Scratch files and folders of a run in progress. Their owners remove them; a
// quit that does not wait for a run to finish removes those still listed, since
// the owners' clean-up never runs then.
void track_scratch_path(const std::filesystem::path& path);
void untrack_scratch_path(const std::filesystem::path& path);
void remove_tracked_scratch_paths() noexcept;

// The owner mark of this process's scratch and partial names: "p", the
// process id, "s", its start time in clock ticks since boot, "x" (letters and
// digits only). Names that carry it can be told apart from those of another
// running instance.
std::string scratch_owner_tag();
// Removes, from each folder and its subfolders down to `subfolder_levels` deep,
// the scratch folders ("corvanta_..."), marks (".corvanta_...") and partial
// outputs (".name.tmp-...") whose owner mark names a process that is gone.
// Names without a mark, and
// those of live processes, are left alone; an export folder that held only
// such names goes with them. Returns the paths removed; errors are skipped.
std::vector<std::filesystem::path> remove_stale_scratch(const std::vector<std::filesystem::path>& folders,
                                                        int subfolder_levels = 0);

// A new folder only the user can read (0700) in the system's temporary
// location, tracked as scratch until removed with remove_private_temp_folder.
std::filesystem::path make_private_temp_folder(const std::string& prefix);
void remove_private_temp_folder(const std::filesystem::path& folder);

// The user's home folder from the environment or, on Unix, the password
// database; empty when unknown.
std::filesystem::path home_dir();
// A leading "~" (alone or before a separator) becomes the user's home folder and
// "~name" that user's home folder; anything else, or an unknown user, is unchanged.
// No trimming.
std::filesystem::path expand_user(std::string_view path);

}  // namespace corvanta
