// The general, image and video settings pages, built from their row tables
// (form_rows.hpp) into the inner frames of the options notebook's pages. The
// component keeps what it built per row, so the widget groups, the single-widget
// references and the setting-widget registry are read from it by name. Its
// widgets, commands and bindings go with it (Component). UI thread only.
#pragma once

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
    // The built row of that name (settings::row_name), or nullptr.
    const BuiltRow* row(settings::Page page, std::string_view name) const;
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
    class RowBuilder;
    friend class RowBuilder;

    tk::Widget member(settings::Page page, std::string_view row, settings::Member part) const;

    std::map<std::pair<settings::Page, std::string>, BuiltRow> rows_;
};

}  // namespace corvanta
