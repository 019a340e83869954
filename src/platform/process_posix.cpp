// Child processes on POSIX systems: a child that shares the parent's memory
// until it calls execve (Linux; a copy of it elsewhere and in sanitized builds),
// with every descriptor above the standard three marked close-on-exec in the
// child, both pipes read through poll(), and the child always reaped. On Linux
// a child is killed by the kernel when the program dies; running children are
// also killed at a normal exit.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/child_start_posix.hpp"
#include "platform/process_common.hpp"
#include "text.hpp"

extern char** environ;

namespace corvanta {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string system_message(int err) { return std::generic_category().message(err); }

// Children that are running right now, killed when the program exits normally.
// Kept alive past static destruction on purpose: the exit handler needs it.
struct ChildRegistry {
    std::mutex mutex;
    std::set<pid_t> pids;
};

ChildRegistry& child_registry() {
    static ChildRegistry* registry = new ChildRegistry;
    return *registry;
}

void kill_running_children() {
    ChildRegistry& registry = child_registry();
    std::lock_guard lock(registry.mutex);
    for (const pid_t pid : registry.pids) ::kill(pid, SIGKILL);
}

void register_child(pid_t pid) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(kill_running_children); });
    ChildRegistry& registry = child_registry();
    std::lock_guard lock(registry.mutex);
    registry.pids.insert(pid);
}

// Must run before the child is reaped, so its pid can never be reused while listed.
void unregister_child(pid_t pid) {
    ChildRegistry& registry = child_registry();
    std::lock_guard lock(registry.mutex);
    registry.pids.erase(pid);
}

// Waits for the child and gives its raw wait status, or none when it could not be had.
std::optional<int> reap_child(pid_t pid) {
    unregister_child(pid);
    int status = 0;
    while (true) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return std::nullopt;
    }
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

#ifndef __linux__
bool set_cloexec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}
#endif

// Moves a descriptor above the standard three (the program may have closed them),
// so that the child's dup2 calls never clobber one another.
bool lift_above_std(Fd& fd) {
    if (fd.get() > 2) return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd = Fd(moved);
    return true;
}

// A pipe whose two ends are close-on-exec.
bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
#ifdef __linux__
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
    if (::pipe(fds) != 0) return false;
    set_cloexec(fds[0]);
    set_cloexec(fds[1]);
#endif
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    return lift_above_std(read_end) && lift_above_std(write_end);
}

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_in_path(std::string_view name, const std::string& path_value) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        fs::path candidate{std::string(name)};
        if (is_executable_file(candidate)) return candidate;
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        const std::string dir = path_value.substr(start, end - start);
        const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / std::string(name);
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::string default_search_path() {
    if (const char* value = std::getenv("PATH")) return value;
#ifdef _CS_PATH
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
        std::string buffer(size, '\0');
        ::confstr(_CS_PATH, buffer.data(), size);
        buffer.resize(size - 1);
        return buffer;
    }
#endif
    return "/bin:/usr/bin";
}

