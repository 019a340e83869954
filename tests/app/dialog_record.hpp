// The controller's alerts and questions caught through its dialog hooks, for
// the tests that check what a person would have been told or asked.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/corvanta_app.hpp"

namespace corvanta::testing {

struct ShownAlert {
    std::string kind, message;
    bool operator==(const ShownAlert&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const ShownAlert& alert) {
        return os << alert.kind << ": " << alert.message;
    }
};

struct DialogRecord {
    std::vector<ShownAlert> alerts;
    std::vector<std::string> questions;  // their messages
    // Answers each question; "no" while unset.
    std::function<bool()> answer;
};

// Every later alert and question of app goes into seen, which must outlive
// them.
inline void record_dialogs(CorvantaApp& app, DialogRecord& seen) {
    app.dialog_hooks.alert = [&seen](std::string_view kind, const std::string&, const std::string& message) {
        seen.alerts.push_back({std::string(kind), message});
    };
    app.dialog_hooks.ask = [&seen](const std::string&, const std::string& message, const std::string&) {
        seen.questions.push_back(message);
        return seen.answer ? seen.answer() : false;
    };
}

// Questions are answered from answers in order, "no" once they run out.
inline void record_dialogs(CorvantaApp& app, DialogRecord& seen, std::vector<bool> answers) {
    auto pending = std::make_shared<std::vector<bool>>(std::move(answers));
    seen.answer = [pending] {
        if (pending->empty()) return false;
        const bool answer = pending->front();
        pending->erase(pending->begin());
        return answer;
    };
    record_dialogs(app, seen);
}

}  // namespace corvanta::testing
