/*
 * Builds the batch queue panel: a title, action buttons, a drop zone and a count line on top, and
 * a four-column table with icon buttons below. The table is kept in step with the filtered view of
 * app.files. refresh compares the filtered positions with shown_ and rebuilds the rows only when
 * the paths differ. Full cell texts live in full_texts_ and are shortened lazily, only for rows
 * near the visible page, with fitted_ marking rows already done. Positions in the table are tied
 * to row ids through row_ids_, and the selection survives a refresh by path text. The controller's
 * queue operations follow: ingesting paths, moving, removing, clearing, analysing and opening
 * files.
 */
#include "app/window/queue_panel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/state_variables.hpp"
#include "app/window/queue_section.hpp"
#include "app/window/layout_rules.hpp"
#include "app/window/queue_model.hpp"
#include "app/window/window_support.hpp"
#include "constants.hpp"
#include "platform/open_file.hpp"
#include "number_text.hpp"
#include "tk/scroll.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> PAD_0_6 = {"0", "6"};

// One table column: its id, the heading to translate, the width and minimum width in pixels, and
// whether it stretches.
struct QueueColumn {
    const char* id;
    const char* heading;
    int width, minwidth;
    bool stretch;
};
constexpr QueueColumn QUEUE_COLUMNS[] = {
    {"file", "File", 240, 120, true},
    {"size", "Size", 120, 96, false},
    {"type", "Type", 96, 88, true},
    {"ext", "Extension", 120, 96, true},
};

// The byte sizes of the files, -1 where there is none to read (a missing file,
// a folder). Each is one status call that may wait on the disk, so a long list
// is read by several threads, each claiming the next block as it gets to it.
std::vector<long long> file_sizes(const std::vector<const fs::path*>& paths) {
    // Blocks never overlap, so each slot of sizes is written by one thread only and needs no lock.
    std::vector<long long> sizes(paths.size());
    constexpr std::size_t block = 256;
    // Ceiling division: for example, 600 paths make 3 blocks of 256, the last one partial.
    const std::size_t blocks = (paths.size() + block - 1) / block;
    std::atomic<std::size_t> next{0};
    const auto read = [&] {
        // fetch_add hands each block index to exactly one thread; a thread stops once the counter
        // passes the last block.
        for (std::size_t b; (b = next.fetch_add(1)) < blocks;) {
            for (std::size_t i = b * block; i < std::min(paths.size(), (b + 1) * block); ++i) {
                std::error_code ec;
                const auto size = fs::file_size(*paths[i], ec);
                sizes[i] = ec ? -1 : static_cast<long long>(size);
            }
        }
    };
    {
        // There is one helper per four blocks, capped at 7 and at the hardware count, which may be
        // 0. Below 1024 paths there are no helpers, and the caller reads everything. For example,
        // 2560 paths make 10 blocks and 2 helpers.
        const std::size_t helpers = std::min<std::size_t>({blocks / 4, 7, std::thread::hardware_concurrency()});
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < helpers; ++t) {
            try {
                threads.emplace_back(read);
            } catch (const std::system_error&) {
                break;  // the calling thread reads what is left
            }
        }
        // The caller reads as well. The jthreads join when this block ends, so every size is
        // written before sizes is returned.
        read();
    }
    return sizes;
}

// The suffix in upper case without its dot, or "-" when there is none or it is only a dot. For
// example, "clip.mp4" gives "MP4".
std::string extension_text(std::string_view path_text) {
    const std::string_view suffix = path_suffix(path_text);
    if (suffix.size() <= 1) return "-";
    std::string out(suffix.substr(1));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

}  // namespace

