// The shell's "open" action: ShellExecuteW hands the file to its registered
// application and returns; no child of ours is left to wait for.
#include "platform/windows_text.hpp"
#include <shellapi.h>

#include <string>

#include "platform/open_file.hpp"

namespace corvanta {

namespace fs = std::filesystem;

using windows::system_message;

std::string open_with_system_default_app(const fs::path& path, const OpenFileOptions&) {
    if (path.empty()) return "No file given.";
    std::error_code error;
    const fs::path target = fs::absolute(path, error);
    if (error) return error.message();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    const std::wstring file = target.wstring();
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return system_message(::GetLastError());
    return "";
}

}  // namespace corvanta
