// The kind of desktop platform the program runs on, where behaviour branches on
// it (tests pass another kind). Pure; any thread.
#pragma once

namespace corvanta {

enum class PlatformKind { windows, macos, other };

constexpr PlatformKind current_platform_kind() {
#if defined(_WIN32)
    return PlatformKind::windows;
#elif defined(__APPLE__)
    return PlatformKind::macos;
#else
    return PlatformKind::other;
#endif
}

}  // namespace corvanta