// Places the top frame in row 0 of the panel and the list block in row 1, and returns the top
// frame.
tk::Widget QueuePanel::build(const tk::Widget& panel) {
    CorvantaApp* owner = &app;
    frame = own(tk::ttk_frame(panel, "queue_top", {{"-style", "Surface.TFrame"}}));
    frame.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    frame.grid_columnconfigure(0, {{"-weight", 1}});

    const tk::Widget title = tk::ttk_frame(frame, "title", {{"-style", "Surface.TFrame"}});
    title.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    title.grid_columnconfigure(0, {{"-weight", 1}});
    const tk::Widget title_label =
        tk::ttk_label(title, "label", {{"-text", app.t("Batch Queue")}, {"-style", "CardTitle.TLabel"}});
    title_label.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    wire_fitted_label(app, title_label, "Batch Queue");
    tk::ttk_button(title, "help", {{"-text", "?"}, {"-width", 2}})
        .on_command([owner] { owner->show_section_help("Batch Queue"); })
        .grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});

    const tk::Widget actions = tk::ttk_frame(frame, "actions", {{"-style", "Surface.TFrame"}});
    actions.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", std::vector<std::string>{"10", "6"}}});
    const std::pair<const char*, void (CorvantaApp::*)()> buttons[] = {
        {"Add Files", &CorvantaApp::add_files},
        {"Add Folder", &CorvantaApp::add_folder},
        {"Analyze", &CorvantaApp::analyze_queue},
    };
    // The uniform group gives the three action buttons equal widths. Only the first has no left
    // padding.
    for (int i = 0; i < 3; ++i) {
        actions.grid_columnconfigure(i, {{"-weight", 1}, {"-uniform", "queue_actions"}});
        tk::ttk_button(actions, "", {{"-text", app.t(buttons[i].first)}, {"-style", "Queue.TButton"}})
            .on_command([owner, action = buttons[i].second] { (owner->*action)(); })
            .grid({{"-row", 0}, {"-column", i}, {"-sticky", "ew"},
                   {"-padx", std::vector<std::string>{i == 0 ? "0" : "6", "0"}}});
    }

    const std::string drop_surface = app.theme_color("drop_surface");
    const std::string accent = app.theme_color("accent");
    drop_frame = tk::frame(frame, "drop", {{"-height", 88}, {"-background", drop_surface}, {"-highlightthickness", 1},
                                           {"-highlightbackground", accent}, {"-highlightcolor", accent},
                                           {"-borderwidth", 0}, {"-cursor", "hand2"}});
    drop_frame.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", std::vector<std::string>{"14", "10"}}});
    // Turning off pack propagation keeps the drop zone at its 88-pixel height, whatever the label
    // inside needs.
    interp.call({"pack", "propagate", drop_frame.path(), 0});
    drop_label = tk::label(drop_frame, "caption",
                           {{"-text", app.t("Drop media here")},
                            {"-foreground", app.theme_color("accent_glow")},
                            {"-background", drop_surface},
                            {"-font", std::vector<std::string>{"Segoe UI Semibold", "13"}},
                            {"-cursor", "hand2"}});
    drop_label.pack({{"-fill", "both"}, {"-expand", 1}});
    // A click on either the zone or its caption opens the file chooser.
    for (const tk::Widget* w : {&drop_frame, &drop_label}) w->bind("<Button-1>", [owner] { owner->add_files(); });
    if (app.drag_and_drop) register_drop_targets();

    count_label = tk::ttk_label(frame, "count", {{"-textvariable", app.vars->batch_count_var.name()},
                                                 {"-style", "QueueStat.TLabel"}});
    count_label.grid({{"-row", 3}, {"-column", 0}, {"-sticky", "ew"}});
    // The app keeps this label so that flash_queue_stat can change its style.
    app.batch_count_label = count_label;

    list_block = own(tk::ttk_frame(panel, "queue_list", {{"-style", "Surface.TFrame"}}));
    list_block.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", std::vector<std::string>{"14", "8"}}});
    list_block.grid_columnconfigure(0, {{"-weight", 1}});
    list_block.grid_rowconfigure(1, {{"-weight", 1}});
    const tk::Widget header = tk::ttk_frame(list_block, "header", {{"-style", "Surface.TFrame"}});
    header.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    header.grid_columnconfigure(0, {{"-weight", 1}});
    const tk::Widget list_title = tk::ttk_label(header, "label", {{"-text", app.t("Queue")}, {"-style", "CardTitle.TLabel"}});
    list_title.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    wire_fitted_label(app, list_title, "Queue");
    struct IconButton {
        const char* glyph;
        const char* tooltip;
        int width;
        std::function<void()> action;
    };
    const IconButton icons[] = {
        {"\U0001F441", "Show Selected Source", 3, [owner] { owner->show_selected_source_media(); }},
        {"\u2191", "Move Up", 3, [owner] { owner->move_selected(-1); }},
        {"\u2193", "Move Down", 3, [owner] { owner->move_selected(+1); }},
        {"\U0001F5D1", "Remove Selected", 3, [owner] { owner->remove_selected_from_queue(); }},
        {"\U0001F5D1\U0001F5D1", "Clear Queue", 6, [owner] { owner->clear_queue(); }},
    };
    // The title label holds column 0, the five icon buttons take columns 1 to 5, and the help
    // button takes the next free column.
    int column = 1;
    for (const IconButton& icon : icons) {
        tk::Widget button = tk::ttk_button(header, "", {{"-text", icon.glyph}, {"-style", "Icon.TButton"}, {"-width", icon.width}});
        button.on_command([owner, action = icon.action] { invoke_with_tooltip_hidden(*owner, action); });
        button.grid({{"-row", 0}, {"-column", column++}, {"-padx", std::vector<std::string>{"6", "0"}}});
        attach_tooltip(app, button, app.t(icon.tooltip));
    }
    tk::ttk_button(header, "help", {{"-text", "?"}, {"-width", 2}})
        .on_command([owner] { owner->show_section_help("Queue"); })
        .grid({{"-row", 0}, {"-column", column}, {"-padx", std::vector<std::string>{"6", "0"}}});

    const tk::Widget shell = tk::frame(list_block, "table_shell",
                                       {{"-height", LEFT_QUEUE_TABLE_HEIGHT},
                                        {"-background", app.theme_color("surface")},
                                        {"-highlightthickness", 1},
                                        {"-highlightbackground", app.theme_color("line")},
                                        {"-highlightcolor", app.theme_color("line")},
                                        {"-borderwidth", 0}});
    shell.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", std::vector<std::string>{"8", "0"}}});
    // Turning off grid propagation keeps the shell at LEFT_QUEUE_TABLE_HEIGHT, so the table
    // scrolls instead of growing with its rows.
    interp.call({"grid", "propagate", shell.path(), 0});
    build_table(shell);
    return frame;
}

