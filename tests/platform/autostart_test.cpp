/*
 * Tests the autostart entries on each system. Three renderings, a desktop entry, a command script
 * with CRLF line ends and a launch-agent property list, are compared byte for byte, along with the
 * inputs each renderer refuses. Further tests cover where each system keeps its entry, how a macOS
 * app bundle is started, and enabling and disabling twice under a temporary home, including
 * failures that must come back as error text. The last test, skipped without gio, launches the
 * written desktop entry and checks through a marker file that the program really ran under its
 * exact path.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/process.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

using testing::read_file;
using testing::TempDir;
using Parts = std::vector<std::string>;

// Shared start and end of every expected property list. Each case adds one <string> line per
// argument between them.
const std::string PLIST_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n  <key>Label</key>\n  <string>com.corvanta.app</string>\n"
    "  <key>RunAtLoad</key>\n  <true/>\n  <key>ProgramArguments</key>\n  <array>\n";
const std::string PLIST_TAIL = "  </array>\n</dict>\n</plist>\n";

// Inserts the Exec value as given, so each case passes it already quoted and escaped.
std::string desktop_entry(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Corvanta\nExec=" + exec +
           "\nX-GNOME-Autostart-enabled=true\nNoDisplay=false\n";
}

TEST(AutostartTest, RendersTheThreeFormatsByteForByte) {
    struct Case {
        const char* name;
        Parts parts;
        std::string desktop;
        std::string script;
        std::string plist;
    };
    // After C++ unescaping, each backslash in a path appears four times in the Exec line, each
    // quote, dollar sign or backtick gets two backslashes, and '%' becomes "%%" in both the Exec
    // line and the script. Only the non-ASCII case adds a "chcp 65001" line to the script, and
    // only the property list turns &, < and > into entities.
    const std::vector<Case> cases{
        {"plain", {"/opt/corvanta/corvanta"}, desktop_entry("\"/opt/corvanta/corvanta\""),
         "@echo off\r\nstart \"\" \"/opt/corvanta/corvanta\"\r\n",
         PLIST_HEAD + "    <string>/opt/corvanta/corvanta</string>\n" + PLIST_TAIL},
        {"blank and percent", {"C:\\My Apps\\100% sure\\corvanta.exe"},
         // A launcher finds the program under its written name: the shell starts it.
         desktop_entry("\"/bin/sh\" \"-c\" \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" "
                       "\"C:\\\\\\\\My Apps\\\\\\\\100%% sure\\\\\\\\corvanta.exe\""),
         "@echo off\r\nstart \"\" \"C:\\My Apps\\100%% sure\\corvanta.exe\"\r\n",
         PLIST_HEAD + "    <string>C:\\My Apps\\100% sure\\corvanta.exe</string>\n" + PLIST_TAIL},
        {"quote, dollar, backtick", {"/home/a\"b/$HOME/`id`/x"},
         desktop_entry("\"/home/a\\\\\"b/\\\\$HOME/\\\\`id\\\\`/x\""),
         "@echo off\r\nstart \"\" \"/home/a\"b/$HOME/`id`/x\"\r\n",
         PLIST_HEAD + "    <string>/home/a\"b/$HOME/`id`/x</string>\n" + PLIST_TAIL},
        {"non-ASCII", {"/home/zoë/Программы/corvanta"}, desktop_entry("\"/home/zoë/Программы/corvanta\""),
         "@echo off\r\nchcp 65001 >nul\r\nstart \"\" \"/home/zoë/Программы/corvanta\"\r\n",
         PLIST_HEAD + "    <string>/home/zoë/Программы/corvanta</string>\n" + PLIST_TAIL},
        {"bundle with XML specials", {"/usr/bin/open", "-a", "/Apps/R&D <x>.app"},
         desktop_entry("\"/usr/bin/open\" \"-a\" \"/Apps/R&D <x>.app\""),
         "@echo off\r\nstart \"\" \"/usr/bin/open\" \"-a\" \"/Apps/R&D <x>.app\"\r\n",
         PLIST_HEAD + "    <string>/usr/bin/open</string>\n    <string>-a</string>\n"
                      "    <string>/Apps/R&amp;D &lt;x&gt;.app</string>\n" + PLIST_TAIL},
    };
    // Every case goes through all three renderers, so one input shows how each format quotes it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_desktop_entry(c.parts), c.desktop);
        EXPECT_EQ(render_command_script(c.parts), c.script);
        EXPECT_EQ(render_launch_agent(c.parts), c.plist);
    }
}

TEST(AutostartTest, RefusesWhatAFormatCannotCarry) {
    // A line break or carriage return is refused by the desktop entry and the script.
    for (const std::string bad : {"/opt/a\nb", "/opt/a\rb"}) {
        EXPECT_THROW(render_desktop_entry({bad}), std::invalid_argument);
        EXPECT_THROW(render_command_script({bad}), std::invalid_argument);
    }
    // The desktop entry also refuses other control bytes, the tab, DEL and the byte 0xff.
    for (const std::string bad : {"/opt/a\x01" "b", "/opt/a\tb", "/opt/a\x7f" "b", "/opt/a\xff" "b"}) {
        EXPECT_THROW(render_desktop_entry({bad}), std::invalid_argument) << bad;
    }
    // The property list keeps tab, newline and carriage return as numeric character references,
    // but refuses other control bytes and 0xff, as the next lines check.
    EXPECT_EQ(render_launch_agent({"a\tb\nc\rd"}), PLIST_HEAD + "    <string>a&#9;b&#10;c&#13;d</string>\n" + PLIST_TAIL);
    EXPECT_THROW(render_launch_agent({"a\x01" "b"}), std::invalid_argument);
    EXPECT_THROW(render_launch_agent({"a\x1b" "b"}), std::invalid_argument);
    EXPECT_THROW(render_launch_agent({"a\xff" "b"}), std::invalid_argument);
}

// Each system's entry lies under home. On Windows, appdata, once set, replaces the
// home/AppData/Roaming prefix.
TEST(AutostartTest, EntryPathsOfEachSystem) {
    AutostartEnvironment environment;
    environment.home = "/home/u";
    environment.system = DesktopSystem::unix_like;
    EXPECT_EQ(autostart_entry_path(environment), "/home/u/.config/autostart/corvanta.desktop");
    environment.system = DesktopSystem::macos;
    EXPECT_EQ(autostart_entry_path(environment), "/home/u/Library/LaunchAgents/com.corvanta.app.plist");
    environment.system = DesktopSystem::windows;
    EXPECT_EQ(autostart_entry_path(environment),
              "/home/u/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/Corvanta.cmd");
    environment.appdata = "/roaming";
    EXPECT_EQ(autostart_entry_path(environment), "/roaming/Microsoft/Windows/Start Menu/Programs/Startup/Corvanta.cmd");
}

TEST(AutostartTest, MacBundleStartsThroughOpen) {
    TempDir dir;
    // The executable sits inside an ".APP" folder in upper case, so bundle detection is shown not
    // to depend on the extension's case.
    const auto executable = dir.write("Corvanta.APP/Contents/MacOS/corvanta", "x");
    AutostartEnvironment environment;
    environment.system = DesktopSystem::macos;
    environment.executable = executable;
    EXPECT_EQ(mac_app_bundle_path(environment), dir.path() / "Corvanta.APP");
    EXPECT_EQ(autostart_exec_parts(environment), (Parts{"/usr/bin/open", "-a", (dir.path() / "Corvanta.APP").string()}));
    // A path shaped like a bundle that is not on disk falls back to starting the executable
    // directly.
    environment.executable = dir.path() / "gone.app" / "corvanta";  // a bundle path that does not exist
    EXPECT_EQ(autostart_exec_parts(environment), Parts{environment.executable.string()});
    environment.executable = "/usr/local/bin/corvanta";
    EXPECT_EQ(mac_app_bundle_path(environment), std::nullopt);
    environment.system = DesktopSystem::unix_like;
    environment.executable = executable;
    // On a non-macOS system no bundle is looked for, even for a real bundle path.
    EXPECT_EQ(mac_app_bundle_path(environment), std::nullopt);
    EXPECT_EQ(autostart_exec_parts(environment), Parts{executable.string()});
}

TEST(AutostartTest, EnablingAndDisablingTwiceUnderAPrivateHome) {
    for (const DesktopSystem system : {DesktopSystem::unix_like, DesktopSystem::windows, DesktopSystem::macos}) {
        SCOPED_TRACE(static_cast<int>(system));
        TempDir home;
        AutostartEnvironment environment;
        environment.system = system;
        environment.home = home.path();
        environment.executable = "/opt/my apps/100%/corvanta";
        const auto entry = autostart_entry_path(environment);
        // The expected text comes from the same renderer for this system, so the path with a space
        // and '%' goes through that system's escaping.
        const std::string expected = render_autostart_entry(system, {environment.executable.string()});

        // Enabling twice must succeed and leave the same content, and disabling twice must succeed
        // even once the entry is already gone.
        for (int round = 0; round < 2; ++round) {
            const AutostartResult on = set_autostart_enabled(true, environment);
            ASSERT_TRUE(on.ok) << on.error;
            EXPECT_EQ(read_file(entry), expected);
        }
        // Only the entry is left in its folder: no temporary file stays behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);
        for (int round = 0; round < 2; ++round) {
            const AutostartResult off = set_autostart_enabled(false, environment);
            EXPECT_TRUE(off.ok) << off.error;
            EXPECT_FALSE(std::filesystem::exists(entry));
        }
    }
}

TEST(AutostartTest, FailuresComeBackAsText) {
    TempDir home;
    // ".config" is a plain file, so the autostart folder beneath it cannot be created.
    home.write(".config", "a file where the folder should be");
    AutostartEnvironment environment;
    environment.system = DesktopSystem::unix_like;
    environment.home = home.path();
    environment.executable = "/opt/corvanta";
    const AutostartResult on = set_autostart_enabled(true, environment);
    EXPECT_FALSE(on.ok);
    EXPECT_FALSE(on.error.empty());

    // A fresh home below the temporary one avoids the blocking ".config" file, so only the line
    // break can cause the refusal.
    environment.home = home.path() / "h";
    environment.executable = "/opt/bad\npath";
    const AutostartResult refused = set_autostart_enabled(true, environment);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("line break"), std::string::npos) << refused.error;
    EXPECT_FALSE(std::filesystem::exists(autostart_entry_path(environment)));

    // An existing entry that cannot be replaced keeps its content.
    TempDir locked;
    environment.home = locked.path();
    environment.executable = "/opt/new";
    const auto entry = autostart_entry_path(environment);
    locked.write(".config/autostart/corvanta.desktop", "old");
    ::chmod(entry.parent_path().c_str(), 0500);
    // Mode 0500 leaves the owner read and search rights but no write, so the entry cannot be
    // replaced. Root ignores these rights, so the check runs only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(set_autostart_enabled(true, environment).ok);
        EXPECT_EQ(read_file(entry), "old");
    }
    ::chmod(entry.parent_path().c_str(), 0700);
}

TEST(AutostartTest, CurrentEnvironmentNamesTheRunningProgram) {
    const auto environment = AutostartEnvironment::current();
    EXPECT_TRUE(environment.executable.is_absolute());
    EXPECT_TRUE(std::filesystem::exists(environment.executable));
    EXPECT_FALSE(environment.home.empty());
}


// A desktop launcher runs the written entry of a program whose path holds "%"
// and the characters the quoting must carry.
TEST(AutostartTest, ALauncherStartsTheWrittenEntry) {
    // Needs gio to launch a desktop entry the way a desktop would, so the test is skipped where
    // gio is missing.
    if (run_process({"sh", "-c", "command -v gio"}).exit_code != 0) GTEST_SKIP() << "no desktop launcher (gio) here";
    // The folder names carry '%', a quote, '$', a backtick, a double quote and a backslash, all of
    // which the Exec quoting must pass through intact.
    for (const std::string folder : {"100% sure", "plain", "it's $HOME `x` \"q\" \\ 50%d"}) {
        SCOPED_TRACE(folder);
        TempDir dir;
        const auto marker = dir / "ran";
        // The fake program writes its own $0, which is the path it was started under, to the
        // marker file.
        const auto program = dir.write(folder + "/corvanta", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
        // perms::owner_all replaces the mode by default, so the script becomes executable for its
        // owner.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        AutostartEnvironment environment;
        environment.system = DesktopSystem::unix_like;
        environment.home = dir.path();
        environment.executable = program;
        ASSERT_TRUE(set_autostart_enabled(true, environment).ok);

        const ProcessResult launched = run_process({"gio", "launch", autostart_entry_path(environment).string()});
        EXPECT_EQ(launched.exit_code, 0) << launched.stderr_text;
        // gio launch may return before the program has run, so the test waits for the marker, and
        // then for its full content in case it is read mid-write.
        ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(marker); }));
        EXPECT_TRUE(testing::wait_until([&] { return read_file(marker) == program.string() + "\n"; }));
    }
}

}  // namespace
}  // namespace corvanta
