// The results panel: the processing status block (one row per finished file,
// its row actions and context menu) and the automation block (one row per
// rule). Built by build_ui; its widgets and registrations go with it
// (Component). UI thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/shell/component.hpp"
#include "tk/timer.hpp"

namespace corvanta {

class ResultsPanel : public Component {
public:
    using Component::Component;
    // Builds both blocks inside parent and returns the outermost frame (not yet placed).
    tk::Widget build(const tk::Widget& parent);
    // Fits the columns of the results table to one new row, within their caps.
    void fit_status_row(const std::string& row);
    // The automation table's autosize caps by column id.
    static std::map<std::string, int> automation_caps();

    tk::Widget frame;
    tk::Widget status_table;
    tk::Widget automation_table;

private:
    struct Block {
        tk::Widget header;
        tk::Widget shell;
    };
    Block build_block(const tk::Widget& parent, int row, const std::string& title, int table_height);
    tk::Widget build_table(const tk::Widget& shell, const std::string& name, const std::vector<std::string>& columns);
    void build_status_area(const tk::Widget& parent);
    void build_automation_area(const tk::Widget& parent);
    void on_status_table_left_click(int x, int y);
    // True when the menu was shown for a row (the event goes no further).
    bool on_status_table_right_click(int x, int y, int root_x, int root_y);
    void on_status_table_double_click(int x, int y);

    tk::Widget status_header_;
    tk::Widget automation_header_;
    tk::Widget context_menu_;
    // A size change or a dragged column edge re-fits the cells once the columns are laid out.
    tk::Timer status_fit_idle_, automation_fit_idle_;
};

}  // namespace corvanta
