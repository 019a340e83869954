// The opener runs on a detached thread that waits for it (xdg-open and open
// hand the file to the application and exit), so it is always reaped and its
// exit status can still be reported.
#include <future>
#include <memory>
#include <thread>

#include "platform/open_file.hpp"
#include "platform/process.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

std::string open_with_system_default_app(const fs::path& path, const OpenFileOptions& options) {
#ifdef __APPLE__
    const std::string opener = options.opener.empty() ? "open" : options.opener;
#else
    const std::string opener = options.opener.empty() ? "xdg-open" : options.opener;
#endif
    if (path.empty()) return "No file given.";
    if (!find_executable(opener)) return opener + " is not installed.";
    std::error_code error;
    fs::path target = fs::absolute(path, error);
    if (error) return error.message();

    // The promise is shared so it lives as long as either this call or the thread needs it; the
    // caller blocks on the future until the thread reports the start or its failure.
    auto started = std::make_shared<std::promise<std::string>>();
    auto answer = started->get_future();
    std::thread([started, argv = std::vector<std::string>{opener, target.string()}, on_failure = options.on_failure] {
        bool announced = false;
        try {
            ProcessOptions process;
            // The answer is set as soon as the process starts, so the caller returns without
            // waiting for the opener to exit.
            process.on_started = [&] {
                announced = true;
                started->set_value("");
            };
            const ProcessResult result = run_process(argv, process);
            // announced guards the promise, which can be set only once. A start failure, or an
            // exception before the start, gives the error text; nothing after the start reaches
            // the caller.
            if (!announced) {
                announced = true;
                started->set_value(result.start_error.empty() ? "could not start " + argv[0] : result.start_error);
                return;
            }
            // Example: xdg-open exiting with status 3 and printing "no handler\n" gives "xdg-open
            // exited with status 3: no handler".
            if (result.exit_code != 0 && on_failure) {
                std::string message = argv[0] + " exited with status " + std::to_string(result.exit_code);
                const std::string detail = trim(result.stderr_text);
                if (!detail.empty()) message += ": " + detail;
                on_failure(message);
            }
        } catch (...) {
            if (!announced) started->set_value("could not start " + argv[0]);
        }
    }).detach();
    return answer.get();
}

}  // namespace corvanta
