// The message of the exception an action throws, or "<no error>".
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace corvanta::testing {

inline std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no error>";
}

}  // namespace corvanta::testing
