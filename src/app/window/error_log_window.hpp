// The error-log window: the failed files of the last manual batch, one line
// each, with an export to the application folder's error log. One window at a
// time; it goes with the controller. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/component.hpp"
#include "models.hpp"

namespace corvanta {

// "<file name>: <translated message>" for each failed result.
std::vector<std::string> error_log_lines(const std::vector<FileJobResult>& failed,
                                         const std::function<std::string(std::string_view)>& t);

class ErrorLogWindow : public Component {
public:
    using Component::Component;
    // Builds the window over owner (replacing an open one) and returns at once.
    void open(const std::string& owner);
    // Appends the current lines to the error log and reports where.
    void export_log();

    tk::Widget window, text, export_button, close_button;
};

}  // namespace corvanta
