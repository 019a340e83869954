/*
 * Finds monitor rectangles. run_xrandr fetches xrandr output through a ToolRunner, trying
 * --listactivemonitors and then --query, and parse_xrandr_monitors reads it line by line into
 * Monitors. The choosers then take the pointer's monitor, the primary or the first. The screen
 * lookups use this on Unix-like systems, the Windows calls on Windows, and the toolkit's size
 * otherwise. remember_monitor_layout wraps a runner with one shared, mutex-guarded cache.
 */
#include "platform/monitors.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "text.hpp"

namespace corvanta {

namespace {

// Geometry digits are bounded by the regular expressions; an absurdly long run
// that overflows int is dropped with its line.
bool to_int(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    // Both the error code and the end pointer are checked, so a value is kept only when every
    // character was read as its digits.
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// The active form is matched on the raw line, because its pattern requires the leading blanks; the
// query form is matched on the trimmed line. In both forms, groups 2 to 5 are width, height, x and
// y.
std::optional<Monitor> parse_line(const std::string& line, bool active_monitors) {
    // Example: " 0: +*DP-1 2560/597x1440/336+0+0  DP-1" gives a primary monitor 2560 by 1440 at 0,
    // 0; the number after each slash is skipped.
    static const std::regex active(R"(^\s+\d+:\s+\+(\*?)\S+\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))");
    static const std::regex query(R"(^\S+\s+connected\s+(primary\s+)?(\d+)x(\d+)\+(-?\d+)\+(-?\d+))");
    // The match points into the text it searched: that text lives as long as the match.
    const std::string trimmed = active_monitors ? std::string() : trim(line);
    std::smatch match;
    Monitor monitor;
    if (active_monitors) {
        if (!std::regex_search(line, match, active)) return std::nullopt;
        // Group 1 is the optional star, which is present but empty on a non-primary line, so its
        // length rather than its matched flag tells the primary.
        monitor.primary = match[1].length() > 0;
    } else {
        if (!std::regex_search(trimmed, match, query)) return std::nullopt;
        monitor.primary = match[1].matched;
    }
    ScreenBounds& b = monitor.bounds;
    if (!to_int(match[2], b.width) || !to_int(match[3], b.height) || !to_int(match[4], b.x) ||
        !to_int(match[5], b.y)) {
        return std::nullopt;
    }
    return monitor;
}

// The first command among --listactivemonitors and --query whose output yields
// an answer gives it.
template <typename Reader>
std::optional<ScreenBounds> run_xrandr(const XrandrOptions& options, Reader read) {
    // A command whose text parses but yields no monitor also moves on to the next command.
    for (const bool active : {true, false}) {
        const ToolRun run = options.run({"xrandr", active ? "--listactivemonitors" : "--query"}, options.timeout);
        if (!run.succeeded() || trim(run.text).empty()) continue;
        if (auto bounds = read(run.text, active)) return bounds;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Monitor> parse_xrandr_monitors(std::string_view output, bool active_monitors) {
    std::vector<Monitor> monitors;
    std::size_t begin = 0;
    // The <= reads a last line that has no line break; output ending in "\n" adds one empty final
    // line, which matches nothing. Example: "a\r\nb" gives "a" and "b".
    while (begin <= output.size()) {
        std::size_t end = output.find('\n', begin);
        if (end == std::string_view::npos) end = output.size();
        std::string line(output.substr(begin, end - begin));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto monitor = parse_line(line, active_monitors)) monitors.push_back(*monitor);
        begin = end + 1;
    }
    return monitors;
}

std::optional<ScreenBounds> parse_xrandr_monitor_output(std::string_view output, bool active_monitors,
                                                        bool prefer_pointer, PointerPosition pointer) {
    std::optional<ScreenBounds> first, primary, under_pointer;
    for (const Monitor& monitor : parse_xrandr_monitors(output, active_monitors)) {
        if (!first) first = monitor.bounds;
        if (monitor.primary && !primary) primary = monitor.bounds;
        if (prefer_pointer && monitor.bounds.contains(pointer.x, pointer.y)) under_pointer = monitor.bounds;
    }
    // The pointer's monitor wins over the primary, which wins over the first; with the default
    // pointer at -1, -1, only a monitor reaching negative coordinates can hold it.
    if (under_pointer) return under_pointer;
    if (primary) return primary;
    return first;
}

std::optional<ScreenBounds> parse_xrandr_monitor_output_for_point(std::string_view output, bool active_monitors,
                                                                  int x, int y) {
    const auto monitors = parse_xrandr_monitors(output, active_monitors);
    if (monitors.empty()) return std::nullopt;
    for (const Monitor& monitor : monitors) {
        if (monitor.bounds.contains(x, y)) return monitor.bounds;
    }
    return monitors.front().bounds;
}

// Every copy of the returned runner shares one Memory through the shared_ptr, so the cache and the
// silent flag span all copies.
ToolRunner remember_monitor_layout(ToolRunner inner, std::function<std::string()> screen_key) {
    struct Memory {
        std::mutex lock;
        std::string screen;
        bool silent = false;
        std::map<std::vector<std::string>, ToolRun> answers;
    };
    auto memory = std::make_shared<Memory>();
    return [inner = std::move(inner), screen_key = std::move(screen_key), memory](
               const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
        // screen_key runs before the mutex is taken, so a slow key holds up no other caller; a
        // changed key empties the cache and clears silent.
        const std::string screen = screen_key ? screen_key() : std::string();
        std::lock_guard guard(memory->lock);
        if (screen != memory->screen) {
            memory->screen = screen;
            memory->silent = false;
            memory->answers.clear();
        }
        // After a run that never ran, every call until the screen changes gets a default ToolRun
        // without running anything.
        if (memory->silent) return ToolRun{};
        if (const auto found = memory->answers.find(argv); found != memory->answers.end()) return found->second;
        // One run at a time: a second window asking meanwhile waits for this answer.
        ToolRun run = inner(argv, timeout);
        if (!run.ran) memory->silent = true;
        // Answers are kept whether the command succeeded or not, keyed by argv alone, so a later
        // call with a different timeout still gets the stored result.
        memory->answers.emplace(argv, run);
        return run;
    };
}

std::optional<ScreenBounds> get_linux_monitor_bounds(bool prefer_pointer, PointerPosition pointer,
                                                     const XrandrOptions& options) {
    return run_xrandr(options, [&](const std::string& text, bool active) {
        return parse_xrandr_monitor_output(text, active, prefer_pointer, pointer);
    });
}

std::optional<ScreenBounds> get_linux_monitor_bounds_for_point(int x, int y, const XrandrOptions& options) {
    return run_xrandr(options, [&](const std::string& text, bool active) {
        return parse_xrandr_monitor_output_for_point(text, active, x, y);
    });
}

ScreenBounds fallback_screen_bounds(int toolkit_width, int toolkit_height) {
    // The toolkit's size is the real screen when xrandr is missing: a smaller
    // one is used as it is, so that no window reaches beyond its edge. Only a
    // size the toolkit cannot tell falls back to 1280 x 800.
    return {0, 0, toolkit_width > 0 ? toolkit_width : 1280, toolkit_height > 0 ? toolkit_height : 800};
}

ScreenBounds get_preferred_screen_bounds(const ScreenQuery& query) {
    std::optional<ScreenBounds> found;
    if (query.system == DesktopSystem::unix_like) {
        found = get_linux_monitor_bounds(query.prefer_pointer, query.pointer, query.xrandr);
    } else if (query.system == DesktopSystem::windows) {
        found = get_windows_virtual_screen_bounds();
    }
    if (found) return *found;
    return fallback_screen_bounds(query.toolkit_width, query.toolkit_height);
}

ScreenBounds get_screen_bounds_for_point(int x, int y, const ScreenQuery& query) {
    std::optional<ScreenBounds> found;
    if (query.system == DesktopSystem::unix_like) {
        found = get_linux_monitor_bounds_for_point(x, y, query.xrandr);
    } else if (query.system == DesktopSystem::windows) {
        found = get_windows_monitor_bounds_for_point(x, y);
    }
    if (found) return *found;
    // The fallback prefers the pointer given in query, not x and y, before the primary and the
    // first monitor.
    ScreenQuery preferred = query;
    preferred.prefer_pointer = true;
    return get_preferred_screen_bounds(preferred);
}

}  // namespace corvanta
