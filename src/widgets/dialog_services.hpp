// What the dialogs of this folder read from their master's root services, with
// the plain fallback when a service is missing, and the window set-up they
// share. UI thread only; the window calls throw TclError where the toolkit refuses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/root_services.hpp"
#include "tk/widget.hpp"

namespace corvanta {

// The text translated, or unchanged without a translation service.
std::string service_text(const std::shared_ptr<RootServices>& services, std::string_view text);
// The palette colour, or the dark palette's value when there is no palette.
std::string service_color(const std::shared_ptr<RootServices>& services, const std::string& key);

// Sizes window through the apply_dialog_geometry service for role, or at the
// given size and minimum without it.
void size_dialog(const std::shared_ptr<RootServices>& services, const tk::Widget& window, const std::string& role,
                 const DialogSize& size);
// A dialog's top-level over owner with the surface colour: titled, sized for
// the "help" role, a transient of owner's top-level while that is shown,
// closed through close_command, and with one stretching grid cell.
tk::Widget build_dialog_window(const std::shared_ptr<RootServices>& services, const tk::Widget& owner,
                               const std::string& title, const DialogSize& size, const std::string& close_command);
// Takes the input grab for window now, or as soon as it is mapped; returns the
// window that held the grab before ("" when none).
std::string take_dialog_grab(const tk::Widget& window);
// Destroys window and hands the grab back to the window that held it before.
void close_dialog_window(const tk::Widget& window, const std::string& previous_grab) noexcept;

}  // namespace corvanta
