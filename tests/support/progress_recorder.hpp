// Records the (stage, fraction) reports of a progress callback, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "events.hpp"

namespace corvanta::testing {

struct ProgressRecorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> seen;

    ProgressCallback callback() {
        return [this](const std::string& stage, double fraction) {
            std::lock_guard lock(mutex);
            seen.emplace_back(stage, fraction);
        };
    }
};

}  // namespace corvanta::testing
