// The native Linux pickers: zenity, or else kdialog, run as child processes for
// choosing a folder, one or several files, a save path or a colour, plus the pure
// pieces behind them (argument lists, filter arguments, reading the answers,
// colour normalising, the save suffix rule) and the filter check of chosen files.
//
// The chain: each tool runs only when it is on PATH, zenity first, with a 60 s
// limit. Exit 0 gives the answer. Zenity's own cancel status (1) is the user's
// answer "nothing": empty, kdialog is not asked. Any other non-zero status (the
// tool failed) moves on to the next tool; with none left the answer is empty.
// A tool that cannot start, overstays its limit (it is stopped and reaped) or
// prints undecodable output ends the chain at once with an empty answer.
//
// Call from the UI thread: a picker blocks its caller while the tool runs. On
// Windows and macOS the native_linux_* functions return an empty answer at once
// (the toolkit's own dialogs are used there). Nothing here throws.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_tools.hpp"

namespace corvanta {

inline constexpr std::chrono::milliseconds PICKER_TIMEOUT{60000};
// Zenity's exit status when the user cancels or closes its window.
inline constexpr int ZENITY_CANCEL_STATUS = 1;

// One chooser filter: an English label and one or more wildcard patterns
// separated by ";" ("*.mp3;*.wav").
struct FileFilter {
    std::string label;
    std::string patterns;
};
using FileFilters = std::vector<FileFilter>;

// The patterns of one filter: split at ";", trimmed, empty ones dropped, case kept.
std::vector<std::string> filter_patterns(std::string_view patterns);

// Whether a file name (the folders of the path are ignored) passes the filters,
// compared in lower case: no filters pass everything, "*" and "*.*" pass every
// name (with or without a dot), otherwise a shell wildcard must match
// (wildcard_match). A filter without patterns is skipped.
bool file_matches_filetypes(const std::filesystem::path& path, const FileFilters& filters);

enum class PickerTool { zenity, kdialog };
enum class PickerKind { folder, open_one, open_many, save, color };

// zenity: "--file-filter", "Label | *.a *.b" per filter with patterns; kdialog:
// one "*.a *.b|Label" text per filter joined by " | ", or "*|All files" when none.
struct LinuxFilterArgs {
    std::vector<std::string> zenity;
    std::string kdialog;
};
LinuxFilterArgs linux_file_filter_args(const FileFilters& filters);

struct PickerRequest {
    PickerKind kind = PickerKind::open_one;
    std::string title;
    // The folder to start in (folder and open pickers) or the suggested path (save).
    std::filesystem::path start;
    FileFilters filters;
    // Colour picker only: used when "#" and six hex digits, else "#ffffff".
    std::string initial_color = "#ffffff";
};

// The whole argument list of one tool for one request, the tool's name first.
std::vector<std::string> picker_argv(PickerTool tool, const PickerRequest& request);

// The answer in a tool's output: folder and save the trimmed text (no entry when
// empty); files from zenity the trimmed text split at "|" without empty pieces,
// from kdialog the non-empty trimmed lines; colour the normalised colour (no
// entry when unreadable).
std::vector<std::string> parse_picker_answer(PickerTool tool, PickerKind kind, std::string_view output);

// "#abcdef" from "#ABCDEF", "rgb(255, 128, 0)" or "rgba(300,0,0,0.5)" (channels
// limited to 0..255, any letter case, blanks after commas); "" for anything else.
std::string normalize_linux_color_output(std::string_view text);
// The text trimmed and lower-cased when it is "#" and six hex digits, else the
// fallback lower-cased.
std::string normalize_picker_color(std::string_view text, std::string_view fallback = "#ffffff");

struct PickerOptions {
    DesktopSystem system = current_desktop_system();
    ToolRunner run = run_desktop_tool;
    ToolLookup installed = desktop_tool_installed;
    std::chrono::milliseconds timeout = PICKER_TIMEOUT;
};

// True on Linux when zenity or kdialog is on PATH.
bool linux_native_picker_available(const PickerOptions& options = {});

// Runs the chain for one request and gives its answer (see parse_picker_answer).
std::vector<std::string> run_native_picker(const PickerRequest& request, const PickerOptions& options = {});

// An empty start folder means the application folder; an empty save path means
// "presets.json" in it.
std::string native_linux_choose_directory(const std::string& title, const std::filesystem::path& start = {},
                                          const PickerOptions& options = {});
std::vector<std::string> native_linux_choose_file(const std::string& title, bool multiple = false,
                                                  const std::filesystem::path& start = {},
                                                  const FileFilters& filters = {},
                                                  const PickerOptions& options = {});
std::string native_linux_save_file(const std::string& title, const std::filesystem::path& start_path = {},
                                   const PickerOptions& options = {});
// A lower-case "#rrggbb", or "" when nothing was chosen.
std::string native_linux_choose_color(const std::string& title, const std::string& initial = "#ffffff",
                                      const PickerOptions& options = {});

// Asked on the UI thread before a path is used that the picker itself did not
// confirm: true to overwrite the existing file.
using ConfirmOverwrite = std::function<bool(const std::filesystem::path& existing)>;

// The save rule: when a default extension is given and the chosen path does
// not end with it (ignoring case), the extension replaces the last suffix or is
// appended (list.txt and list become list.json). When that gives another name
// that already exists, confirm is asked; a "no" (or no callback) gives "".
std::string apply_default_extension(const std::string& chosen, std::string_view default_extension,
                                    const ConfirmOverwrite& confirm);

// The whole Linux save chooser: the save picker started at the application
// folder joined with initial_name (or "export" + the extension), then the save
// rule. "" when cancelled, failed or declined.
std::string linux_choose_save_file(const std::string& title, const std::string& initial_name,
                                   std::string_view default_extension, const ConfirmOverwrite& confirm,
                                   const PickerOptions& options = {});

}  // namespace corvanta