void QueuePanel::build_table(const tk::Widget& shell) {
    CorvantaApp* owner = &app;
    shell.grid_columnconfigure(0, {{"-weight", 1}});
    shell.grid_rowconfigure(0, {{"-weight", 1}});
    std::vector<std::string> ids;
    for (const QueueColumn& c : QUEUE_COLUMNS) ids.push_back(c.id);
    table = tk::ttk_treeview(shell, "table", {{"-columns", ids}, {"-show", "headings"}, {"-height", 8}});
    vbar = tk::ttk_scrollbar(shell, "vbar", {{"-orient", "vertical"}});
    hbar = tk::ttk_scrollbar(shell, "hbar", {{"-orient", "horizontal"}});
    for (const QueueColumn& c : QUEUE_COLUMNS) {
        const std::string heading = app.t(c.heading);
        table.call({"heading", c.id, "-text", heading, "-anchor", "w"});
        app.set_treeview_heading_text(table.path(), c.id, heading);
        table.call({"column", c.id, "-width", c.width, "-minwidth", c.minwidth, "-stretch", c.stretch, "-anchor", "w"});
    }
    table.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    vbar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    hbar.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}});
    // Both scrollbars start hidden; show_while_needed shows each one only while its view does not
    // cover the whole table.
    vbar.grid_remove();
    hbar.grid_remove();
    const tk::Widget v = vbar, h = hbar;
    // Vertical scrolling also shortens the rows that have just come into view.
    tk::link_scrollbar(table, v, tk::Axis::vertical, [this, v](const tk::Words& w) {
        tk::show_while_needed(v, w);
        refresh_table_display();
    });
    tk::link_scrollbar(table, h, tk::Axis::horizontal, [h](const tk::Words& w) { tk::show_while_needed(h, w); });
    app.file_listbox = table;

    // Passes the click position, so a click on an empty area can clear the selection.
    table.bind("<Button-1>", [this](const tk::Words& w) { on_left_click(std::stoi(w.at(0)), std::stoi(w.at(1))); },
               {"%x", "%y"});
    table.bind("<Double-1>", [owner] { owner->show_selected_source_media(); });
    // The handler's reply is returned, so a click on a row can stop the toolkit's own handling.
    table.bind("<Button-3>", [this](const tk::Words& w) {
        return on_right_click(std::stoi(w.at(0)), std::stoi(w.at(1)), std::stoi(w.at(2)), std::stoi(w.at(3)));
    }, {"%x", "%y", "%X", "%Y"});
    app.bind_treeview_shortening(table, full_texts_, fit_after_resize_, [this] { refresh_table_display(); });

    // The context menu is a child of the table, so it goes away with it.
    context_menu = tk::create_widget(table, "menu", "menu", {{"-tearoff", 0}});
    context_menu.call({"add", "command", "-label", app.t("Remove selected from queue"), "-command",
                       scope_.command([owner] { owner->remove_selected_from_queue(); })});
    context_menu.bind("<FocusOut>", [this] { hide_context_menu(); });
    app.queue_context_menu = context_menu;
}

