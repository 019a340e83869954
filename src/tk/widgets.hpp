// Per-widget properties: named values kept beside a widget (texts, owned
// commands, timers, anything copyable in a std::any) and erased, with every
// value destroyed, when the widget is destroyed (the commands of its own
// <Destroy> bindings at the next idle moment, so that they still run). Nothing
// stored while a widget is being destroyed outlives it. UI thread only; never throws
// except std::bad_alloc and std::bad_any_cast from a wrongly typed get.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::tk {

namespace detail {
struct Core;
}

class WidgetProperties {
public:
    explicit WidgetProperties(detail::Core& core) : core_(core) {}
    WidgetProperties(const WidgetProperties&) = delete;
    WidgetProperties& operator=(const WidgetProperties&) = delete;

    // Stores a value; false (nothing stored) when no widget has that path.
    bool set(const std::string& path, const std::string& key, std::any value);
    // The stored value, or nullptr.
    const std::any* find(const std::string& path, const std::string& key) const;
    template <class T>
    const T* get(const std::string& path, const std::string& key) const {
        const std::any* value = find(path, key);
        return value == nullptr ? nullptr : std::any_cast<T>(value);
    }
    // Text values: "" when there is none.
    bool set_text(const std::string& path, const std::string& key, std::string value);
    std::string text(const std::string& path, const std::string& key) const;
    // Removes one value; true when there was one.
    bool erase(const std::string& path, const std::string& key);
    // Whether any value is kept for the path.
    bool has(const std::string& path) const;
    std::size_t widget_count() const { return entries_.size(); }

    // Called by the toolkit when a widget is destroyed. Internal.
    void forget(const std::string& path);
    // Drops everything (interpreter shutdown). Internal.
    void clear();
    // Deletes the <Destroy> binding commands of destroyed widgets (at idle). Internal.
    void release_retired();

private:
    detail::Core& core_;
    std::map<std::string, std::map<std::string, std::any>, std::less<>> entries_;
    // <Destroy> binding commands of destroyed widgets, kept until the event is handled.
    std::vector<std::any> retired_;
    bool release_scheduled_ = false;
};

}  // namespace corvanta::tk
