/*
 * Checks run_process, which starts a command from an argument vector without a shell and collects
 * both output streams and the exit code. It decodes the output as UTF-8, with a per-line callback
 * or raw bytes as options. It ends the child on timeout, cancel or callback exception, first with
 * SIGTERM and then with SIGKILL after a grace period. It reports start failures with the system's
 * message, uses a given environment including its PATH, and keeps stray descriptors from the
 * child. find_executable, detail::await_exec and the rule that no child outlives the program are
 * checked as well.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/child_start_posix.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using corvanta::testing::TempDir;

std::vector<std::string> shell(const std::string& script, std::vector<std::string> args = {}) {
    // "sh" fills $0, so the extra arguments reach the script as $1 onwards and "$@".
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ProcessTest, CapturesBothStreamsAndExitStatus) {
    const auto result = run_process(shell("printf out; printf err >&2; exit 3"));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.stdout_text, "out");
    EXPECT_EQ(result.stderr_text, "err");
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(run_process({"true"}).ok());
}

TEST(ProcessTest, ArgumentsReachTheChildVerbatimAndStdinIsEmpty) {
    const std::vector<std::string> args{"a b", "$HOME", "", ";ls", "*", "'\"", "été"};
    // cat copies standard input; nothing after the bracketed lines shows that input is empty and
    // at end of file, since otherwise cat would block.
    const auto result = run_process(shell("printf '[%s]\\n' \"$@\"; cat", args));
    ASSERT_TRUE(result.ok()) << result.start_error;
    EXPECT_EQ(result.stdout_text, "[a b]\n[$HOME]\n[]\n[;ls]\n[*]\n['\"]\n[été]\n");
}

TEST(ProcessTest, DrainsLargeOutputOnBothStreams) {
    // Megabytes to standard error before anything to standard output: a runner
    // that reads one stream at a time deadlocks here.
    const auto result = run_process(
        shell("head -c 4000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.stderr_text.size(), 4000000u);
    EXPECT_EQ(result.stdout_text.size(), 3000000u);
    EXPECT_EQ(result.stderr_text.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessTest, ReplacesInvalidUtf8) {
    const auto result = run_process(shell("printf 'a\\377b\\n'; printf '\\303' >&2"));
    // The lone byte \377 and the unfinished sequence \303 are each replaced by U+FFFD, the bytes
    // EF BF BD.
    EXPECT_EQ(result.stdout_text, "a\xEF\xBF\xBD" "b\n");
    EXPECT_EQ(result.stderr_text, "\xEF\xBF\xBD");
    ProcessOptions raw;
    raw.raw_stdout = true;
    EXPECT_EQ(run_process(shell("printf 'a\\377b'"), raw).stdout_text, "a\377b");
}

TEST(ProcessTest, DeliversStdoutLinesToTheCallback) {
    std::vector<std::string> lines;
    bool started = false;
    ProcessOptions options;
    options.on_started = [&] { started = true; };
    options.on_stdout_line = [&](const std::string& line) {
        EXPECT_TRUE(started);
        lines.push_back(line);
    };
    // Lines end at "\n" with a trailing "\r" removed, and the empty line is still delivered.
    // "th\377" and "ree" arrive separately but join into one last line without a break, and
    // decoding happens on the joined line. With the callback set, stdout_text stays empty.
    const auto result = run_process(shell("printf 'one\\ntwo\\r\\n\\n'; sleep 0.2; printf 'th\\377'; printf 'ree'"), options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "th\xEF\xBF\xBDree"}));
    EXPECT_TRUE(result.stdout_text.empty());
}

TEST(ProcessTest, CallbackFailureStopsTheChildAndIsRethrown) {
    ProcessOptions options;
    options.on_stdout_line = [](const std::string&) { throw std::runtime_error("reader gave up"); };
    const auto start = Clock::now();
    // The exception ends the 30-second sleep, so the call returns well within 5 seconds.
    EXPECT_THROW(run_process(shell("echo x; exec sleep 30"), options), std::runtime_error);
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(ProcessTest, TimeOutTerminatesTheChild) {
    ProcessOptions options;
    // Long enough for a shell on a busy machine to print its first line.
    options.timeout = 2s;
    const auto start = Clock::now();
    const auto result = run_process(shell("echo begun; exec sleep 30"), options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.cancelled);
    // A child ended by a signal reports the negative signal number as its exit code.
    EXPECT_EQ(result.exit_code, -SIGTERM);
    EXPECT_EQ(result.stdout_text, "begun\n");
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST(ProcessTest, StopKillsAChildThatIgnoresTermination) {
    struct Case {
        const char* name;
        bool use_event;
    };
    for (const Case c : {Case{"cancel event", true}, Case{"cancel predicate", false}}) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.terminate_grace = 700ms;
        // Stop only once the child has said that it ignores termination; on a
        // busy machine the shell may take a while to get there.
        std::atomic<bool> ready{false};
        options.on_stdout_line = [&](const std::string& line) {
            if (line == "ready") ready = true;
        };
        auto event = std::make_shared<CancelEvent>();
        if (c.use_event) {
            options.cancel_event = event;
        } else {
            // In the predicate case the event is still set by the thread below, but only the
            // predicate is watched.
            options.cancel_requested = [&] { return ready.load(); };
        }
        std::thread setter([&] {
            const auto limit = Clock::now() + 60s;
            while (!ready && Clock::now() < limit) std::this_thread::sleep_for(5ms);
            event->set();
        });
        const auto start = Clock::now();
        // trap '' TERM makes the shell ignore SIGTERM, so only SIGKILL after the grace period ends
        // it. An elapsed time of at least 0.7 seconds shows that the grace period was waited out.
        const auto result = run_process(shell("trap '' TERM; echo ready; while :; do sleep 0.05; done"), options);
        setter.join();
        const double elapsed = seconds_since(start);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.exit_code, -SIGKILL);
        EXPECT_GE(elapsed, 0.7);
        EXPECT_LT(elapsed, 30.0);
    }
}

TEST(ProcessTest, ReportsStartFailuresWithTheSystemMessage) {
    TempDir dir;
    const auto plain = dir.write("not_executable", "#!/bin/sh\necho hi\n");
    struct Case {
        std::string program;
        std::string message;
    };
    // A directory, like a file without execute permission, fails with "Permission denied".
    for (const Case& c : {Case{"corvanta-no-such-program", "No such file or directory"},
                          Case{(dir / "missing").string(), "No such file or directory"},
                          Case{plain.string(), "Permission denied"},
                          Case{dir.path().string(), "Permission denied"}}) {
        SCOPED_TRACE(c.program);
        const auto result = run_process({c.program, "-version"});
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.start_error.find(c.message), std::string::npos) << result.start_error;
    }
    // No command, or an empty program name: refused before anything is looked up or started.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{}, std::vector<std::string>{"", "x"}}) {
        const auto result = run_process(argv);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.start_error, std::generic_category().message(EINVAL) + ": empty command");
    }
}

TEST(ProcessTest, AddsEnvironmentVariablesAndUsesTheirPath) {
    TempDir dir;
    const auto tool = dir.write("corvanta-fake-tool", "#!/bin/sh\nprintf '%s|%s' \"$CORVANTA_A\" \"$HOME\"\n");
    ::chmod(tool.c_str(), 0755);
    ProcessOptions options;
    // PATH from the options is used to find the program, while HOME is still inherited, so added
    // variables extend the environment instead of replacing it.
    options.environment = {{"CORVANTA_A", "x y"}, {"PATH", dir.path().string() + ":/usr/bin:/bin"}};
    const auto result = run_process({"corvanta-fake-tool"}, options);
    ASSERT_TRUE(result.ok()) << result.start_error;
    const char* home = std::getenv("HOME");
    EXPECT_EQ(result.stdout_text, std::string("x y|") + (home ? home : ""));
}

TEST(ProcessTest, ChildInheritsOnlyTheStandardDescriptors) {
    if (::access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc";
    // A descriptor opened without close-on-exec, as a library might leave one.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD returns the lowest free descriptor from 50 upward, without close-on-exec, so only
    // the runner can keep it from the child.
    const int stray = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(stray, 50);
    // The shell's own listing of the folder may show up as descriptor 3.
    const auto result = run_process(shell("cd /proc/$$/fd && for f in *; do [ \"$f\" -gt 3 ] && echo \"$f\"; done; exit 0"));
    ::close(stray);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.stdout_text, "");
}

TEST(ProcessTest, FindsExecutablesOnPath) {
    const auto sh = find_executable("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_TRUE(sh->is_absolute() || sh->string().find('/') != std::string::npos);
    EXPECT_FALSE(find_executable("corvanta-no-such-program").has_value());
    EXPECT_FALSE(find_executable("").has_value());
    TempDir dir;
    const auto plain = dir.write("plain", "data");
    // A file without execute permission and a directory are not returned, even when given by path.
    EXPECT_FALSE(find_executable(plain.string()).has_value());
    EXPECT_FALSE(find_executable(dir.path().string()).has_value());
    // An absolute path to an executable comes back unchanged.
    EXPECT_EQ(find_executable("/bin/sh"), std::filesystem::path("/bin/sh"));
}

TEST(ProcessTest, RunsConcurrentlyFromManyThreads) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Each thread passes its own number, so output crossing between runs would show up as
            // a mismatch.
            const auto r = run_process(shell("printf %s \"$1\"; printf e >&2", {std::to_string(i)}));
            if (r.ok() && r.stdout_text == std::to_string(i) && r.stderr_text == "e") ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 8);
}

// The runner waits for its child's exec through a close-on-exec pipe. Here real
// children hold that pipe's write end the way a starting child does: one closes
// it as an exec would, one writes an errno as a failed exec does, one keeps it
// open and never gets further, as a child stuck before its exec.
TEST(ProcessTest, WaitForTheExecIsBoundedAndEndsChildrenThatFailOrHang) {
    struct Case {
        const char* name;
        const char* script;  // run with the pipe's write end as descriptor 5
        int expected;
    };
    const auto bound = 500ms;
    // On a little-endian machine the four bytes read as the integer 2, which is ENOENT. await_exec
    // returns 0 when the pipe closes, the written errno when one arrives, and -1 when the bound
    // passes.
    for (const Case& c : {Case{"exec", "exec 5>&-; exec sleep 60", 0},
                          Case{"failure", "printf '\\002\\000\\000\\000' >&5; exec sleep 60", ENOENT},
                          Case{"hang", "exec sleep 60", -1}}) {
        SCOPED_TRACE(c.name);
        int fds[2];
        // The pipe is made close-on-exec. posix_spawn_file_actions_adddup2 duplicates the write
        // end as descriptor 5, and that copy does not carry the flag, so the shell holds it until
        // it closes it or execs.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 5);
        std::string sh = "/bin/sh", dash_c = "-c", script = c.script;
        char* child_argv[] = {sh.data(), dash_c.data(), script.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, child_argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);

        const auto started = Clock::now();
        const int got = detail::await_exec(pid, fds[0], bound);
        const double waited = seconds_since(started);
        ::close(fds[0]);
        EXPECT_EQ(got, c.expected);
        if (c.expected < 0) {
            // 0.45 seconds rather than 0.5 leaves slack for clock granularity.
            EXPECT_GE(waited, 0.45);
        } else {
            EXPECT_LT(waited, 30.0);
        }
        int status = 0;
        if (c.expected == 0) {
            // A child that runs is the caller's: it is left alone.
            EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
            ::kill(pid, SIGKILL);
            EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        } else {
            // One that failed or hung has been killed and reaped.
            errno = 0;
            // ECHILD shows that await_exec has already waited for the failed or hung child.
            EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
        }
    }
}

// The child's pid is gone or a zombie waiting for its new parent.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // Without a stat file the process is gone, unless kill still finds it.
    if (!stat) return ::kill(pid, 0) != 0;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    // The state letter follows ") ", and "Z" marks a zombie.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ProcessDeathTest, NoChildOutlivesTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs in a fresh copy of this program, which finds the folder
    // of the parent through the environment.
    std::optional<TempDir> owned;
    // Only the outer run creates the folder; the copy running the death test inherits the variable
    // and writes its pid files there.
    if (!std::getenv("CORVANTA_DEATH_TEST_DIR")) {
        owned.emplace();
        ::setenv("CORVANTA_DEATH_TEST_DIR", owned->path().c_str(), 1);
    }
    const std::filesystem::path dir = std::getenv("CORVANTA_DEATH_TEST_DIR");
    for (const bool clean_exit : {true, false}) {
        SCOPED_TRACE(clean_exit ? "normal exit" : "abrupt exit");
        const auto pid_file = dir / (clean_exit ? "pid_clean" : "pid_abrupt");
        // The child waits up to 200 × 20ms = 4 seconds for the pid file, then leaves either
        // through std::exit, which runs exit handlers, or through ::_exit, which skips them.
        // Either way the sleep it started must end.
        EXPECT_EXIT(
            {
                std::thread([&] { run_process(shell("echo $$ > \"$1\"; exec sleep 30", {pid_file.string()})); })
                    .detach();
                for (int i = 0; i < 200 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(20ms);
                std::this_thread::sleep_for(50ms);
                if (clean_exit) std::exit(0);
                ::_exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        std::ifstream in(pid_file);
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0);
        bool ended = false;
        // The sleep is given up to 150 × 20ms = 3 seconds to disappear or become a zombie.
        for (int i = 0; i < 150 && !ended; ++i) {
            ended = process_ended(pid);
            if (!ended) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(ended) << "child " << pid << " still running";
        if (!ended) ::kill(pid, SIGKILL);
    }
    // The variable is removed only when this run set it.
    if (owned) ::unsetenv("CORVANTA_DEATH_TEST_DIR");
}

}  // namespace
}  // namespace corvanta
