#include "platform/quit_signals.hpp"

#include <utility>

namespace corvanta {

// Windows ends a session through the window's own messages, which the
// toolkit turns into the close the window already handles.
QuitSignals::QuitSignals(std::function<void()> deliver) : deliver_(std::move(deliver)) {}

QuitSignals::~QuitSignals() = default;

}  // namespace corvanta