// Registers the drop zone itself first. If that registration fails, the zone gets no <<Drop>>
// handler, but the outer registration below is still tried.
void QueuePanel::register_drop_targets() {
    CorvantaApp* owner = &app;
    if (interp.try_call({"tkdnd::drop_target", "register", drop_frame.path(), "DND_Files"})) {
        drop_frame.bind("<<Drop>>", [owner](const tk::Words& w) {
            owner->on_drop(w.empty() ? std::string() : w[0]);
            return tk::Reply{"copy"};
        }, {"%D"});
    }
    // The installed tkdnd hands a drop to the child of the top level under the
    // pointer, not to the widget deeper down: that child takes the files dropped
    // over the zone and refuses the rest.
    tk::Widget outer = drop_frame;
    const tk::Widget top = drop_frame.toplevel();
    // Climbs to the ancestor just below the top level, the widget that receives the drop.
    for (tk::Widget up = outer.parent(); up && up != top; up = up.parent()) outer = up;
    // When the drop zone is itself that child, the registration above already covers it.
    if (outer == drop_frame || !interp.try_call({"tkdnd::drop_target", "register", outer.path(), "DND_Files"})) return;
    scope_.bind(outer.path(), "<<DropPosition>>", [this](const tk::Words& w) {
        // Rechecked on every position report; the last answer decides whether the following
        // <<Drop>> is taken.
        drop_over_zone_ = w.size() >= 2 && over_drop_zone(w[0], w[1]);
        return tk::Reply{drop_over_zone_ ? "copy" : "refuse_drop"};
    }, {"%X", "%Y"});
    scope_.bind(outer.path(), "<<DropLeave>>", [this] { drop_over_zone_ = false; });
    scope_.bind(outer.path(), "<<Drop>>", [this, owner](const tk::Words& w) {
        // A drop outside the zone is refused. The flag is cleared after a taken drop, so the next
        // drag starts refused until a position report says otherwise.
        if (!drop_over_zone_) return tk::Reply{"refuse_drop"};
        drop_over_zone_ = false;
        owner->on_drop(w.empty() ? std::string() : w[0]);
        return tk::Reply{"copy"};
    }, {"%D"});
}

// Compares root coordinates with a widget's rectangle on screen, half-open on the right and bottom
// edges. Non-numeric coordinates give false.
bool QueuePanel::over_drop_zone(const std::string& root_x, const std::string& root_y) const {
    const auto inside = [&](const tk::Widget& w, int x, int y) {
        return w.exists() && w.ismapped() && x >= w.rootx() && x < w.rootx() + w.width() && y >= w.rooty() &&
               y < w.rooty() + w.height();
    };
    try {
        const int x = std::stoi(root_x), y = std::stoi(root_y);
        // The zone counts where the body's canvas shows it, not where it is scrolled out of view.
        const tk::Widget canvas(interp, app.get_main_scroll_target());
        // An empty canvas path means there is no scroll canvas, and the zone's own rectangle
        // decides alone.
        return inside(drop_frame, x, y) && (canvas.path().empty() || inside(canvas, x, y));
    } catch (const std::exception&) {
        return false;
    }
}

void QueuePanel::on_left_click(int x, int y) {
    if (!table.exists()) return;
    // A click on a row is left to the table's own selection handling.
    if (!table.call({"identify", "row", x, y}).empty()) return;
    table.call({"selection", "set", std::vector<std::string>{}});
    table.call({"focus", ""});
}

// Right-clicking a row outside the selection makes it the only selected row; a row already
// selected keeps a multiple selection intact. A click on an empty area returns an empty reply and
// shows no menu. The break reply stops the table's own button handling from changing the selection
// again.
tk::Reply QueuePanel::on_right_click(int x, int y, int root_x, int root_y) {
    if (!table.exists()) return {};
    const std::string row = table.call({"identify", "row", x, y});
    if (row.empty()) return {};
    const auto selection = interp.call_list({table.path(), "selection"});
    if (std::find(selection.begin(), selection.end(), row) == selection.end()) {
        table.call({"selection", "set", std::vector<std::string>{row}});
    }
    table.call({"focus", row});
    hide_context_menu();
    interp.try_call({"tk_popup", context_menu.path(), root_x, root_y});
    // Releasing the menu's grab keeps the rest of the window usable while the menu is posted. The
    // <FocusOut> binding unposts it.
    interp.try_call({"grab", "release", context_menu.path()});
    return tk::Reply::break_chain();
}

