/*
 * Holds the per-run state that a system's run_process drives while waiting for a child. ChildRun
 * records whether the child has exited, is being stopped or has been killed, when the deadline,
 * kill and drain times fall, and any exception thrown by on_started or on_stdout_line. Output
 * passes through take_stdout and flush_stdout, stop_due, kill_due and finished are asked with the
 * current time, and finish comes last. options_ is a reference, so the ProcessOptions must outlive
 * the ChildRun.
 */
#include "platform/process_common.hpp"

#include <algorithm>
#include <utility>

#include "text.hpp"

namespace corvanta::detail {

bool cancel_requested(const ProcessOptions& options) {
    // The event is checked first; the callback is called only when it is set.
    if (options.cancel_event && options.cancel_event->is_set()) return true;
    return options.cancel_requested && options.cancel_requested();
}

ChildRun::ChildRun(const ProcessOptions& options, Clock::time_point start_time)
    : options_(options),
      has_deadline_(options.timeout.has_value()),
      deadline_(start_time + options.timeout.value_or(std::chrono::milliseconds(0))),
      poll_step_(std::max(options.poll_interval, std::chrono::milliseconds(1))) {}

void ChildRun::started() {
    if (!options_.on_started) return;
    try {
        options_.on_started();
    } catch (...) {
        callback_error_ = std::current_exception();
    }
}

void ChildRun::deliver(std::string_view line) {
    if (callback_error_) return;
    // "done\r" is delivered as "done".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
        options_.on_stdout_line(sanitize_utf8(line));
    } catch (...) {
        callback_error_ = std::current_exception();
    }
}

void ChildRun::take_stdout(std::string_view data) {
    if (!options_.on_stdout_line) {
        out_raw_.append(data);
        return;
    }
    pending_line_.append(data);
    std::size_t begin = 0;
    // With pending "ab\ncd", "ab" is delivered, begin becomes 3 and the erase keeps "cd" for the
    // next chunk.
    for (std::size_t nl; (nl = pending_line_.find('\n', begin)) != std::string::npos; begin = nl + 1) {
        deliver(std::string_view(pending_line_).substr(begin, nl - begin));
    }
    pending_line_.erase(0, begin);
}

void ChildRun::flush_stdout() {
    if (options_.on_stdout_line && !pending_line_.empty()) deliver(pending_line_);
    pending_line_.clear();
}

void ChildRun::note_exit(Clock::time_point now) {
    exited_ = true;
    drain_until_ = now + options_.drain_after_exit;
}

bool ChildRun::stop_due(Clock::time_point now, ProcessResult& result) {
    if (exited_ || stopping_) return false;
    if (callback_error_) {
        // The run ends as it is: neither timed out nor cancelled.
    } else if (has_deadline_ && now >= deadline_) {
        result.timed_out = true;
    } else if (cancel_requested(options_)) {
        result.cancelled = true;
    } else {
        return false;
    }
    stopping_ = true;
    // A stop at time t with the default grace makes kill_due true from t + 3 s.
    kill_at_ = now + options_.terminate_grace;
    return true;
}

bool ChildRun::kill_due(Clock::time_point now) {
    if (!stopping_ || exited_ || killed_ || now < kill_at_) return false;
    killed_ = true;
    return true;
}

bool ChildRun::finished(Clock::time_point now, bool streams_ended) const {
    // drain_until_ is only meaningful once note_exit has run, which exited_ guarantees here.
    return exited_ && (streams_ended || now >= drain_until_);
}

void ChildRun::finish(ProcessResult& result, std::string_view stderr_bytes) {
    // out_raw_ is moved or copied out, so finish belongs at the very end of the run.
    result.stdout_text = options_.raw_stdout ? std::move(out_raw_) : sanitize_utf8(out_raw_);
    result.stderr_text = sanitize_utf8(stderr_bytes);
    if (callback_error_) std::rethrow_exception(callback_error_);
}

}  // namespace corvanta::detail
