// Starts child processes from an argument vector (never through a shell) and
// waits for them: standard input empty, both output streams drained at once,
// optional time-out and cancellation with a stepwise stop, always reaped, no
// inherited descriptors beyond the standard three. Every child process of the
// program goes through here. Any thread may call it, several at once; each call
// owns its child. A child that cannot be started, a time-out or a cancellation is
// reported in the result, not thrown; an exception from a callback is rethrown
// only after the child has been stopped and reaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events.hpp"

namespace corvanta {

// The Windows process-creation flag that keeps a console window from opening
// (CREATE_NO_WINDOW); 0 on every other system, where flags are not used.
#ifdef _WIN32
inline constexpr std::uint32_t NO_CONSOLE_CREATION_FLAGS = 0x08000000;
#else
inline constexpr std::uint32_t NO_CONSOLE_CREATION_FLAGS = 0;
#endif

struct ProcessOptions {
    // Time limit for the whole run; none waits as long as the child runs.
    std::optional<std::chrono::milliseconds> timeout;
    // Polled while the child runs; when either says stop, the child is stopped.
    CancelEventPtr cancel_event;
    std::function<bool()> cancel_requested;
    // How often exit, time-out and cancellation are checked while the child is quiet.
    std::chrono::milliseconds poll_interval{100};
    // Stopping (time-out or cancellation): terminate, wait this long, then kill.
    std::chrono::milliseconds terminate_grace{3000};
    // After the child has exited, how long to keep reading output that a
    // descendant may still hold open before giving up on it.
    std::chrono::milliseconds drain_after_exit{1000};
    // Called on the calling thread once the child is running (not when it fails to start).
    std::function<void()> on_started;
    // Called on the calling thread with each line of standard output (UTF-8 with
    // bad bytes replaced, without its line break or a trailing carriage return).
    // When set, standard output goes to the callback only and stdout_text stays empty.
    std::function<void(const std::string& line)> on_stdout_line;
    // Keep standard output as the bytes the child wrote, undecoded, for callers
    // that read it in another encoding (stdout_text then holds those bytes).
    bool raw_stdout = false;
    // Variables added to (or replacing those of) the program's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Windows process-creation flags; ignored on other systems.
    std::uint32_t creation_flags = NO_CONSOLE_CREATION_FLAGS;
};

struct ProcessResult {
    bool started = false;
    // The operating system's message when the child could not be started.
    std::string start_error;
    // Exit status; a negative number -N when the child was ended by signal N.
    int exit_code = -1;
    bool timed_out = false;
    bool cancelled = false;
    // Captured output, UTF-8 with bad bytes replaced (standard output undecoded
    // with raw_stdout).
    std::string stdout_text;
    std::string stderr_text;

    bool ok() const { return started && !timed_out && !cancelled && exit_code == 0; }
};

// Runs argv[0] with the remaining arguments; a name without a directory is
// looked up on PATH (the PATH of options.environment when it sets one).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The executable that a bare name resolves to on PATH (on Windows also with the
// PATHEXT extensions); a name with a directory is checked as it is. None when
// there is no such executable file.
std::optional<std::filesystem::path> find_executable(std::string_view name);

}  // namespace corvanta