void QueuePanel::hide_context_menu() {
    if (context_menu.exists()) interp.try_call({context_menu.path(), "unpost"});
}

void QueuePanel::refresh_table_display() {
    if (!table.exists()) return;
    // Changed headings mark every row as unfitted, so all rows are shortened again for the new
    // widths.
    if (app.refresh_treeview_headings(table.path())) fitted_.assign(row_ids_.size(), false);
    // Keeps fitted_ the same length as row_ids_ after rows were added or removed.
    fitted_.resize(row_ids_.size(), false);
    const int count = static_cast<int>(row_ids_.size());
    if (count == 0) return;
    const tk::Words view = interp.call_list({table.path(), "yview"});
    if (view.size() < 2) return;
    double first = 0.0, last = 0.0;
    try {
        first = std::stod(view[0]);
        last = std::stod(view[1]);
    } catch (const std::exception&) {
        return;
    }
    // An unmapped table reports an empty view; its <Configure> comes later.
    const int top = std::clamp(static_cast<int>(std::floor(first * count + 1e-6)), 0, count);
    const int bottom = std::clamp(static_cast<int>(std::ceil(last * count - 1e-6)), top, count);
    const int page = bottom - top;
    std::vector<std::string> rows;
    for (int i = std::max(0, top - page); i < std::min(count, bottom + page); ++i) {
        // Each row is shortened once, until a heading change or a rebuild marks it unfitted again.
        if (fitted_[i]) continue;
        fitted_[i] = true;
        rows.push_back(row_ids_[i]);
    }
    if (!rows.empty()) app.shorten_treeview_rows(table.path(), full_texts_, rows);
}

