/*
 * Builds the widgets of the settings pages from the row tables that settings::page_rows supplies,
 * giving each row its own grid row through one short-lived RowBuilder per row. build_page stores
 * each row's parts (label, field, control, button, value label, children) in rows_, keyed by page
 * and row name. It then registers the parts that each row's registrations name with the app. row,
 * member, group and attribute look widgets up by name and return empty results until build_page
 * has run for the page. The destructor drops every registration the app holds.
 */
#include "app/settings/settings_pages.hpp"

#include <stdexcept>

#include "app/corvanta_app.hpp"
#include "app/settings/form_rules.hpp"
#include "app/state_variables.hpp"
#include "lang/option_vocabulary.hpp"
#include "tk/widgets.hpp"

namespace corvanta {

using settings::Action;
using settings::FormRow;
using settings::Member;
using settings::Page;
using settings::Part;
using settings::RowKind;

namespace {

// Grid spacing of an options page (built when used: Tcl values need the interpreter).
tk::Arg top_gap(std::string_view gap = "8") { return std::vector<std::string>{std::string(gap), "0"}; }

// Caption cell: column 0, held to the west edge.
tk::Opts label_grid(int row) {
    return {{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-pady", top_gap()}};
}

// Field cell: column 1, stretched east-west, with 10 pixels on its left only so it sits apart from
// the caption.
tk::Opts field_grid(int row) {
    return {{"-row", row},
            {"-column", 1},
            {"-sticky", "ew"},
            {"-padx", std::vector<std::string>{"10", "0"}},
            {"-pady", top_gap()}};
}

}  // namespace

// Builds the widgets of one row at its place on the page: one builder per row kind.
class SettingsPages::RowBuilder {
public:
    // Keeps references to the row and the page frame, so both must outlive build(); place is the
    // grid row that every part of this row uses.
    RowBuilder(SettingsPages& pages, const FormRow& row, const tk::Widget& inner, int place)
        : app_(pages.app), r_(row), inner_(inner), place_(place) {}

    // Parts a row kind never sets stay as empty widgets, which build_page and the lookups test
    // before use. The four simple kinds place a caption and one widget that serves as both field
    // and control.
    BuiltRow build() {
        switch (r_.kind) {
            case RowKind::section:
                section();
                break;
            case RowKind::check:
                check();
                break;
            case RowKind::combo:
                caption();
                place_field(combo(inner_, r_.variable, r_.value_variable, r_.labels, r_.width, r_.action));
                built_.control = built_.field;
                break;
            case RowKind::value_combo:
                caption();
                place_field(readonly_combo(std::vector<std::string>(r_.values.begin(), r_.values.end())));
                built_.control = built_.field;
                break;
            case RowKind::language:
                caption();
                place_field(readonly_combo(app_.get_subtitle_language_values()));
                built_.control = built_.field;
                break;
            case RowKind::entry:
                caption();
                place_field(entry_in(inner_, r_.variable, r_.width));
                built_.control = built_.field;
                break;
            case RowKind::framed_entry:
                framed_entry();
                break;
            case RowKind::chooser:
                chooser();
                break;
            case RowKind::colour:
                colour();
                break;
            case RowKind::slider:
                slider();
                break;
            case RowKind::combo_stack:
                combo_stack();
                break;
            case RowKind::entry_stack:
                entry_stack();
                break;
            case RowKind::action:
                action_button();
                break;
        }
        return built_;
    }

private:
    // A label variable wins over the fixed label, so the caption follows that variable's value;
    // otherwise the label is translated once, here.
    void caption() {
        tk::Opts options = {{"-style", "Muted.TLabel"}};
        if (!r_.label_variable.empty()) {
            options.push_back({"-textvariable", app_.variable_name(r_.label_variable)});
        } else {
            options.push_back({"-text", app_.t(r_.label)});
        }
        built_.label = tk::ttk_label(inner_, "", options);
        built_.label.grid(label_grid(place_));
    }

    void place_field(const tk::Widget& field) {
        built_.field = field;
        field.grid(field_grid(place_));
    }

    // Column 0 gets weight 1, so the frame's first-column child widens with the frame.
    static tk::Widget surface_frame(const tk::Widget& parent) {
        tk::Widget f = tk::ttk_frame(parent, "", {{"-style", "Surface.TFrame"}});
        f.grid_columnconfigure(0, {{"-weight", 1}});
        return f;
    }

    // A width of 0 or less leaves Tk's default width, so the entry takes its size from the grid.
    tk::Widget entry_in(const tk::Widget& parent, std::string_view variable, int width) const {
        tk::Opts options = {{"-textvariable", app_.variable_name(variable)}};
        if (width > 0) options.push_back({"-width", width});
        return tk::ttk_entry(parent, "", options);
    }

    // Readonly keeps the choice to the listed values; the chosen text goes straight into the row's
    // variable.
    tk::Widget readonly_combo(const std::vector<std::string>& values) const {
        tk::Opts options = {
            {"-textvariable", app_.variable_name(r_.variable)}, {"-values", values}, {"-state", "readonly"}};
        if (r_.width > 0) options.push_back({"-width", r_.width});
        return tk::ttk_combobox(inner_, "", options);
    }

    // labels is dereferenced at once and again on every selection, so it must be non-null and
    // outlive the widget. The lambda copies the variable names and the action because the builder
    // is gone before any selection happens. The app receives the table, both names and the action.
    tk::Widget combo(const tk::Widget& parent, std::string_view display_variable, std::string_view value_variable,
                     const OptionTable* labels, int width, Action action) const {
        tk::Opts options = {{"-textvariable", app_.variable_name(display_variable)},
                            {"-values", app_.localized_values(*labels)},
                            {"-state", "readonly"}};
        if (width > 0) options.push_back({"-width", width});
        tk::Widget box = tk::ttk_combobox(parent, "", options);
        const std::string display(display_variable), value(value_variable);
        CorvantaApp* app = &app_;
        box.bind("<<ComboboxSelected>>", [app, labels, display, value, action] {
            app->on_form_combobox_selected(*labels, display, value, action);
        });
        return box;
    }

    // The action and the anchor are copied into the command, which outlives this builder. colour
    // passes its frame path as the anchor, and every other caller passes an empty one.
    void run_action_on_command(tk::Widget& button, std::string anchor = {}) const {
        CorvantaApp* app = &app_;
        const Action action = r_.action;
        button.on_command([app, action, anchor] { app->run_form_action(action, anchor); });
    }

    // The first row of a page gets no top gap, and any later section gets 18 pixels. The frame
    // spans five columns and becomes the row's field; its "?" button becomes the button part.
    void section() {
        tk::Widget f = surface_frame(inner_);
        f.grid({{"-row", place_},
                {"-column", 0},
                {"-columnspan", 5},
                {"-sticky", "ew"},
                {"-pady", std::vector<std::string>{place_ == 0 ? "0" : "18", "0"}}});
        tk::ttk_label(f, "", {{"-text", app_.t(r_.label)}, {"-style", "CardTitle.TLabel"}})
            .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
        // The help text is composed once, while the page is built.
        const std::string title(r_.label);
        // A row's own help text takes priority; otherwise the app composes it from the row's help
        // entry.
        const std::string help = r_.help_text.empty() ? app_.section_help_text(r_.help) : std::string(r_.help_text);
        CorvantaApp* app = &app_;
        built_.button = tk::ttk_button(f, "", {{"-text", "?"}, {"-width", 2}}).on_command([app, title, help] {
            app->open_section_help(title, help);
        });
        built_.button.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});
        built_.field = f;
    }

