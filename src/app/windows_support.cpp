#include "app/windows_support.hpp"

namespace corvanta {

int run_dpi_awareness_chain(const std::vector<DpiAwarenessCall>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        bool ran = false;
        try {
            ran = calls[i] && calls[i]();
        } catch (...) {
            ran = false;
        }
        if (ran) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace corvanta