std::vector<int> QueuePanel::selected_positions() const {
    std::vector<int> out;
    if (!table.exists()) return out;
    const std::vector<std::string> selection = interp.call_list({table.path(), "selection"});
    if (selection.empty()) return out;
    // Maps row ids to positions. Selected ids missing from row_ids_ are skipped, and the result is
    // in ascending order.
    std::unordered_map<std::string_view, int> position;
    position.reserve(row_ids_.size());
    for (int i = 0; i < static_cast<int>(row_ids_.size()); ++i) position.emplace(row_ids_[i], i);
    for (const std::string& id : selection) {
        const auto found = position.find(id);
        if (found != position.end()) out.push_back(found->second);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void QueuePanel::select_positions(const std::vector<int>& positions) {
    std::vector<std::string> ids;
    for (int p : positions) {
        // Positions out of range are dropped. An empty list clears the selection, and focus goes
        // to the first row kept.
        if (p >= 0 && p < static_cast<int>(row_ids_.size())) ids.push_back(row_ids_[p]);
    }
    table.call({"selection", "set", ids});
    if (!ids.empty()) table.call({"focus", ids.front()});
}

void QueuePanel::rebuild_rows(const std::vector<std::size_t>& picked) {
    ++rebuilds_;
    // Deletes every row in a single call, passing the whole child list as one argument.
    table.call({"delete", interp.call_obj({table.path(), "children", ""})});
    full_texts_.clear();
    const std::size_t count = picked.size();
    shown_.clear();
    shown_.reserve(count);
    std::vector<std::vector<std::string>> texts(count);
    // Indexed by the integer value of media_kind, so this order has to match that of its values.
    const std::string kinds[] = {"-", app.t("Image"), app.t("Audio"), app.t("Video")};
    std::vector<const fs::path*> paths(count);
    // These pointers point into app.files, which this method does not change while they are in
    // use.
    for (std::size_t i = 0; i < count; ++i) paths[i] = &app.files[picked[i]];
    const std::vector<long long> sizes = file_sizes(paths);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = paths[i]->native();
        shown_.push_back(path);
        texts[i] = {path, sizes[i] < 0 ? std::string("-") : format_bytes(sizes[i]),
                    kinds[static_cast<int>(media_kind(path))], extension_text(path)};
    }
    // The words every insert shares are made once; the few type and extension
    // texts are one value each.
    const tk::Obj command = tk::Obj::from_text(table.path()), insert = tk::Obj::from_text("insert"),
                  parent = tk::Obj::from_text(""), first = tk::Obj::from_text("0"),
                  values = tk::Obj::from_text("-values");
    std::unordered_map<std::string, tk::Obj> shared;
    const auto shared_word = [&](const std::string& text) -> const tk::Obj& {
        auto found = shared.find(text);
        if (found == shared.end()) found = shared.emplace(text, tk::Obj::from_text(text)).first;
        return found->second;
    };
    // Last row first, each at the top: the table then never walks its rows to
    // find the end.
    row_ids_.assign(count, std::string());
    // The i-- > 0 form visits count-1 down to 0 without the unsigned index wrapping.
    for (std::size_t i = count; i-- > 0;) {
        const std::vector<std::string>& row = texts[i];
        const tk::Obj cells = tk::Obj::from_list(std::vector<tk::Obj>{
            tk::Obj::from_text(row[0]), tk::Obj::from_text(row[1]), shared_word(row[2]), shared_word(row[3])});
        // The insert returns the new item's id, which is stored at the row's own position.
        row_ids_[i] = interp.call_obj({command, insert, parent, first, values, cells}).text();
    }
    for (std::size_t i = 0; i < count; ++i) full_texts_.emplace(row_ids_[i], std::move(texts[i]));
    fitted_.assign(count, false);
}

void QueuePanel::refresh() {
    if (!table.exists()) return;
    std::unordered_set<std::string> selected;
    // The selection is remembered by path text before any rebuild, since a rebuild gives the rows
    // new ids.
    for (int p : selected_positions()) selected.insert(shown_[p]);
    const std::vector<std::size_t> picked = app.filtered_positions();
    // The rows are reused only when the same paths appear in the same order and every row has an
    // id.
    bool same = picked.size() == shown_.size() && row_ids_.size() == picked.size();
    for (std::size_t i = 0; same && i < picked.size(); ++i) same = app.files[picked[i]].native() == shown_[i];
    if (!same) rebuild_rows(picked);
    refresh_table_display();
    std::vector<int> keep;
    if (!selected.empty()) {
        for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
            if (selected.count(shown_[i]) != 0) keep.push_back(i);
        }
    }
    select_positions(keep);

    // The queued count covers every supported entry of the whole queue, not only the filtered
    // view.
    const long long queued = std::count_if(app.files.begin(), app.files.end(), [](const fs::path& p) { return is_supported_file(p); });
    std::string text = fill_fields(app.t("{selected} files selected from {queued} queued"),
                                         {{"selected", std::to_string(shown_.size())}, {"queued", std::to_string(queued)}});
    if (!app.queue_import_notice().empty()) text += " | " + app.queue_import_notice();
    app.vars->batch_count_var.set(text);
    // The count line flashes only when its text changes, so a refresh that changes nothing does
    // not flash it.
    if (text != last_count_text_) {
        last_count_text_ = text;
        app.flash_queue_stat();
    }
}

// ---- the controller's queue operations ------------------------------------------

std::vector<fs::path> CorvantaApp::get_filtered_files() const {
    return filtered_files(files, vars->mode_var.get(), vars->file_pattern_var.get());
}

std::vector<std::size_t> CorvantaApp::filtered_positions() const {
    return ::corvanta::filtered_positions(files, vars->mode_var.get(), vars->file_pattern_var.get());
}

void CorvantaApp::refresh_queue_display() {
    if (queue_panel) queue_panel->refresh();
}

void CorvantaApp::refresh_queue_table_display() {
    if (queue_panel) queue_panel->refresh_table_display();
}

// Collects the paths, merges them into the sorted queue and reports unsupported files and
// unreadable folders. The status is left untouched when there is nothing to report. The import
// notice is cleared after 2200 ms.
void CorvantaApp::ingest_paths(const std::vector<fs::path>& paths) {
    CollectedPaths collected = collect_media_paths(paths, vars->recursive_scan_var.get());
    files = merged_queue(std::move(files), std::move(collected.accepted));
    std::string status;
    if (collected.unsupported > 0) {
        const std::string count = std::to_string(collected.unsupported);
        queue_->queue_import_notice = fill_fields(t("{count} unsupported ignored"), {{"count", count}});
        status = fill_fields(t("{count} unsupported file(s) were ignored."), {{"count", count}});
    } else {
        queue_->queue_import_notice.clear();
    }
    if (collected.unreadable_folders > 0) {
        if (!status.empty()) status += " ";
        status += fill_fields(t("{count} folder(s) could not be read and were skipped."),
                                    {{"count", std::to_string(collected.unreadable_folders)}});
    }
    if (!status.empty()) vars->status_var.set(status);
    // The pending clear is cancelled first, so an older timer cannot remove a newer notice early.
    queue_->queue_notice_after_id.cancel();
    if (!queue_->queue_import_notice.empty()) {
        queue_->queue_notice_after_id = tk::after(interp, 2200, [this] { clear_queue_import_notice(); });
    }
    refresh_queue_display();
}

