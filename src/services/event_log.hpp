// The optional event log: one appended UTF-8 line per event of a manual batch,
// an automation pass or the desktop integration, written only when logging is on
// and its level takes the line's scope. Any thread may call every function;
// appends are serialised by one lock held across open, write and close, so lines
// from the UI thread and the automation worker never interleave. Writing never
// fails outward: an event that cannot be written is lost without a message.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace corvanta {

inline constexpr std::string_view LOG_SCOPE_MANUAL_EXEC = "manual_exec";
inline constexpr std::string_view LOG_SCOPE_MANUAL_ERROR = "manual_error";
inline constexpr std::string_view LOG_SCOPE_AUTOMATION_EXEC = "automation_exec";
inline constexpr std::string_view LOG_SCOPE_AUTOMATION_ERROR = "automation_error";

// A plain copy of the four logging choices; the UI thread hands a fresh one in
// whenever one of them changes.
struct LogSettings {
    bool enabled = false;
    std::string level = "automation_errors";
    std::string path_mode = "default";
    std::string custom_path;
};

// True when a level (trimmed; empty counts as "automation_errors") writes the
// scope. Unknown levels and scopes write nothing.
bool level_writes_scope(std::string_view level, std::string_view scope);

// The message as it stands on its line: white space trimmed at both ends, then
// line breaks, other control characters and the Unicode line separators written
// as escapes ("\n", "\r", "\t", "\x07", "\u2028"), so no value can start a line of
// its own. Invalid UTF-8 becomes U+FFFD.
std::string escape_log_message(std::string_view message);

class EventLog {
public:
    using Clock = std::function<std::string()>;  // local time "%Y-%m-%d %H:%M:%S"

    EventLog();
    // Tests give a fixed clock.
    explicit EventLog(Clock clock);

    void set_settings(LogSettings settings);
    LogSettings settings() const;

    // The log file: the custom folder ("~" expanded) in mode "custom" with a
    // non-empty folder text, else the application folder.
    std::filesystem::path get_logging_output_path() const;
    bool should_write_log(std::string_view scope) const;
    // "[time] [scope] message" with the message escaped, without a line end:
    // the form of every line of the log, also of lines others append to it.
    std::string format_line(std::string_view scope, std::string_view message) const;
    // Appends "[time] [scope] message" and the platform's line end when the
    // scope is written; creates the log folder with its parents first.
    void write_app_log(std::string_view scope, std::string_view message);

private:
    static std::filesystem::path output_path_for(const LogSettings& settings);

    mutable std::mutex lock_;  // guards settings_ and every append
    LogSettings settings_;
    Clock clock_;
};

}  // namespace corvanta
