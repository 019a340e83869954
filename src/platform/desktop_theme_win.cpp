// The light/dark preference of Windows apps, from the current user's registry.
#include "platform/windows_text.hpp"

#include <optional>

namespace corvanta {

std::optional<unsigned long> read_apps_use_light_theme_value() {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return static_cast<unsigned long>(value);
}

}  // namespace corvanta