const std::string& CorvantaApp::queue_import_notice() const { return queue_->queue_import_notice; }

void CorvantaApp::clear_queue_import_notice() {
    queue_->queue_import_notice.clear();
    queue_->queue_notice_after_id.cancel();
    refresh_queue_display();
}

// Shows the flash style for 2000 ms. A new flash cancels the pending restore, so the 2000 ms start
// over.
void CorvantaApp::flash_queue_stat() {
    if (!batch_count_label.exists()) return;
    queue_->queue_count_flash_after_id.cancel();
    if (!batch_count_label.try_configure({{"-style", "QueueStatFlash.TLabel"}})) return;
    queue_->queue_count_flash_after_id = tk::after(interp, 2000, [this] {
        if (batch_count_label.exists()) batch_count_label.try_configure({{"-style", "QueueStat.TLabel"}});
    });
}

// The "*.*" filter lists every file; ingest counts unsupported choices. An empty choice still runs
// ingest, which clears any import notice and refreshes.
void CorvantaApp::add_files() {
    const std::string title = t("Select files");
    const std::vector<FileFilter> filters = {{"Media", "*.*"}};
    const std::vector<std::string> chosen = choose_files(title, filters);
    ingest_paths(std::vector<fs::path>(chosen.begin(), chosen.end()));
}

void CorvantaApp::add_folder() {
    const std::string title = t("Select folder");
    const std::string folder = choose_directory(title);
    // The chooser returns an empty path when the user cancels.
    if (folder.empty()) return;
    ingest_paths({fs::path(folder)});
}

void CorvantaApp::on_drop(const std::string& data) {
    const std::vector<std::string> dropped = parse_dropped_paths(data);
    ingest_paths(std::vector<fs::path>(dropped.begin(), dropped.end()));
}

// Moves only the first selected entry, and only by one place in the full queue, so its neighbour
// may be an entry the filter hides. For example, files [a, x, b] with the view [a, b]: moving a
// down swaps it with x. The next ingest re-sorts the queue and drops the manual order.
void CorvantaApp::move_selected(int direction) {
    if (!queue_panel) return;
    const std::vector<int> positions = queue_panel->selected_positions();
    if (positions.empty()) return;
    const std::vector<fs::path> view = get_filtered_files();
    const int position = positions.front();
    if (position < 0 || position >= static_cast<int>(view.size())) return;
    // The entry is found by path equality, taking the first match in the full queue.
    const auto found = std::find(files.begin(), files.end(), view[position]);
    if (found == files.end()) return;
    const long long index = found - files.begin();
    const long long target = index + direction;
    if (target < 0 || target >= static_cast<long long>(files.size())) return;
    std::swap(files[index], files[target]);
    // The moved entry stays the selection.
    queue_panel->select_positions({position});
    const fs::path moved = files[target];
    refresh_queue_display();
    const std::vector<fs::path> now = get_filtered_files();
    const auto at = std::find(now.begin(), now.end(), moved);
    // After the refresh, the moved path is looked up again in the new view, and its position there
    // becomes the selection.
    if (at != now.end()) queue_panel->select_positions({static_cast<int>(at - now.begin())});
}

void CorvantaApp::remove_selected_from_queue() {
    if (!queue_panel) return;
    queue_panel->hide_context_menu();
    const std::vector<fs::path> view = get_filtered_files();
    const std::vector<int> positions = queue_panel->selected_positions();
    if (view.empty() || positions.empty()) return;
    std::set<fs::path> doomed;
    // Positions in the filtered view are turned into paths. Every queue entry equal to one of them
    // is removed.
    for (int p : positions) {
        if (p >= 0 && p < static_cast<int>(view.size())) doomed.insert(view[p]);
    }
    if (doomed.empty()) return;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const fs::path& p) { return doomed.count(p) != 0; }),
                files.end());
    refresh_queue_display();
}

// Also clears the failed results and the results table, not only the queue.
void CorvantaApp::clear_queue() {
    files.clear();
    clear_failed_results();
    clear_results_table();
    refresh_queue_display();
}

