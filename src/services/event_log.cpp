#include "services/event_log.hpp"

#include <cstdio>
#include <fstream>

#include "constants.hpp"
#include "app_folders.hpp"
#include "number_text.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

void append_escape(std::string& out, unsigned code) {
    char buffer[12];
    switch (code) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (code < 0x100) {
        std::snprintf(buffer, sizeof buffer, "\\x%02x", code);
    } else {
        std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    }
    out += buffer;
}

}  // namespace

bool level_writes_scope(std::string_view level, std::string_view scope) {
    std::string wanted = trim(level);
    if (wanted.empty()) wanted = "automation_errors";
    if (scope == LOG_SCOPE_AUTOMATION_ERROR) {
        return wanted == "automation_errors" || wanted == "batch_automation_errors" || wanted == "errors_executions";
    }
    if (scope == LOG_SCOPE_MANUAL_ERROR) return wanted == "batch_automation_errors" || wanted == "errors_executions";
    if (scope == LOG_SCOPE_AUTOMATION_EXEC || scope == LOG_SCOPE_MANUAL_EXEC) return wanted == "errors_executions";
    return false;
}

std::string escape_log_message(std::string_view message) {
    const std::string text = trim(message);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto code = next_utf8_code_point(text, pos);
        if (!code) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else if (*code < 0x20 || (*code >= 0x7f && *code < 0xa0) || *code == 0x2028 || *code == 0x2029) {
            // C0 and C1 controls (NEL among them), DEL, and the line and paragraph separators.
            append_escape(out, static_cast<unsigned>(*code));
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

EventLog::EventLog() : EventLog([] { return local_time_string("%Y-%m-%d %H:%M:%S"); }) {}

EventLog::EventLog(Clock clock) : clock_(std::move(clock)) {}

void EventLog::set_settings(LogSettings settings) {
    std::lock_guard guard(lock_);
    settings_ = std::move(settings);
}

LogSettings EventLog::settings() const {
    std::lock_guard guard(lock_);
    return settings_;
}

fs::path EventLog::output_path_for(const LogSettings& settings) {
    const std::string custom = trim(settings.custom_path);
    if (settings.path_mode == "custom" && !custom.empty()) return expand_user(custom) / std::string(ERROR_LOG_FILE);
    return error_log_path();
}

fs::path EventLog::get_logging_output_path() const { return output_path_for(settings()); }

bool EventLog::should_write_log(std::string_view scope) const {
    const LogSettings current = settings();
    return current.enabled && level_writes_scope(current.level, scope);
}

std::string EventLog::format_line(std::string_view scope, std::string_view message) const {
    return "[" + clock_() + "] [" + std::string(scope) + "] " + escape_log_message(message);
}

void EventLog::write_app_log(std::string_view scope, std::string_view message) {
    try {
        std::lock_guard guard(lock_);
        if (!settings_.enabled || !level_writes_scope(settings_.level, scope)) return;
        const fs::path path = output_path_for(settings_);
        std::error_code ec;
        if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
        const std::string line = format_line(scope, message) + LINE_END;
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out) return;
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    } catch (...) {
        // The log never fails its caller.
    }
}

}  // namespace corvanta
