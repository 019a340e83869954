// Component: one part of the main window (header, queue panel, results panel,
// options notebook, footer, ...). It owns the widgets it builds and, through
// its tk::Scope, every trace, timer, binding and command it registers; teardown()
// (also run by the destructor) destroys the widgets and releases the rest, so
// a theme rebuild or a second controller starts clean. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "tk/interp.hpp"
#include "tk/scope.hpp"
#include "tk/widget.hpp"

namespace corvanta {

class CorvantaApp;

class Component {
public:
    explicit Component(CorvantaApp& app);
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Destroys the component's widgets and releases its scope; it may be built again.
    void teardown() noexcept;
    tk::Scope& scope() { return scope_; }
    // The outermost widgets the component built (destroyed by teardown).
    const std::vector<tk::Widget>& widgets() const { return widgets_; }

protected:
    // Records an outermost widget of the component and returns it.
    tk::Widget own(tk::Widget widget);

    CorvantaApp& app;
    tk::Interp& interp;
    tk::Scope scope_;

private:
    std::vector<tk::Widget> widgets_;
};

}  // namespace corvanta