// The program's environment with the additions applied, as "NAME=value" texts.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(additions.begin(), additions.end(),
                                          [&](const auto& pair) { return pair.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : additions) {
        if (name.empty() || name.find('=') != std::string::npos) continue;
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// What the child needs, all made before it starts: it may not allocate.
struct ChildStart {
    pid_t parent;
    const char* program;
    char* const* argv;
    char* const* envp;
    int stdin_fd, stdout_fd, stderr_fd, error_fd;
    long max_fd;
};

// The sanitizers keep state per thread (AddressSanitizer its stack records and
// the frames it moves off the stack, ThreadSanitizer its whole history of the
// program's threads) that a child running in the parent's memory would
// overwrite, so sanitized builds start children with a copy of the memory.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define CORVANTA_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define CORVANTA_SANITIZED_BUILD 1
#endif
#if defined(__linux__) && !defined(CORVANTA_SANITIZED_BUILD)
#define CORVANTA_CHILD_SHARES_MEMORY 1
#endif
// The copy is made by the bare system call, not by fork(): fork runs the
// handlers libraries register for it (the toolkit's allocates in the child) and
// the sanitizers' own fork hooks, and in a copy of a threaded program any lock
// another thread held at that moment stays taken for ever.
#if defined(__linux__) && defined(CORVANTA_SANITIZED_BUILD) && (defined(__x86_64__) || defined(__aarch64__))
#define CORVANTA_CHILD_BY_SYSCALL 1
#endif

// The child's code between the start and exec is compiled without sanitizer
// checks: they would reach the sanitizer's runtime, and with it its locks.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define CORVANTA_CHILD_CODE __attribute__((disable_sanitizer_instrumentation, noinline))
#endif
#endif
#ifndef CORVANTA_CHILD_CODE
#if defined(__GNUC__)
#define CORVANTA_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))
#else
#define CORVANTA_CHILD_CODE
#endif
#endif

#ifdef __linux__
// The child calls the kernel directly: the C library's wrappers are what the
// sanitizers intercept (dup2, prctl, _exit, sigaction among them).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr int kernel_signal_count = 64;

CORVANTA_CHILD_CODE void child_report(int fd, int err) { ::syscall(SYS_write, fd, &err, sizeof err); }

[[noreturn]] CORVANTA_CHILD_CODE void child_exit() {
    while (true) ::syscall(SYS_exit_group, 127);
}

CORVANTA_CHILD_CODE long child_dup2(int from, int to) {
#ifdef SYS_dup2
    return ::syscall(SYS_dup2, from, to);
#else
    return ::syscall(SYS_dup3, from, to, 0);  // never equal: the parent keeps them above 2
#endif
}

// Child side between the start and exec: system calls only, and nothing written
// but the child's own stack (without a sanitizer it runs in the parent's memory).
[[noreturn]] CORVANTA_CHILD_CODE void exec_child(const ChildStart& start) {
    // The kernel kills the child when the program dies, however it dies. (The
    // signal follows the starting thread, which waits in run_process until the
    // child is reaped, so it fires only when the whole program goes.)
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != start.parent) child_exit();
    // Every signal is blocked here. A handler of the program must never run in
    // the child, so each caught signal goes back to its default first; ignored
    // ones stay ignored across exec, except the two a child needs as default.
    KernelSigaction dfl;
    dfl.handler = SIG_DFL;
    dfl.flags = 0;
    dfl.restorer = nullptr;
    dfl.mask = 0;
    for (int sig = 1; sig <= kernel_signal_count; ++sig) {
        KernelSigaction current;
        current.handler = SIG_DFL;
        if (::syscall(SYS_rt_sigaction, sig, nullptr, &current, sizeof current.mask) != 0) continue;
        if (current.handler != SIG_DFL && current.handler != SIG_IGN) {
            ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
        }
    }
    ::syscall(SYS_rt_sigaction, SIGPIPE, &dfl, nullptr, sizeof dfl.mask);
    ::syscall(SYS_rt_sigaction, SIGXFSZ, &dfl, nullptr, sizeof dfl.mask);
    const unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

    if (child_dup2(start.stdin_fd, 0) < 0 || child_dup2(start.stdout_fd, 1) < 0 ||
        child_dup2(start.stderr_fd, 2) < 0) {
        child_report(start.error_fd, errno);
        child_exit();
    }
    bool marked = false;
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    marked = ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
#endif
    if (!marked) {
        for (long fd = 3; fd < start.max_fd; ++fd) {
            const long flags = ::syscall(SYS_fcntl, fd, F_GETFD);
            if (flags >= 0) ::syscall(SYS_fcntl, fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    ::syscall(SYS_execve, start.program, start.argv, start.envp);
    child_report(start.error_fd, errno);
    child_exit();
}
#else
// Child side between the start and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const ChildStart& start) {
    // Every signal is blocked here. A handler of the program must never run in
    // the child, so each caught signal goes back to its default first; ignored
    // ones stay ignored across exec, except the two a child needs as default.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
    }
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGXFSZ, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::dup2(start.stdin_fd, 0) < 0 || ::dup2(start.stdout_fd, 1) < 0 || ::dup2(start.stderr_fd, 2) < 0) {
        const int err = errno;
        (void)!::write(start.error_fd, &err, sizeof err);
        ::_exit(127);
    }
    for (long fd = 3; fd < start.max_fd; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::execve(start.program, start.argv, start.envp);
    const int err = errno;
    (void)!::write(start.error_fd, &err, sizeof err);
    ::_exit(127);
}
#endif

#ifdef CORVANTA_CHILD_SHARES_MEMORY
int child_entry(void* arg) { exec_child(*static_cast<const ChildStart*>(arg)); }
#endif

#ifdef CORVANTA_CHILD_BY_SYSCALL
// A copy of the process, as fork() makes, with none of what fork() runs around it.
CORVANTA_CHILD_CODE pid_t copy_process(const ChildStart& start) {
    const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) exec_child(start);
    return static_cast<pid_t>(pid);
}
#endif

