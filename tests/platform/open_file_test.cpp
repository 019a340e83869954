/*
 * Checks that open_with_system_default_app starts xdg-open, or a configured opener, with the file
 * as one absolute path. It returns an empty string once the opener has started, and leaves no
 * child behind. A missing opener, an empty path or an opener that cannot start gives an error
 * string at once. A failure after the start arrives later through OpenFileOptions::on_failure,
 * with the exit status and the opener's standard error.
 */
#include "platform/open_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/fake_tools.hpp"

namespace corvanta {
namespace {

using testing::FakeTools;
using testing::TempDir;
using testing::wait_until;

// Child processes of this test program, zombies included.
int children_of_this_process() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name sits in parentheses and may itself contain ")" or spaces, so the last
        // ")" marks its end. The state and the parent pid follow after ") ".
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) ++count;
    }
    return count;
}

TEST(OpenFileTest, HandsTheAbsolutePathToTheOpenerAndReapsIt) {
    FakeTools tools;
    tools.add("xdg-open", "exit 0");
    TempDir dir;
    const auto original = std::filesystem::current_path();
    // Relative names are resolved against the working directory at the time of the call; the
    // expected arguments below are the temporary folder joined with each name.
    std::filesystem::current_path(dir.path());
    // Names that a shell or an option parser would misread reach the opener as one plain path.
    for (const std::string name : {"-x.png", "a b $(id) `id` ; 'q\".png", "été.mp4"}) {
        dir.write(name, "x");
        EXPECT_EQ(open_with_system_default_app(name), "");
    }
    std::filesystem::current_path(original);
    // A count of zero children, zombies included, shows that every opener was both waited for and
    // reaped.
    ASSERT_TRUE(wait_until([&] { return tools.calls("xdg-open").size() == 3 && children_of_this_process() == 0; }));
    // The openers run side by side, so they may record in any order.
    auto calls = tools.calls("xdg-open");
    std::sort(calls.begin(), calls.end());
    std::vector<std::vector<std::string>> wanted = {{(dir.path() / "-x.png").string()},
                                                    {(dir.path() / "a b $(id) `id` ; 'q\".png").string()},
                                                    {(dir.path() / "été.mp4").string()}};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(calls, wanted);
}

TEST(OpenFileTest, ReportsAnOpenerThatIsMissingOrFails) {
    {
        FakeTools tools;  // no xdg-open on PATH
        const std::string error = open_with_system_default_app("/tmp/x.png");
        EXPECT_NE(error.find("xdg-open"), std::string::npos) << error;
        // An empty path is refused with a message instead of being handed to the opener.
        EXPECT_NE(open_with_system_default_app(""), "");
    }
    FakeTools tools;
    tools.add("xdg-open", "echo 'no application for image/png' >&2; exit 3");
    std::mutex mutex;
    std::string late_error;
    std::atomic<bool> reported{false};
    OpenFileOptions options;
    options.on_failure = [&](const std::string& error) {
        std::lock_guard lock(mutex);
        late_error = error;
        reported = true;
    };
    // The call returns empty because the opener did start; its exit status 3 and its standard
    // error reach on_failure afterwards.
    EXPECT_EQ(open_with_system_default_app("/tmp/x.png", options), "");
    ASSERT_TRUE(wait_until([&] { return reported.load(); }));
    // late_error is written under the mutex, so it is read under the same lock once reported is
    // true.
    std::lock_guard lock(mutex);
    EXPECT_NE(late_error.find("status 3"), std::string::npos) << late_error;
    EXPECT_NE(late_error.find("no application for image/png"), std::string::npos) << late_error;

    TempDir dir;
    const auto broken = dir.write("opener", "not a program");  // not executable
    options.opener = broken.string();
    // A file without execute permission cannot be started, so the error comes back directly
    // instead of through on_failure.
    EXPECT_NE(open_with_system_default_app("/tmp/x.png", options), "");
}

}  // namespace
}  // namespace corvanta
