// Root services: operations the main window publishes on its root window so
// that dialogs built elsewhere can use them without knowing the controller.
// A dialog finds them through its master window; each member may be empty, and
// the dialog then falls back to a plain behaviour. UI thread only; never throws.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pickers.hpp"
#include "tk/variable.hpp"

namespace corvanta {

namespace tk {
class Interp;
}


struct DialogSize {
    std::optional<int> width, height, min_width, min_height;
};

struct RootServices {
    std::function<std::string(std::string_view)> t;
    tk::TextVar* language_var = nullptr;
    // The 15 palette colours of the effective theme; empty until styles are built.
    std::map<std::string, std::string> colors;
    std::function<void(const std::string& dialog, const std::string& role, const DialogSize& size)>
        apply_dialog_geometry;
    std::function<void(const std::string& dialog, const std::string& role, std::optional<int> min_width,
                       std::optional<int> min_height, bool keep_current_size_floor)>
        fit_dialog_to_content;
    std::function<bool(const std::string& title, const std::string& message, const std::string& parent)>
        ask_yes_no_dialog;
    std::function<std::string(const std::string& title, const std::vector<FileFilter>& filters)> choose_file;
    std::function<std::vector<std::string>(const std::string& title, const std::vector<FileFilter>& filters)>
        choose_files;
    std::function<std::string(const std::string& title)> choose_directory;
    std::function<std::string(const std::string& title, const std::string& initial_name,
                              const std::string& default_extension)>
        choose_save_file;
    // An information window with a text; width and height 0 keep the "help" role's size.
    std::function<void(const std::string& title, const std::string& message, const std::string& parent, int width,
                       int height)>
        show_info_popup;
    // An alert window: kind "info", "warning" or "error".
    std::function<void(const std::string& kind, const std::string& title, const std::string& message,
                       const std::string& parent)>
        show_alert_dialog;
};

// Publishes the services on a root (or other top-level) window; they go with it.
bool publish_root_services(tk::Interp& interp, const std::string& root,
                           std::shared_ptr<RootServices> services);
// Takes them back (the controller goes before its root window).
void withdraw_root_services(tk::Interp& interp, const std::string& root);
// The services of the top-level window that holds master, or nullptr.
std::shared_ptr<RootServices> find_root_services(tk::Interp& interp, const std::string& master);

}  // namespace corvanta
