// The per-user autostart entry that starts the program at log-in: a desktop
// entry under ~/.config/autostart (Linux and other Unix desktops), a command
// script in the Windows Startup folder, a launch-agent property list on macOS.
// The renderers are pure and throw std::invalid_argument for a command part that
// the format cannot carry (a line break; for the property list a control
// character XML cannot hold). set_autostart_enabled writes atomically (a
// temporary sibling renamed into place) and never throws. Any thread may call
// these; the interface calls them on the UI thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_tools.hpp"

namespace corvanta {

inline constexpr std::string_view AUTOSTART_LABEL = "com.corvanta.app";

// Where the entry lives and what it starts; current() reads the running system.
struct AutostartEnvironment {
    DesktopSystem system = current_desktop_system();
    std::filesystem::path home;
    // The APPDATA variable on Windows; none when unset.
    std::optional<std::filesystem::path> appdata;
    // The running executable with links resolved.
    std::filesystem::path executable;

    static AutostartEnvironment current();
};

// Windows: APPDATA (else home/AppData/Roaming)/Microsoft/Windows/Start Menu/
// Programs/Startup/Corvanta.cmd; macOS: home/Library/LaunchAgents/
// com.corvanta.app.plist; otherwise home/.config/autostart/corvanta.desktop.
std::filesystem::path autostart_entry_path(const AutostartEnvironment& environment);

// macOS only: the nearest folder above the executable whose name ends in ".app"
// (any case); none elsewhere or outside a bundle.
std::optional<std::filesystem::path> mac_app_bundle_path(const AutostartEnvironment& environment);

// "/usr/bin/open", "-a", bundle for an existing macOS bundle; otherwise the executable.
std::vector<std::string> autostart_exec_parts(const AutostartEnvironment& environment);

// Desktop entry, LF line ends. Each part is quoted in Exec with '"', '`', '$'
// and '\' escaped by a backslash (doubled again for the key file's own string
// escaping) and '%' written "%%".
std::string render_desktop_entry(const std::vector<std::string>& parts);
// Command script, CR LF line ends: "@echo off", then start "" "part" ...; '%'
// is written "%%". A command with non-ASCII text first switches the script's
// code page to UTF-8 ("chcp 65001 >nul"), since the file is UTF-8.
std::string render_command_script(const std::vector<std::string>& parts);
// Launch-agent property list, LF line ends; each part as XML text with '&',
// '<', '>' as entities and tab, LF and CR as character references.
std::string render_launch_agent(const std::vector<std::string>& parts);
// The format of the environment's system.
std::string render_autostart_entry(DesktopSystem system, const std::vector<std::string>& parts);

struct AutostartResult {
    bool ok = true;
    std::string error;
};

// On: creates the entry's folder and writes the entry (the same bytes again when
// nothing changed). Off: deletes it; a missing entry is no error. Failures come
// back as the error's text.
AutostartResult set_autostart_enabled(bool enabled, const AutostartEnvironment& environment = AutostartEnvironment::current());

}  // namespace corvanta
