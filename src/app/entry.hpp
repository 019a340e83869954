// The program's start: standard streams that always accept writes, the hint
// for a missing toolkit, and main (root, controller, event loop). UI thread.
// main throws tk::ToolkitMissing when Tk is not installed and tk::TclError or
// std::runtime_error for any other start-up failure.
#pragma once

#include <cstdio>
#include <future>
#include <string>

namespace corvanta {

// Replaces a missing standard output or standard error by the null device, so
// that later writes succeed and go nowhere (and no file ever lands on them).
void guard_standard_streams();

// The three-line hint for a missing toolkit.
void write_missing_toolkit_hint(std::FILE* out);

// Whether the saved theme choice (the UI state file's "theme") follows the
// desktop, as the controller reads it at start-up; a missing file or key does.
bool saved_theme_follows_system();

// The desktop's "dark" or "light" read on a thread of its own when the saved
// choice follows the system; an empty future otherwise or without a thread.
// Starts child processes that inherit the environment: call it after the
// start-up's last environment write.
std::shared_future<std::string> start_saved_theme_system_reading();

// Starts the image engine beside the toolkit, creates the root, builds the
// controller on it and runs the event loop until the root window is destroyed.
// Returns the process's exit status: 1 when the image engine cannot start.
int main(const char* program_name);

}  // namespace corvanta
