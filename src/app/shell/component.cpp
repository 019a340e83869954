#include "app/shell/component.hpp"

#include "app/corvanta_app.hpp"

namespace corvanta {

Component::Component(CorvantaApp& owner) : app(owner), interp(owner.interp), scope_(owner.interp) {}

Component::~Component() { teardown(); }

tk::Widget Component::own(tk::Widget widget) {
    widgets_.push_back(widget);
    return widget;
}

void Component::teardown() noexcept {
    // Timers and class bindings first: nothing of the old widgets may run again.
    scope_.release();
    auto widgets = std::move(widgets_);
    widgets_.clear();
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) it->destroy();
}

}  // namespace corvanta
