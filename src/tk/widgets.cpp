#include "tk/widgets.hpp"

#include "tk/core.hpp"

namespace corvanta::tk {

namespace {

struct DestroyWatch {
    detail::Core* core;
    std::string path;
};

void on_structure_event(ClientData data, XEvent* event) {
    if (event->type != DestroyNotify) return;
    auto* watch = static_cast<DestroyWatch*>(data);
    // Tk sends exactly one DestroyNotify to a window's handlers, then frees them.
    std::unique_ptr<DestroyWatch> owned(watch);
    detail::Core& core = *watch->core;
    if (core.widgets != nullptr) {
        detail::guarded(core, "widget destroy", [&] { core.widgets->forget(watch->path); });
    }
}

void release_retired_commands(ClientData data) { static_cast<WidgetProperties*>(data)->release_retired(); }

// Where bind() keeps the commands of a widget's own <Destroy> bindings.
constexpr std::string_view DESTROY_COMMAND_KEY_PREFIX = "_destroy_command:";

}  // namespace

bool WidgetProperties::set(const std::string& path, const std::string& key, std::any value) {
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        if (!core_.usable()) return false;
        Tk_Window main = Tk_MainWindow(core_.interp);
        Tk_Window window = main == nullptr ? nullptr : Tk_NameToWindow(core_.interp, path.c_str(), main);
        if (window == nullptr) {
            Tcl_ResetResult(core_.interp);
            return false;
        }
        // Being destroyed (its destroy event may already have been handled).
        if ((reinterpret_cast<Tk_FakeWin*>(window)->flags & TK_ALREADY_DEAD) != 0) return false;
        auto* watch = new DestroyWatch{&core_, path};
        Tk_CreateEventHandler(window, StructureNotifyMask, on_structure_event, watch);
        it = entries_.emplace(path, std::map<std::string, std::any>{}).first;
    }
    it->second[key] = std::move(value);
    return true;
}

const std::any* WidgetProperties::find(const std::string& path, const std::string& key) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    auto value = it->second.find(key);
    return value == it->second.end() ? nullptr : &value->second;
}

bool WidgetProperties::set_text(const std::string& path, const std::string& key, std::string value) {
    return set(path, key, std::any(std::move(value)));
}

std::string WidgetProperties::text(const std::string& path, const std::string& key) const {
    const std::any* value = find(path, key);
    if (value == nullptr) return {};
    const auto* text = std::any_cast<std::string>(value);
    return text == nullptr ? std::string() : *text;
}

bool WidgetProperties::erase(const std::string& path, const std::string& key) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return false;
    auto value = it->second.find(key);
    if (value == it->second.end()) return false;
    std::any doomed = std::move(value->second);
    it->second.erase(value);
    return true;  // doomed is destroyed here, after the map is consistent again
}

bool WidgetProperties::has(const std::string& path) const { return entries_.find(path) != entries_.end(); }

void WidgetProperties::forget(const std::string& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    // Move the values out first: destroying them may call back into this registry.
    auto doomed = std::move(it->second);
    entries_.erase(it);
    // The commands of the widget's own <Destroy> bindings outlive this event:
    // the toolkit runs the bindings after it.
    for (auto& [key, value] : doomed) {
        if (key.rfind(DESTROY_COMMAND_KEY_PREFIX, 0) == 0) retired_.push_back(std::move(value));
    }
    if (!retired_.empty() && !release_scheduled_ && core_.usable()) {
        Tcl_DoWhenIdle(release_retired_commands, this);
        release_scheduled_ = true;
    }
}

void WidgetProperties::release_retired() {
    release_scheduled_ = false;
    auto doomed = std::move(retired_);
    retired_.clear();
}

void WidgetProperties::clear() {
    if (release_scheduled_) {
        Tcl_CancelIdleCall(release_retired_commands, this);
        release_scheduled_ = false;
    }
    auto doomed = std::move(entries_);
    entries_.clear();
    auto retired = std::move(retired_);
    retired_.clear();
}

}  // namespace corvanta::tk