// Sizes that cannot be read count as 0. The largest file needs a strictly greater size, so among
// equal sizes the first one stays. Formats are keyed by lower-case suffix without its dot, in
// alphabetical order; files with no suffix share the empty key.
void CorvantaApp::analyze_queue() {
    const std::vector<fs::path> view = get_filtered_files();
    if (view.empty()) {
        show_alert_dialog("info", std::string(APP_NAME), t("Add files or folders first."));
        return;
    }
    long long total = 0, largest = 0;
    std::string largest_name;
    std::map<std::string, int> formats;
    int images = 0, videos = 0, audio = 0, gifs = 0;
    std::vector<const fs::path*> paths;
    for (const fs::path& path : view) paths.push_back(&path);
    const std::vector<long long> sizes = file_sizes(paths);
    for (std::size_t i = 0; i < view.size(); ++i) {
        const fs::path& path = view[i];
        const long long size = std::max(0LL, sizes[i]);
        total += size;
        if (size > largest) {
            largest = size;
            largest_name = path.filename().string();
        }
        std::string suffix = lower_suffix(path);
        if (!suffix.empty()) suffix.erase(0, 1);
        ++formats[suffix];
        images += is_image_file(path);
        videos += is_video_file(path);
        audio += is_audio_file(path);
        // GIF is counted on its own, besides whatever the image, video and audio checks count for
        // the same file.
        gifs += lower_suffix(path) == ".gif";
    }
    std::vector<std::string> lines = {
        fill_fields(t("Images: {count}"), {{"count", std::to_string(images)}}),
        fill_fields(t("Videos: {count}"), {{"count", std::to_string(videos)}}),
        fill_fields(t("Audio: {count}"), {{"count", std::to_string(audio)}}),
        fill_fields(t("GIF: {count}"), {{"count", std::to_string(gifs)}}),
        fill_fields(t("Total size: {size}"), {{"size", format_bytes(total)}}),
        fill_fields(t("Largest file: {name} ({size})"),
                          {{"name", largest_name.empty() ? "-" : largest_name}, {"size", format_bytes(largest)}}),
        "",
        t("Formats"),
    };
    for (const auto& [suffix, count] : formats) {
        std::string upper = suffix;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        lines.push_back(upper + ": " + std::to_string(count));
    }
    std::string message;
    for (std::size_t i = 0; i < lines.size(); ++i) message += (i ? "\n" : "") + lines[i];
    show_alert_dialog("info", std::string(APP_NAME) + " " + t("Analyze"), message);
}

void CorvantaApp::show_selected_source_media() {
    const std::vector<fs::path> view = get_filtered_files();
    if (view.empty()) {
        show_alert_dialog("info", std::string(APP_NAME), t("No file selected to show."));
        return;
    }
    // The first selected row is opened; with no selection, or a position outside the view, the
    // first file in the view is opened.
    fs::path target = view.front();
    if (queue_panel) {
        const std::vector<int> positions = queue_panel->selected_positions();
        if (!positions.empty() && positions.front() < static_cast<int>(view.size())) target = view[positions.front()];
    }
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        show_alert_dialog("warning", std::string(APP_NAME), t("Selected file is not available."));
        return;
    }
    open_with_system_default_app(target);
}

// An error returned at once is shown directly. A failure reported later through on_failure is
// posted to the UI thread and dropped if queue_alive has expired by then.
void CorvantaApp::open_with_system_default_app(const fs::path& path) {
    OpenFileOptions options;
    options.opener = file_opener_override;
    const std::weak_ptr<int> alive = queue_->queue_alive;
    tk::Interp* ui = &interp;
    options.on_failure = [this, alive, ui, path](const std::string& error) {
        // post runs the alert on the UI thread, since on_failure may be called from another
        // thread.
        ui->post([this, alive, path, error] {
            if (alive.expired()) return;
            show_alert_dialog("error", std::string(APP_NAME),
                              fill_fields(t("Could not open file:\n{path}\n\n{error}"),
                                                {{"path", path.string()}, {"error", error}}));
        });
    };
    const std::string error = ::corvanta::open_with_system_default_app(path, options);
    if (!error.empty()) {
        show_alert_dialog("error", std::string(APP_NAME),
                          fill_fields(t("Could not open file:\n{path}\n\n{error}"),
                                            {{"path", path.string()}, {"error", error}}));
    }
}

}  // namespace corvanta
