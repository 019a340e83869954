// The options card of the right panel: its title, a help button and the
// three-page notebook (general, image, video) whose pages the settings pages
// fill. Built by build_ui into the right panel; its widgets and registrations
// go with it (Component). UI thread only.
#pragma once

#include <array>
#include <utility>

#include "app/shell/component.hpp"

namespace corvanta {

class OptionsNotebook : public Component {
public:
    using Component::Component;
    // Builds the card in rows 0 and 1 of the panel; returns the notebook.
    tk::Widget build(const tk::Widget& panel);
    // A page shell in the notebook and its inner form frame, recorded in
    // notebook_inner_by_shell.
    std::pair<tk::Widget, tk::Widget> create_scrollable_tab(const std::string& name);

    tk::Widget frame, notebook;
    // The inner frames of the general, image and video pages.
    std::array<tk::Widget, 3> pages;
};

}  // namespace corvanta
