// The batch queue panel at the top of the left panel: the choosers, the drop
// zone, the count line and the queue table with its row actions and context
// menu. The table shows the filtered view in queue order: row position i is
// element i of the view. Built by build_ui into rows 0 and 1 of the left panel;
// its widgets and registrations go with it (Component). UI thread only.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/shell/component.hpp"
#include "tk/timer.hpp"

namespace corvanta {

class QueuePanel : public Component {
public:
    using Component::Component;
    // Builds the panel in rows 0 and 1 of the left panel; returns the top block.
    tk::Widget build(const tk::Widget& panel);

    // Rebuilds the rows when the view differs from the one shown; keeps them
    // (and their selection) otherwise. Always refreshes the count line.
    void refresh();
    // Positions of the selected rows in table order.
    std::vector<int> selected_positions() const;
    void select_positions(const std::vector<int>& positions);
    void hide_context_menu();
    // Shortens the headings when a width changed, and the cells of the rows in
    // view (with a page either side) not yet shortened at the current widths:
    // a queue of thousands costs a screenful per refresh or scroll step.
    void refresh_table_display();
    // Table rebuilds so far (a filter change that keeps the view makes none).
    int rebuild_count() const { return rebuilds_; }
    // Row id to the full cell texts of its queue entry.
    const std::map<std::string, std::vector<std::string>>& full_texts() const { return full_texts_; }

    tk::Widget frame, list_block, drop_frame, drop_label, count_label, table, vbar, hbar, context_menu;

private:
    void build_table(const tk::Widget& shell);
    // New rows for these queue entries, with their texts read now.
    void rebuild_rows(const std::vector<std::size_t>& picked);
    void register_drop_targets();
    bool over_drop_zone(const std::string& root_x, const std::string& root_y) const;
    void on_left_click(int x, int y);
    tk::Reply on_right_click(int x, int y, int root_x, int root_y);

    // The path texts of the rows, by position.
    std::vector<std::string> shown_;
    std::vector<std::string> row_ids_;
    std::map<std::string, std::vector<std::string>> full_texts_;
    // By row position: its cells are shortened to the current column widths.
    std::vector<bool> fitted_;
    // A size change or a column dragged wider lays the columns out at the next
    // idle moment; the cells follow then.
    tk::Timer fit_after_resize_;
    std::string last_count_text_;
    int rebuilds_ = 0;
    // The last position a drop was offered at lay over the drop zone.
    bool drop_over_zone_ = false;
};

}  // namespace corvanta
