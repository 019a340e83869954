// Runs the small desktop programs the interface asks (gsettings, defaults,
// xrandr, zenity, kdialog): argument vector, a time limit, and the output read
// as text in the system's encoding. Output that cannot be decoded counts as a
// failed run, like a program that cannot start or runs past its time limit.
// Any thread may call these; the runner blocks its caller while the child runs
// (a timed-out child is stopped and reaped before it returns).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// Which family of desktop services the program talks to: the native Linux and
// other Unix desktops, macOS, or Windows.
enum class DesktopSystem { unix_like, macos, windows };

// The system this program was built for.
DesktopSystem current_desktop_system();

// Linux and macOS minimise the main window where Windows hides it behind a tray icon.
inline bool is_iconify_only_system(DesktopSystem system) { return system != DesktopSystem::windows; }

struct ToolRun {
    // False when the program could not start, ran past its time limit (it was
    // stopped and reaped) or printed output that the system encoding cannot decode.
    bool ran = false;
    int exit_code = -1;
    // Standard output decoded to UTF-8 (empty unless ran).
    std::string text;
    bool succeeded() const { return ran && exit_code == 0; }
};

// Runs argv (argv[0] looked up on PATH) with the time limit.
using ToolRunner = std::function<ToolRun(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)>;

// The default runner, through the process module.
ToolRun run_desktop_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Whether a program name is found on PATH.
using ToolLookup = std::function<bool(std::string_view name)>;
bool desktop_tool_installed(std::string_view name);

// The running executable's own path (links not resolved); empty when unknown.
std::filesystem::path running_executable_path();

// Bytes in the system's text encoding (the locale's on Unix, where the C and
// POSIX locales read as UTF-8; the ANSI code page on Windows) as UTF-8; none
// when they cannot be decoded.
std::optional<std::string> decode_system_text(std::string_view bytes);

}  // namespace corvanta
