// What running a child has in common on every system, for the per-system
// run_process: its steps (refuse an empty command, resolve, spawn, wait), the
// stop policy (a time-out, a cancellation or a failed callback asks the child
// to stop; once the grace period has passed it is killed; after its exit the
// output still open is read for a bounded time) and the splitting of standard
// output into lines for the callback. A ChildRun belongs to the thread that
// runs the child. Nothing here throws but finish(), which rethrows what a
// callback threw once the child is done.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace corvanta::detail {

using Clock = std::chrono::steady_clock;

// Whether the run's cancel event or cancel callback says stop.
bool cancel_requested(const ProcessOptions& options);

class ChildRun {
public:
    ChildRun(const ProcessOptions& options, Clock::time_point start_time);

    // Calls on_started, keeping what it throws for finish().
    void started();
    // Bytes of standard output: kept whole, or split at line feeds for the
    // callback (each line with a trailing carriage return removed and bad
    // UTF-8 replaced). After a callback has thrown, no more lines are delivered.
    void take_stdout(std::string_view data);
    // Delivers the last line, one that had no line feed.
    void flush_stdout();

    // The child has been seen to exit.
    void note_exit(Clock::time_point now);
    // Whether the child should now be asked to stop: a callback has thrown, the
    // time is up (the result is marked timed out) or the run was cancelled (the
    // result is marked cancelled). Asked once; a stop already begun or an exit
    // gives false.
    bool stop_due(Clock::time_point now, ProcessResult& result);
    // Whether the stopping child should now be killed (once).
    bool kill_due(Clock::time_point now);
    // Whether waiting is over: the child has exited and its output streams have
    // ended, or the drain time after the exit has passed.
    bool finished(Clock::time_point now, bool streams_ended) const;

    bool exited() const { return exited_; }
    bool stopping() const { return stopping_; }
    bool killed() const { return killed_; }
    bool has_deadline() const { return has_deadline_; }
    Clock::time_point deadline() const { return deadline_; }
    Clock::time_point kill_at() const { return kill_at_; }
    Clock::time_point drain_until() const { return drain_until_; }
    // How long one wait for output lasts at most (at least 1 ms).
    std::chrono::milliseconds poll_step() const { return poll_step_; }

    // The captured texts into the result; rethrows what a callback threw.
    void finish(ProcessResult& result, std::string_view stderr_bytes);

private:
    void deliver(std::string_view line);

    const ProcessOptions& options_;
    std::string out_raw_;
    std::string pending_line_;
    std::exception_ptr callback_error_;
    bool exited_ = false;
    bool stopping_ = false;
    bool killed_ = false;
    bool has_deadline_;
    Clock::time_point deadline_;
    Clock::time_point kill_at_{};
    Clock::time_point drain_until_{};
    std::chrono::milliseconds poll_step_;
};

// run_process on every system: an empty command is refused with
// invalid_argument_text (the system's message for an invalid argument);
// otherwise the program is resolved and spawned (each step puts its start
// error in the result and gives none on failure) and the started child is
// waited for. The time limit counts from before the look-up.
template <class Resolve, class Spawn, class Wait>
ProcessResult run_in_steps(const std::vector<std::string>& argv, const ProcessOptions& options,
                           const std::string& invalid_argument_text, Resolve resolve, Spawn spawn, Wait wait) {
    ProcessResult result;
    if (argv.empty() || argv.front().empty()) {
        result.start_error = invalid_argument_text + ": empty command";
        return result;
    }
    const auto start_time = Clock::now();
    const auto program = resolve(argv.front(), options, result);
    if (!program) return result;
    auto child = spawn(*program, argv, options, result);
    if (!child) return result;
    result.started = true;
    wait(*child, options, start_time, result);
    return result;
}

}  // namespace corvanta::detail
