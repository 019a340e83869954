#include "platform/autostart.hpp"

#include <cstdlib>
#include <stdexcept>

#include "app_folders.hpp"
#include "data_files.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

void refuse_line_breaks(const std::string& part) {
    if (part.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("The program path contains a line break and cannot be written to the autostart entry.");
    }
}

constexpr const char* MSG_PATH_NOT_UTF8 =
    "The program path is not valid UTF-8 and cannot be written to the autostart entry.";
constexpr const char* MSG_PATH_CONTROL =
    "The program path contains a control character and cannot be written to the autostart entry.";

// A desktop entry is UTF-8 text of one line per key: what it cannot hold is
// refused instead of being written as an entry no launcher runs.
void refuse_for_desktop_entry(const std::string& part) {
    refuse_line_breaks(part);
    if (!is_valid_utf8(part)) throw std::invalid_argument(MSG_PATH_NOT_UTF8);
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) throw std::invalid_argument(MSG_PATH_CONTROL);
    }
}

bool has_non_ascii(const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        for (const char c : part) {
            if (static_cast<unsigned char>(c) >= 0x80) return true;
        }
    }
    return false;
}

}  // namespace

AutostartEnvironment AutostartEnvironment::current() {
    AutostartEnvironment environment;
    environment.home = home_dir();
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) environment.appdata = fs::path(appdata);
    environment.executable = running_executable_path();
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(environment.executable, error);
    if (!error) environment.executable = resolved;
    return environment;
}

fs::path autostart_entry_path(const AutostartEnvironment& environment) {
    switch (environment.system) {
        case DesktopSystem::windows: {
            const fs::path base = environment.appdata ? *environment.appdata : environment.home / "AppData" / "Roaming";
            return base / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "Corvanta.cmd";
        }
        case DesktopSystem::macos:
            return environment.home / "Library" / "LaunchAgents" / (std::string(AUTOSTART_LABEL) + ".plist");
        case DesktopSystem::unix_like:
            break;
    }
    return environment.home / ".config" / "autostart" / "corvanta.desktop";
}

std::optional<fs::path> mac_app_bundle_path(const AutostartEnvironment& environment) {
    if (environment.system != DesktopSystem::macos) return std::nullopt;
    for (fs::path folder = environment.executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (to_lower(folder.extension().string()) == ".app") return folder;
        if (folder == folder.parent_path()) break;
    }
    return std::nullopt;
}

std::vector<std::string> autostart_exec_parts(const AutostartEnvironment& environment) {
    if (const auto bundle = mac_app_bundle_path(environment)) {
        std::error_code error;
        if (fs::exists(*bundle, error)) return {"/usr/bin/open", "-a", bundle->string()};
    }
    return {environment.executable.string()};
}

std::string render_desktop_entry(const std::vector<std::string>& given) {
    std::vector<std::string> parts = given;
    // Launchers look for the program under its written name, "%%" and all,
    // before they expand it: a program whose path holds "%" is started by the
    // shell, which gets the path as an argument, never as code.
    if (!parts.empty() && parts.front().find('%') != std::string::npos) {
        parts.insert(parts.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
    }
    std::string exec;
    for (const std::string& part : parts) {
        refuse_for_desktop_entry(part);
        if (!exec.empty()) exec += ' ';
        exec += '"';
        for (const char c : part) {
            switch (c) {
                // Inside a quoted argument these take a backslash; the key file
                // reader removes one level of backslashes before that, so each
                // backslash is written twice.
                case '"':
                case '`':
                case '$':
                    exec += "\\\\";
                    exec += c;
                    break;
                case '\\':
                    exec += "\\\\\\\\";
                    break;
                case '%':
                    exec += "%%";
                    break;
                default:
                    exec += c;
            }
        }
        exec += '"';
    }
    return "[Desktop Entry]\nType=Application\nName=Corvanta\nExec=" + exec +
           "\nX-GNOME-Autostart-enabled=true\nNoDisplay=false\n";
}

std::string render_command_script(const std::vector<std::string>& parts) {
    std::string command = "start \"\"";
    for (const std::string& part : parts) {
        refuse_line_breaks(part);
        command += " \"";
        for (const char c : part) {
            if (c == '%') {
                command += "%%";
            } else {
                command += c;
            }
        }
        command += '"';
    }
    std::string script = "@echo off\r\n";
    if (has_non_ascii(parts)) script += "chcp 65001 >nul\r\n";
    return script + command + "\r\n";
}

std::string render_launch_agent(const std::vector<std::string>& parts) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "  <key>Label</key>\n"
        "  <string>" + std::string(AUTOSTART_LABEL) + "</string>\n"
        "  <key>RunAtLoad</key>\n"
        "  <true/>\n"
        "  <key>ProgramArguments</key>\n"
        "  <array>\n";
    for (const std::string& part : parts) {
        if (!is_valid_utf8(part)) {
            throw std::invalid_argument(MSG_PATH_NOT_UTF8);
        }
        out += "    <string>";
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                // Written as references so that a reader does not fold them into blanks or line feeds.
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default:
                    if (byte < 0x20) {
                        throw std::invalid_argument(MSG_PATH_CONTROL);
                    }
                    out += c;
            }
        }
        out += "</string>\n";
    }
    out += "  </array>\n</dict>\n</plist>\n";
    return out;
}

std::string render_autostart_entry(DesktopSystem system, const std::vector<std::string>& parts) {
    switch (system) {
        case DesktopSystem::windows: return render_command_script(parts);
        case DesktopSystem::macos: return render_launch_agent(parts);
        case DesktopSystem::unix_like: break;
    }
    return render_desktop_entry(parts);
}

AutostartResult set_autostart_enabled(bool enabled, const AutostartEnvironment& environment) {
    try {
        const fs::path entry = autostart_entry_path(environment);
        if (!enabled) {
            fs::remove(entry);
            return {};
        }
        const std::string content = render_autostart_entry(environment.system, autostart_exec_parts(environment));
        fs::create_directories(entry.parent_path());
        write_file_atomically(entry, content);
        return {};
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
}

}  // namespace corvanta
