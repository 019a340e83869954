// Work started on a thread of its own while the caller goes on.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace corvanta {

// fn on a thread of its own; an empty future when no thread can be started,
// and the caller then does the work itself.
template <class F>
std::future<std::invoke_result_t<F>> start_on_own_thread(F&& fn) {
    try {
        return std::async(std::launch::async, std::forward<F>(fn));
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace corvanta
