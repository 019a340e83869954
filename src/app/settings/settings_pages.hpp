// The general, image and video settings pages, built from their row tables
// (form_rows.hpp) into the inner frames of the options notebook's pages. The
// component keeps what it built per row, so the widget groups, the single-widget
// references and the setting-widget registry are read from it by name. Its
// widgets, commands and bindings go with it (Component). UI thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/form_rows.hpp"
#include "app/shell/component.hpp"

namespace corvanta {

class SettingsPages : public Component {
public:
    using Component::Component;

    // Builds one page into the inner frame of its notebook page, registers its
    // controls and sets its widget groups.
    void build_page(settings::Page page, const tk::Widget& inner);

    // The widgets of one built row.
    struct BuiltRow {
        tk::Widget label, field, control, button, value_label;
        std::vector<tk::Widget> children;
    };
    const BuiltRow* row(settings::Page page, int grid_row) const;
    // A widget group's members in order (empty until its page is built).
    std::vector<tk::Widget> group(std::string_view name) const;
    // A single-widget reference (pattern_entry, metadata_author_widget, ...), unset until built.
    tk::Widget attribute(std::string_view name) const;
    bool page_built(settings::Page page) const;

    // Empties the controller's setting-widget registry: the pages' controls go with them.
    ~SettingsPages() override;

    // Whether each page widget was last shown or hidden by the visibility pass.
    std::map<std::string, bool, std::less<>> shown_state;

private:
    tk::Widget make_checkbutton(const tk::Widget& parent, std::string_view text, std::string_view variable,
                                std::function<void()> command);
    tk::Widget make_slider(const tk::Widget& parent, std::string_view variable, int from, int to);
    tk::Widget make_row(settings::Page page, const settings::FormRow& row, const tk::Widget& inner);
    tk::Widget make_combo(const tk::Widget& parent, std::string_view display_variable,
                          std::string_view value_variable, const OptionTable* labels, int width,
                          settings::Action action);
    tk::Widget member(settings::Page page, int grid_row, settings::Member part) const;

    std::map<std::pair<settings::Page, int>, BuiltRow> rows_;
};

}  // namespace corvanta
