// Opens a file with the desktop's default application, without waiting for that
// application: xdg-open on Linux and other Unix desktops, open on macOS (each a
// child process with the path as its one argument, never a shell), the shell's
// "open" action on Windows. Call from any thread; it returns within moments.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace corvanta {

// Called at most once, on a background thread, when the opener started but then
// reported failure (no application for the file type, say); the text names the
// exit status and what the opener printed. Post it to the UI thread to show it.
using OpenFailure = std::function<void(const std::string& error)>;

struct OpenFileOptions {
    // The opener program on Unix; tests point it at a fake.
    std::string opener;
    OpenFailure on_failure;
};

// "" once the opener runs (or the Windows call succeeded); otherwise the error
// text (the opener is not installed or cannot start, the Windows call failed).
// The opener gets the absolute path, so a name starting with "-" is never read
// as an option. The opener's process is reaped by a background thread.
std::string open_with_system_default_app(const std::filesystem::path& path, const OpenFileOptions& options = {});

}  // namespace corvanta
