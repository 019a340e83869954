#include "platform/desktop_theme.hpp"

#include <cstdlib>

#include "text.hpp"

namespace corvanta {

namespace {

std::optional<std::string> read_environment(const ThemeProbeOptions& options, const char* name) {
    if (options.getenv) return options.getenv(name);
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

bool mentions_dark(std::string_view text) { return to_lower(text).find("dark") != std::string::npos; }

}  // namespace

// Defined per system: the registry on Windows, nothing elsewhere.
std::optional<unsigned long> read_apps_use_light_theme_value();

std::string normalize_theme_choice(std::string_view choice) {
    std::string value = to_lower(trim(choice));
    return value.empty() ? "system" : value;
}

std::optional<std::string> probe_gtk_theme_variable(const ThemeProbeOptions& options) {
    const auto value = read_environment(options, "GTK_THEME");
    if (value && mentions_dark(*value)) return "dark";
    return std::nullopt;
}

std::optional<std::string> probe_gsettings(std::string_view key, const ThemeProbeOptions& options) {
    const ToolRun run =
        options.run({"gsettings", "get", "org.gnome.desktop.interface", std::string(key)}, options.timeout);
    if (!run.succeeded()) return std::nullopt;
    return mentions_dark(run.text) ? "dark" : "light";
}

std::string probe_macos_defaults(const ThemeProbeOptions& options) {
    const ToolRun run = options.run({"defaults", "read", "-g", "AppleInterfaceStyle"}, options.timeout);
    return run.succeeded() && mentions_dark(run.text) ? "dark" : "light";
}

std::string probe_windows_registry(const ThemeProbeOptions& options) {
    const auto value =
        options.read_apps_use_light_theme ? options.read_apps_use_light_theme() : read_apps_use_light_theme_value();
    return value && *value != 0 ? "light" : "dark";
}

std::string detect_system_theme_mode(const ThemeProbeOptions& options) {
    switch (options.system) {
        case DesktopSystem::windows:
            return probe_windows_registry(options);
        case DesktopSystem::macos:
            return probe_macos_defaults(options);
        case DesktopSystem::unix_like:
            break;
    }
    if (probe_gtk_theme_variable(options)) return "dark";
    for (const char* key : {"color-scheme", "gtk-theme"}) {
        if (probe_gsettings(key, options) == "dark") return "dark";
    }
    return "light";
}

std::string effective_theme_mode(std::string_view choice, const std::function<std::string()>& detect) {
    const std::string mode = normalize_theme_choice(choice);
    if (mode == "dark" || mode == "light") return mode;
    return detect() == "light" ? "light" : "dark";
}

std::string effective_theme_mode(std::string_view choice, const ThemeProbeOptions& options) {
    return effective_theme_mode(choice, [&] { return detect_system_theme_mode(options); });
}

}  // namespace corvanta
