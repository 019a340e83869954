/*
 * Picks the desktop family at compile time and runs desktop helper programs through the process
 * module. It turns each process result into a ToolRun whose text is the child's standard output,
 * decoded from the system encoding by decode_system_text.
 */
#include "platform/desktop_tools.hpp"

#include "platform/process.hpp"

namespace corvanta {

DesktopSystem current_desktop_system() {
#if defined(_WIN32)
    return DesktopSystem::windows;
#elif defined(__APPLE__)
    return DesktopSystem::macos;
#else
    return DesktopSystem::unix_like;
#endif
}

ToolRun run_desktop_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ProcessOptions options;
    options.timeout = timeout;
    options.raw_stdout = true;
    // A picker that overstays is stopped promptly; these tools hold no data worth a long grace.
    options.terminate_grace = std::chrono::milliseconds(1000);
    options.drain_after_exit = std::chrono::milliseconds(200);
    const ProcessResult result = run_process(argv, options);
    ToolRun run;
    // A failed start, a timeout or a cancel returns the defaults: ran false, exit code -1, empty
    // text.
    if (!result.started || result.timed_out || result.cancelled) return run;
    auto text = decode_system_text(result.stdout_text);
    // Undecodable output also counts as not run, so callers never see a half-converted text.
    if (!text) return run;
    run.ran = true;
    run.exit_code = result.exit_code;
    run.text = std::move(*text);
    return run;
}

bool desktop_tool_installed(std::string_view name) { return find_executable(name).has_value(); }

}  // namespace corvanta
