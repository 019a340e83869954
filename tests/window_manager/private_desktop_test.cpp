// The private desktop of the window-manager tests leaves nothing of its X
// server behind: neither when the server is stopped, nor when it was killed
// and could not remove its socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/fake_tools.hpp"
#include "support/private_desktop.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::PrivateDesktop;

fs::path socket_file(const std::string& display) { return "/tmp/.X11-unix/X" + display.substr(1); }

// The file-system identity of a socket file; none when there is no such file.
std::optional<ino_t> inode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

// The X server this program started: a child named Xvfb.
pid_t own_server() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        long pid = 0, parent = 0;
        std::string name, state;
        if (stat >> pid >> name >> state >> parent && name == "(Xvfb)" && parent == ::getpid()) {
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}

// Puts DISPLAY back as it was: a desktop points it at itself.
class KeepsDisplay {
public:
    KeepsDisplay() {
        if (const char* value = std::getenv("DISPLAY")) saved_ = value;
    }
    ~KeepsDisplay() {
        if (saved_) {
            ::setenv("DISPLAY", saved_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST(PrivateDesktop, StoppingRemovesTheServersSocket) {
    KeepsDisplay keep;
    PrivateDesktop desktop;
    const std::string display = desktop.display();
    ASSERT_TRUE(fs::exists(socket_file(display)));
    desktop.stop();
    EXPECT_FALSE(fs::exists(socket_file(display)));
}

TEST(PrivateDesktop, AKilledServersSocketIsRemovedToo) {
    KeepsDisplay keep;
    PrivateDesktop desktop;
    const std::string display = desktop.display();
    const pid_t server = own_server();
    ASSERT_GT(server, 0);
    // Killed outright, the server cannot take its socket with it.
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(corvanta::testing::wait_until([&] { return ::kill(server, 0) != 0; }));
    const auto left_behind = inode_of(socket_file(display));
    ASSERT_TRUE(left_behind.has_value());
    desktop.stop();
    // Another server started meanwhile (the other tests start theirs side by
    // side) may have taken the free display and made a socket of its own there.
    EXPECT_NE(inode_of(socket_file(display)), left_behind) << "the killed server's socket is still there";
}

}  // namespace
}  // namespace corvanta
