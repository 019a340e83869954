// The system encoding on Unix: the character set of the locale that the
// environment selects (LC_ALL, LC_CTYPE, LANG), whatever this process set.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/desktop_tools.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

// newlocale with "" builds LC_CTYPE from the environment variables alone, whatever setlocale this
// process called. If no locale can be built, the text is read as UTF-8.
std::string environment_codeset() {
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return "UTF-8";
    // The codeset string belongs to the locale, so it is copied into a std::string before
    // freelocale.
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
}

bool reads_as_utf8(const std::string& codeset) {
    const std::string lower = to_lower(codeset);
    // The C and POSIX locales report plain ASCII; desktop tools there still print UTF-8.
    return lower == "utf-8" || lower == "utf8" || lower == "ansi_x3.4-1968" || lower == "ascii" ||
           lower == "us-ascii" || lower.empty();
}

}  // namespace

std::filesystem::path running_executable_path() {
#ifdef __APPLE__
    char buffer[4096];
    std::uint32_t size = sizeof buffer;
    // _NSGetExecutablePath fails when the path does not fit the 4096-byte buffer, and the result
    // is then an empty path.
    if (::_NSGetExecutablePath(buffer, &size) == 0) return std::filesystem::path(buffer);
    return {};
#endif
    std::error_code error;
    // Where /proc/self/exe cannot be read, the error gives an empty path.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::optional<std::string> decode_system_text(std::string_view bytes) {
    // The codeset is looked up on the first call only, so later changes to the environment are not
    // seen.
    static const std::string codeset = environment_codeset();
    if (reads_as_utf8(codeset)) {
        if (!is_valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    iconv_t converter = ::iconv_open("UTF-8", codeset.c_str());
    // If iconv has no converter for the codeset, the bytes are accepted only when they are already
    // valid UTF-8.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        if (!is_valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    std::string out;
    // iconv takes a non-const char**, so the view is copied into a mutable string.
    std::string input(bytes);
    char* in_ptr = input.data();
    std::size_t in_left = input.size();
    char buffer[4096];
    bool ok = true;
    while (in_left > 0) {
        char* out_ptr = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t rc = ::iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
        out.append(buffer, sizeof buffer - out_left);
        // E2BIG only means the 4096-byte buffer is full. The converted part has already been
        // appended, so the loop continues with a fresh buffer; 5000 non-ASCII Latin-1 bytes become
        // 10000 UTF-8 bytes over three rounds. Any other error, such as an invalid or cut-off
        // sequence, fails the whole decode.
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    ::iconv_close(converter);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace corvanta
