#include "platform/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>

namespace corvanta {

namespace {

// The write end of the pipe the handler writes to; -1 while nothing listens.
std::atomic<int> g_signal_pipe{-1};

constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGINT};

extern "C" void _on_quit_signal(int signal_number) {
    const int saved_errno = errno;
    const int fd = g_signal_pipe.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signal_number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void _set_handler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : QUIT_SIGNALS) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> deliver) : deliver_(std::move(deliver)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("Corvanta: no quit on SIGTERM");
        return;
    }
    // A burst of signals while the watcher is busy must not block the handler.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    read_fd_ = fds[0];
    g_signal_pipe.store(fds[1]);
    watcher_ = std::thread([this] {
        char byte;
        for (;;) {
            const ssize_t n = ::read(read_fd_, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the write end was closed: no more signals
            try {
                if (deliver_) deliver_();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Corvanta: the quit on a signal failed: %s\n", error.what());
            } catch (...) {
            }
        }
    });
    _set_handler(_on_quit_signal);
}

QuitSignals::~QuitSignals() {
    if (read_fd_ < 0) return;
    _set_handler(SIG_DFL);
    const int write_fd = g_signal_pipe.exchange(-1);
    if (write_fd >= 0) ::close(write_fd);
    if (watcher_.joinable()) watcher_.join();
    ::close(read_fd_);
}

}  // namespace corvanta