    // Throws logic_error when the variable is missing or is not a flag, which stops the whole page
    // build. The checkbutton runs a command only when the row has an action, and it sits in column
    // 0 with no caption.
    void check() {
        tk::FlagVar* flag = app_.vars->flag(r_.variable);
        if (flag == nullptr) throw std::logic_error("no flag variable " + std::string(r_.variable));
        std::function<void()> command;
        if (r_.action != Action::none) {
            CorvantaApp* app = &app_;
            const Action action = r_.action;
            command = [app, action] { app->run_form_action(action, {}); };
        }
        built_.field = app_.create_checkbutton(inner_, r_.label, *flag, std::move(command));
        built_.field.grid(
            {{"-row", place_}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", std::vector<std::string>{"8", "0"}}});
        built_.control = built_.field;
    }

    // The entry inside the frame is the control and the frame is the field, so registrations can
    // reach either one.
    void framed_entry() {
        caption();
        tk::Widget f = surface_frame(inner_);
        built_.control = entry_in(f, r_.variable, r_.width);
        built_.control.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
        place_field(f);
    }

    // The button sits above the entry (frame rows 0 and 1). The entry has no width of its own and
    // stretches with the frame.
    void chooser() {
        caption();
        tk::Widget f = surface_frame(inner_);
        built_.button = tk::ttk_button(f, "", {{"-text", app_.t(r_.button)}});
        run_action_on_command(built_.button);
        built_.button.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
        built_.control = entry_in(f, r_.variable, 0);
        built_.control.grid(
            {{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", std::vector<std::string>{"8", "0"}}});
        place_field(f);
    }

    // The frame path passed as the anchor tells the action where the entry and its button sit.
    void colour() {
        caption();
        tk::Widget f = surface_frame(inner_);
        built_.control = entry_in(f, r_.variable, r_.width);
        built_.control.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
        built_.button = tk::ttk_button(f, "", {{"-text", app_.t(r_.button)}});
        run_action_on_command(built_.button, f.path());
        built_.button.grid(
            {{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", std::vector<std::string>{"10", "0"}}});
        place_field(f);
    }

    // Throws logic_error when the variable is unknown. The value label, to the slider's right,
    // shows value_label_variable.
    void slider() {
        caption();
        tk::Widget f = surface_frame(inner_);
        tk::Variable* var = app_.vars->find(r_.variable);
        if (var == nullptr) throw std::logic_error("no state variable " + std::string(r_.variable));
        built_.control = app_.create_slider(f, *var, r_.slider_from, r_.slider_to);
        built_.control.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
        built_.value_label = tk::ttk_label(
            f, "", {{"-textvariable", app_.variable_name(r_.value_label_variable)}, {"-style", "Muted.TLabel"}});
        built_.value_label.grid(
            {{"-row", 0}, {"-column", 1}, {"-sticky", "e"}, {"-padx", std::vector<std::string>{"8", "0"}}});
        place_field(f);
    }

    // The captions go in their own frame in column 0, anchored north-west, and the comboboxes go
    // in the field frame. Children keep item order, so child0 to child2 select the first three
    // items. Example: if the second combobox asks for 24 pixels, caption row 1 gets a minimum of
    // 32 pixels, matching its 8-pixel gap.
    void combo_stack() {
        tk::Widget labels = tk::ttk_frame(inner_, "", {{"-style", "Surface.TFrame"}});
        labels.grid(
            {{"-row", place_}, {"-column", 0}, {"-sticky", "nw"}, {"-pady", std::vector<std::string>{"8", "0"}}});
        tk::Widget f = surface_frame(inner_);
        int i = 0;
        for (const settings::StackItem& item : r_.items) {
            // Only the first item has no top gap.
            const std::string gap = i == 0 ? "0" : "8";
            tk::ttk_label(labels, "", {{"-text", app_.t(item.label)}, {"-style", "Muted.TLabel"}})
                .grid({{"-row", i}, {"-column", 0}, {"-sticky", "w"}, {"-pady", std::vector<std::string>{gap, "0"}}});
            tk::Widget box = combo(f, item.variable, item.value_variable, item.labels, item.width, Action::none);
            box.grid({{"-row", i}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", std::vector<std::string>{gap, "0"}}});
            // Each caption row is as tall as its combobox, so caption and field stay level.
            labels.grid_rowconfigure(i, {{"-minsize", box.reqheight() + (i == 0 ? 0 : 8)}});
            built_.children.push_back(box);
            ++i;
        }
        built_.label = labels;
        place_field(f);
    }

    // Each item takes two frame rows, its label then its entry. Example: item 1 puts its label at
    // row 2 with an 8-pixel gap and its entry at row 3 with 4 pixels.
    void entry_stack() {
        caption();
        tk::Widget f = surface_frame(inner_);
        int i = 0;
        for (const settings::StackItem& item : r_.items) {
            const std::string gap = i == 0 ? "0" : "8";
            tk::ttk_label(f, "", {{"-text", app_.t(item.label)}, {"-style", "Muted.TLabel"}})
                .grid({{"-row", 2 * i},
                       {"-column", 0},
                       {"-sticky", "w"},
                       {"-pady", std::vector<std::string>{gap, "0"}}});
            tk::Widget e = entry_in(f, item.variable, 0);
            e.grid({{"-row", 2 * i + 1},
                    {"-column", 0},
                    {"-sticky", "ew"},
                    {"-pady", std::vector<std::string>{"4", "0"}}});
            built_.children.push_back(e);
            ++i;
        }
        place_field(f);
    }

    // The button spans both columns and has no caption; it is both field and control.
    void action_button() {
        built_.field = tk::ttk_button(inner_, "", {{"-text", app_.t(r_.label)}, {"-cursor", "hand2"}});
        run_action_on_command(built_.field);
        built_.field.grid({{"-row", place_},
                           {"-column", 0},
                           {"-columnspan", 2},
                           {"-sticky", "ew"},
                           {"-pady", std::vector<std::string>{"8", "0"}}});
        built_.control = built_.field;
    }

    CorvantaApp& app_;
    const FormRow& r_;
    const tk::Widget& inner_;
    const int place_;
    BuiltRow built_;
};

// Works in two passes, so all rows are built before any is registered. place counts every row,
// sections included.
void SettingsPages::build_page(Page page, const tk::Widget& inner) {
    app.configure_tab_form_columns(inner);
    int place = 0;
    for (const FormRow& r : settings::page_rows(page)) {
        const BuiltRow built = RowBuilder(*this, r, inner, place++).build();
        // The page's frame belongs to the notebook; the rows go with this component.
        for (const tk::Widget& w : {built.label, built.field}) {
            if (w) own(w);
        }
        // A second row with the same name on the same page replaces the earlier entry.
        rows_[{page, std::string(settings::row_name(r))}] = built;
    }
    // Registration pass: each registration picks one stored part by its Part value.
    for (const FormRow& r : settings::page_rows(page)) {
        const BuiltRow& built = rows_.at({page, std::string(settings::row_name(r))});
        for (const settings::Registration& reg : r.registrations) {
            tk::Widget w;
            switch (reg.part) {
                case Part::label:
                    w = built.label;
                    break;
                case Part::field:
                    w = built.field;
                    break;
                case Part::control:
                    w = built.control;
                    break;
                case Part::button:
                    w = built.button;
                    break;
                case Part::value_label:
                    w = built.value_label;
                    break;
                case Part::child0:
                case Part::child1:
                case Part::child2:
                    // at() throws out_of_range when the row has fewer children than the part asks
                    // for; child2 needs three stack items.
                    w = built.children.at(static_cast<std::size_t>(reg.part) -
                                          static_cast<std::size_t>(Part::child0));
                    break;
            }
            // A part the row kind never set is registered as an empty widget.
            app.register_setting_widget(std::string(reg.key), w);
        }
    }
}

// Returns null for a page that is not built yet or a name it lacks; the pointer stays valid only
// until rows_ changes.
const SettingsPages::BuiltRow* SettingsPages::row(Page page, std::string_view name) const {
    auto it = rows_.find({page, std::string(name)});
    return it == rows_.end() ? nullptr : &it->second;
}

// The first row stands for the whole page; a page with no rows counts as not built.
bool SettingsPages::page_built(Page page) const {
    const auto& rows = settings::page_rows(page);
    return !rows.empty() && row(page, settings::row_name(rows.front())) != nullptr;
}

// whole returns only the field here, while group() expands it to label and field. child0 on a row
// with no children gives an empty widget.
tk::Widget SettingsPages::member(Page page, std::string_view name, Member part) const {
    const BuiltRow* built = row(page, name);
    if (built == nullptr) return {};
    switch (part) {
        case Member::label:
            return built->label;
        case Member::field:
        case Member::whole:
            return built->field;
        case Member::control:
            return built->control;
        case Member::value_label:
            return built->value_label;
        case Member::child0:
            return built->children.empty() ? tk::Widget() : built->children.front();
    }
    return {};
}

// An unknown group gives an empty list. Rows on pages not yet built are skipped, and empty parts
// are left out, so the list may be shorter than the group's members.
std::vector<tk::Widget> SettingsPages::group(std::string_view name) const {
    std::vector<tk::Widget> out;
    const settings::WidgetGroup* g = settings::find_group(name);
    if (g == nullptr) return out;
    for (const settings::GroupMember& m : g->members) {
        const BuiltRow* built = row(g->page, m.row);
        if (built == nullptr) continue;
        if (m.part == Member::whole) {
            if (built->label) out.push_back(built->label);
            if (built->field) out.push_back(built->field);
        } else if (tk::Widget w = member(g->page, m.row, m.part)) {
            out.push_back(w);
        }
    }
    return out;
}

// Scans the attribute table in order and uses the first entry whose name matches; no match, or an
// unbuilt page, gives an empty widget.
tk::Widget SettingsPages::attribute(std::string_view name) const {
    for (const settings::WidgetAttribute& a : settings::widget_attributes()) {
        if (a.name == name) return member(a.page, a.row, a.part);
    }
    return {};
}

// Clears the widget registrations that build_page made, so the app keeps none of them.
SettingsPages::~SettingsPages() { app.clear_setting_widgets(); }

}  // namespace corvanta
