/*
 * Keeps a shared RootServices pointer as a named property of a top-level window in the
 * interpreter's widget property table, and finds it again from any widget by resolving that
 * widget's top-level window. A window without the property, or a path the toolkit cannot resolve,
 * gives nullptr.
 */
#include "app/root_services.hpp"

#include "tk/interp.hpp"
#include "tk/widget.hpp"
#include "tk/widgets.hpp"

namespace corvanta {

namespace {
constexpr const char* ROOT_SERVICES_PROPERTY = "_corvanta_root_services";
}

bool publish_root_services(tk::Interp& interp, const std::string& root,
                           std::shared_ptr<RootServices> services) {
    return interp.widgets().set(root, ROOT_SERVICES_PROPERTY, std::any(std::move(services)));
}

void withdraw_root_services(tk::Interp& interp, const std::string& root) {
    interp.widgets().erase(root, ROOT_SERVICES_PROPERTY);
}

std::shared_ptr<RootServices> find_root_services(tk::Interp& interp, const std::string& master) {
    std::string toplevel;
    try {
        toplevel = tk::Widget(interp, master).toplevel().path();
    } catch (const tk::TclError&) {
        return nullptr;
    }
    const auto* found = interp.widgets().get<std::shared_ptr<RootServices>>(toplevel, ROOT_SERVICES_PROPERTY);
    return found == nullptr ? nullptr : *found;
}

}  // namespace corvanta
