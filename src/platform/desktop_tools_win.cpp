// The system encoding on Windows: the ANSI code page, which console tools
// without a UTF-8 manifest print in.
#include "platform/windows_text.hpp"

#include <string>

#include "platform/desktop_tools.hpp"

namespace corvanta {

std::filesystem::path running_executable_path() {
    // 32768 wide characters covers the longest extended-length path.
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer size means the name was cut off, so it is treated as unknown.
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

std::optional<std::string> decode_system_text(std::string_view bytes) {
    // Empty input returns an empty string at once, because a zero-length conversion reports
    // failure.
    if (bytes.empty()) return std::string();
    const int size = static_cast<int>(bytes.size());
    // The call is made twice: first with no buffer to get the size, then to convert.
    // MB_ERR_INVALID_CHARS makes any byte invalid in the ANSI code page return 0, which becomes
    // nullopt.
    const int wide_size = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide_size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), wide_size);
    // The same size-then-convert pass encodes the wide text as UTF-8.
    const int utf8_size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    if (utf8_size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(utf8_size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, out.data(), utf8_size, nullptr, nullptr);
    return out;
}

}  // namespace corvanta