// Starts the child; the parent's side returns its pid, or -1 with errno set.
// With all signals blocked, so no handler runs between the start and exec. On
// Linux the child borrows the parent's memory on a stack of its own, and the
// calling thread waits until it has called execve or exited: nothing is copied,
// which is what keeps starting a child cheap for a program of this size.
pid_t start_child(const ChildStart& start) {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = -1;
    int err = 0;
#if defined(CORVANTA_CHILD_SHARES_MEMORY)
    constexpr std::size_t stack_size = 256 * 1024;
    void* stack =
        ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        err = errno;
    } else {
        pid = ::clone(child_entry, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      const_cast<ChildStart*>(&start));
        err = errno;
        ::munmap(stack, stack_size);
    }
#elif defined(CORVANTA_CHILD_BY_SYSCALL)
    pid = copy_process(start);
    err = errno;
#else
    pid = ::fork();
    err = errno;
    if (pid == 0) exec_child(start);
#endif
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return pid;
}

std::string start_error_text(int err, const std::string& program) {
    return system_message(err) + ": '" + program + "'";
}

int ms_until(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

namespace detail {

int await_exec(pid_t pid, int status_fd, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    int exec_errno = -1;
    while (true) {
        pollfd fd{status_fd, POLLIN, 0};
        const int ready = ::poll(&fd, 1, ms_until(until, Clock::now()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // the bound has passed (or poll failed): the child is given up
        int got_errno = 0;
        ssize_t got = 0;
        do {
            got = ::read(status_fd, &got_errno, sizeof got_errno);
        } while (got < 0 && errno == EINTR);
        exec_errno = got == static_cast<ssize_t>(sizeof got_errno) ? got_errno : 0;
        break;
    }
    if (exec_errno == 0) return 0;
    // A child that failed is on its way out; one that hung is stopped here.
    ::kill(pid, SIGKILL);
    reap_child(pid);
    return exec_errno;
}

}  // namespace detail

std::optional<fs::path> find_executable(std::string_view name) {
    return find_in_path(name, default_search_path());
}

namespace {

// The program to start for argv[0], looked up on the run's PATH before the
// child starts (the child may not allocate); none, with the start error in the
// result, when there is no such program.
std::optional<std::string> resolve_program(const std::string& name, const ProcessOptions& options,
                                           ProcessResult& result) {
    std::string search_path = default_search_path();
    for (const auto& [variable, value] : options.environment) {
        if (variable == "PATH") search_path = value;
    }
    if (name.find('/') != std::string::npos) return name;
    const auto found = find_in_path(name, search_path);
    if (!found) {
        result.start_error = start_error_text(ENOENT, name);
        return std::nullopt;
    }
    return found->string();
}

// A child that has called execve, with the parent's ends of its output pipes.
struct Spawned {
    pid_t pid = -1;
    Fd out_read;
    Fd err_read;
};

// Starts the program and waits until it has called execve; none, with the
// start error in the result, when it could not be started (a child that
// failed is reaped).
std::optional<Spawned> spawn_child(const std::string& program, const std::vector<std::string>& argv,
                                   const ProcessOptions& options, ProcessResult& result) {
    std::vector<std::string> arg_texts(argv.begin(), argv.end());
    std::vector<std::string> env_texts = build_environment(options.environment);
    std::vector<char*> arg_ptrs = c_strings(arg_texts);
    std::vector<char*> env_ptrs = c_strings(env_texts);

    Spawned child;
    Fd dev_null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Fd out_write, err_write, status_read, status_write;
    if (!dev_null.valid() || !lift_above_std(dev_null) || !make_pipe(child.out_read, out_write) ||
        !make_pipe(child.err_read, err_write) || !make_pipe(status_read, status_write)) {
        result.start_error = start_error_text(errno, argv.front());
        return std::nullopt;
    }
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd <= 0) max_fd = 1024;

    ChildStart start{::getpid(),      program.c_str(), arg_ptrs.data(),    env_ptrs.data(), dev_null.get(),
                     out_write.get(), err_write.get(), status_write.get(), max_fd};
    child.pid = start_child(start);
    if (child.pid < 0) {
        result.start_error = start_error_text(errno, argv.front());
        return std::nullopt;
    }
    register_child(child.pid);
    dev_null.reset();
    out_write.reset();
    err_write.reset();
    status_write.reset();

    const int exec_errno = detail::await_exec(child.pid, status_read.get(), detail::exec_wait_bound);
    status_read.reset();
    if (exec_errno < 0) {
        result.start_error = "the program did not start within " +
                             std::to_string(detail::exec_wait_bound.count() / 1000) + " s: '" + argv.front() +
                             "'";
        return std::nullopt;
    }
    if (exec_errno != 0) {
        result.start_error = start_error_text(exec_errno, argv.front());
        return std::nullopt;
    }
    return child;
}

// How long the next poll may wait: the poll step, shortened to the next
// moment the stop policy acts at.
int poll_wait_ms(const detail::ChildRun& run, bool streams_ended, int& quiet_backoff_ms) {
    const auto now = Clock::now();
    int wait_ms = static_cast<int>(run.poll_step().count());
    if (run.exited()) return std::min(wait_ms, ms_until(run.drain_until(), now));
    if (run.has_deadline() && !run.stopping()) wait_ms = std::min(wait_ms, ms_until(run.deadline(), now));
    if (run.stopping() && !run.killed()) wait_ms = std::min(wait_ms, ms_until(run.kill_at(), now));
    // Once the child has been asked to stop, look for its exit often.
    if (run.stopping()) wait_ms = std::min(wait_ms, 20);
    // Both pipes ended: the exit follows within moments, so look again
    // soon, backing off in case a child closed its output and lives on.
    if (streams_ended) {
        wait_ms = std::min(wait_ms, quiet_backoff_ms);
        quiet_backoff_ms = std::min(quiet_backoff_ms * 2, 1 << 20);
    }
    return wait_ms;
}

// Reads what is ready on the two pipes, closing each at its end.
void read_ready(Fd& out_read, Fd& err_read, int wait_ms, detail::ChildRun& run, std::string& err_raw) {
    char buffer[65536];
    pollfd fds[2];
    Fd* owners[2];
    nfds_t count = 0;
    for (Fd* fd : {&out_read, &err_read}) {
        if (!fd->valid()) continue;
        fds[count] = pollfd{fd->get(), POLLIN, 0};
        owners[count] = fd;
        ++count;
    }
    const int ready = ::poll(count ? fds : nullptr, count, wait_ms);
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        Fd& fd = *owners[i];
        // A bounded number of reads per stream, so that a flood on one stream
        // never starves the other or the exit and cancel checks.
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                if (&fd == &out_read) {
                    run.take_stdout(std::string_view(buffer, static_cast<std::size_t>(got)));
                } else {
                    err_raw.append(buffer, static_cast<std::size_t>(got));
                }
                if (static_cast<std::size_t>(got) < sizeof buffer) break;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (&fd == &out_read) run.flush_stdout();
            fd.reset();  // end of stream or a read error
            break;
        }
    }
}

// Drains both pipes while the child runs, stopping it by the policy, then
// reaps it and fills in the result.
void wait_for_child(Spawned& child, const ProcessOptions& options, Clock::time_point start_time,
                    ProcessResult& result) {
    const pid_t pid = child.pid;
    auto reap = [pid] { return reap_child(pid); };
    ::fcntl(child.out_read.get(), F_SETFL, ::fcntl(child.out_read.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(child.err_read.get(), F_SETFL, ::fcntl(child.err_read.get(), F_GETFL) | O_NONBLOCK);

    detail::ChildRun run(options, start_time);
    std::string err_raw;
    int quiet_backoff_ms = 1;
    try {
        run.started();
        while (true) {
            const bool streams_ended = !child.out_read.valid() && !child.err_read.valid();
            read_ready(child.out_read, child.err_read, poll_wait_ms(run, streams_ended, quiet_backoff_ms), run,
                       err_raw);

            const auto after = Clock::now();
            if (!run.exited()) {
                siginfo_t info{};
                // WNOWAIT: notice the exit but leave the reaping to reap().
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid) {
                    run.note_exit(after);
                }
            }
            if (run.stop_due(after, result)) ::kill(pid, SIGTERM);
            if (run.kill_due(after)) ::kill(pid, SIGKILL);
            if (run.finished(after, !child.out_read.valid() && !child.err_read.valid())) break;
        }
    } catch (...) {
        ::kill(pid, SIGKILL);
        reap();
        throw;
    }
    run.flush_stdout();
    child.out_read.reset();
    child.err_read.reset();

    if (const auto status = reap()) {
        if (WIFEXITED(*status)) {
            result.exit_code = WEXITSTATUS(*status);
        } else if (WIFSIGNALED(*status)) {
            result.exit_code = -WTERMSIG(*status);
        }
    }
    run.finish(result, err_raw);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    return detail::run_in_steps(argv, options, system_message(EINVAL), resolve_program, spawn_child,
                                wait_for_child);
}

}  // namespace corvanta
