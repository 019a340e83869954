#include "app/settings/settings_pages.hpp"

#include <stdexcept>

#include "app/corvanta_app.hpp"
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

tk::Opts label_grid(int row) {
    return {{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-pady", top_gap()}};
}

tk::Opts field_grid(int row) {
    return {{"-row", row},
            {"-column", 1},
            {"-sticky", "ew"},
            {"-padx", std::vector<std::string>{"10", "0"}},
            {"-pady", top_gap()}};
}

}  // namespace

void SettingsPages::build_page(Page page, const tk::Widget& inner) {
    app.configure_tab_form_columns(inner);
    for (const FormRow& r : settings::page_rows(page)) make_row(page, r, inner);
    for (const FormRow& r : settings::page_rows(page)) {
        const BuiltRow& built = rows_.at({page, r.grid_row});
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
                    w = built.children.at(static_cast<std::size_t>(reg.part) -
                                          static_cast<std::size_t>(Part::child0));
                    break;
            }
            app.register_setting_widget(std::string(reg.key), w);
        }
    }
}

const SettingsPages::BuiltRow* SettingsPages::row(Page page, int grid_row) const {
    auto it = rows_.find({page, grid_row});
    return it == rows_.end() ? nullptr : &it->second;
}

bool SettingsPages::page_built(Page page) const {
    const auto& rows = settings::page_rows(page);
    return !rows.empty() && row(page, rows.front().grid_row) != nullptr;
}

tk::Widget SettingsPages::member(Page page, int grid_row, Member part) const {
    const BuiltRow* built = row(page, grid_row);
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

std::vector<tk::Widget> SettingsPages::group(std::string_view name) const {
    std::vector<tk::Widget> out;
    const settings::WidgetGroup* g = settings::find_group(name);
    if (g == nullptr) return out;
    for (const settings::GroupMember& m : g->members) {
        const BuiltRow* built = row(g->page, m.grid_row);
        if (built == nullptr) continue;
        if (m.part == Member::whole) {
            if (built->label) out.push_back(built->label);
            if (built->field) out.push_back(built->field);
        } else if (tk::Widget w = member(g->page, m.grid_row, m.part)) {
            out.push_back(w);
        }
    }
    return out;
}

tk::Widget SettingsPages::attribute(std::string_view name) const {
    for (const settings::WidgetAttribute& a : settings::widget_attributes()) {
        if (a.name == name) return member(a.page, a.grid_row, a.part);
    }
    return {};
}

SettingsPages::~SettingsPages() { app.setting_widgets.clear(); }

tk::Widget SettingsPages::make_checkbutton(const tk::Widget& parent, std::string_view text,
                                           std::string_view variable, std::function<void()> command) {
    tk::FlagVar* flag = app.vars->flag(variable);
    if (flag == nullptr) throw std::logic_error("no flag variable " + std::string(variable));
    return app.create_checkbutton(parent, text, *flag, std::move(command));
}

tk::Widget SettingsPages::make_slider(const tk::Widget& parent, std::string_view variable, int from, int to) {
    tk::Variable* var = app.vars->find(variable);
    if (var == nullptr) throw std::logic_error("no state variable " + std::string(variable));
    return app.create_slider(parent, *var, from, to);
}

tk::Widget SettingsPages::make_combo(const tk::Widget& parent, std::string_view display_variable,
                                     std::string_view value_variable, const OptionTable* labels, int width,
                                     Action action) {
    tk::Opts options = {{"-textvariable", app.variable_name(display_variable)},
                        {"-values", app.localized_values(*labels)},
                        {"-state", "readonly"}};
    if (width > 0) options.push_back({"-width", width});
    tk::Widget combo = tk::ttk_combobox(parent, "", options);
    const std::string display(display_variable), value(value_variable);
    combo.bind("<<ComboboxSelected>>", [this, labels, display, value, action] {
        app.on_form_combobox_selected(*labels, display, value, action);
    });
    return combo;
}

tk::Widget SettingsPages::make_row(Page page, const FormRow& r, const tk::Widget& inner) {
    BuiltRow built;
    const int gr = r.grid_row;
    const auto caption = [&] {
        tk::Opts options = {{"-style", "Muted.TLabel"}};
        if (!r.label_variable.empty()) {
            options.push_back({"-textvariable", app.variable_name(r.label_variable)});
        } else {
            options.push_back({"-text", app.t(r.label)});
        }
        built.label = tk::ttk_label(inner, "", options);
        built.label.grid(label_grid(gr));
    };
    const auto place_field = [&](const tk::Widget& field) {
        built.field = field;
        field.grid(field_grid(gr));
    };
    const auto surface_frame = [&](const tk::Widget& parent) {
        tk::Widget f = tk::ttk_frame(parent, "", {{"-style", "Surface.TFrame"}});
        f.grid_columnconfigure(0, {{"-weight", 1}});
        return f;
    };
    const auto entry_in = [&](const tk::Widget& parent, std::string_view variable, int width) {
        tk::Opts options = {{"-textvariable", app.variable_name(variable)}};
        if (width > 0) options.push_back({"-width", width});
        return tk::ttk_entry(parent, "", options);
    };
    const Action action = r.action;

    switch (r.kind) {
        case RowKind::section: {
            tk::Widget f = surface_frame(inner);
            f.grid({{"-row", gr},
                    {"-column", 0},
                    {"-columnspan", 5},
                    {"-sticky", "ew"},
                    {"-pady", std::vector<std::string>{gr == 0 ? "0" : "18", "0"}}});
            tk::ttk_label(f, "", {{"-text", app.t(r.label)}, {"-style", "CardTitle.TLabel"}})
                .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
            // The help text is composed once, while the page is built.
            const std::string title(r.label);
            const std::string help =
                r.help_text.empty() ? app.section_help_text(r.help) : std::string(r.help_text);
            built.button =
                tk::ttk_button(f, "", {{"-text", "?"}, {"-width", 2}}).on_command([this, title, help] {
                    app.open_section_help(title, help);
                });
            built.button.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});
            built.field = f;
            break;
        }
        case RowKind::check: {
            std::function<void()> command;
            if (action != Action::none) command = [this, action] { app.run_form_action(action, {}); };
            built.field = make_checkbutton(inner, r.label, r.variable, std::move(command));
            built.field.grid({{"-row", gr},
                              {"-column", 0},
                              {"-sticky", "ew"},
                              {"-pady", std::vector<std::string>{"8", "0"}}});
            built.control = built.field;
            break;
        }
        case RowKind::combo:
            caption();
            place_field(make_combo(inner, r.variable, r.value_variable, r.labels, r.width, action));
            built.control = built.field;
            break;
        case RowKind::value_combo: {
            caption();
            std::vector<std::string> values(r.values.begin(), r.values.end());
            tk::Opts options = {{"-textvariable", app.variable_name(r.variable)},
                                {"-values", values},
                                {"-state", "readonly"}};
            if (r.width > 0) options.push_back({"-width", r.width});
            place_field(tk::ttk_combobox(inner, "", options));
            built.control = built.field;
            break;
        }
        case RowKind::language: {
            caption();
            tk::Opts options = {{"-textvariable", app.variable_name(r.variable)},
                                {"-values", app.get_subtitle_language_values()},
                                {"-state", "readonly"},
                                {"-width", r.width}};
            place_field(tk::ttk_combobox(inner, "", options));
            built.control = built.field;
            break;
        }
        case RowKind::entry:
            caption();
            place_field(entry_in(inner, r.variable, r.width));
            built.control = built.field;
            break;
        case RowKind::framed_entry: {
            caption();
            tk::Widget f = surface_frame(inner);
            built.control = entry_in(f, r.variable, r.width);
            built.control.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
            place_field(f);
            break;
        }
        case RowKind::chooser: {
            caption();
            tk::Widget f = surface_frame(inner);
            built.button = tk::ttk_button(f, "", {{"-text", app.t(r.button)}}).on_command([this, action] {
                app.run_form_action(action, {});
            });
            built.button.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
            built.control = entry_in(f, r.variable, 0);
            built.control.grid({{"-row", 1},
                                {"-column", 0},
                                {"-sticky", "ew"},
                                {"-pady", std::vector<std::string>{"8", "0"}}});
            place_field(f);
            break;
        }
        case RowKind::colour: {
            caption();
            tk::Widget f = surface_frame(inner);
            built.control = entry_in(f, r.variable, r.width);
            built.control.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
            const std::string anchor = f.path();
            built.button =
                tk::ttk_button(f, "", {{"-text", app.t(r.button)}}).on_command([this, action, anchor] {
                    app.run_form_action(action, anchor);
                });
            built.button.grid({{"-row", 0},
                               {"-column", 1},
                               {"-sticky", "w"},
                               {"-padx", std::vector<std::string>{"10", "0"}}});
            place_field(f);
            break;
        }
        case RowKind::slider: {
            caption();
            tk::Widget f = surface_frame(inner);
            built.control = make_slider(f, r.variable, r.slider_from, r.slider_to);
            built.control.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
            built.value_label = tk::ttk_label(
                f, "",
                {{"-textvariable", app.variable_name(r.value_label_variable)}, {"-style", "Muted.TLabel"}});
            built.value_label.grid({{"-row", 0},
                                    {"-column", 1},
                                    {"-sticky", "e"},
                                    {"-padx", std::vector<std::string>{"8", "0"}}});
            place_field(f);
            break;
        }
        case RowKind::combo_stack: {
            tk::Widget labels = tk::ttk_frame(inner, "", {{"-style", "Surface.TFrame"}});
            labels.grid({{"-row", gr},
                         {"-column", 0},
                         {"-sticky", "nw"},
                         {"-pady", std::vector<std::string>{"8", "0"}}});
            tk::Widget f = surface_frame(inner);
            int i = 0;
            for (const settings::StackItem& item : r.items) {
                const std::string gap = i == 0 ? "0" : "8";
                tk::ttk_label(labels, "", {{"-text", app.t(item.label)}, {"-style", "Muted.TLabel"}})
                    .grid({{"-row", i},
                           {"-column", 0},
                           {"-sticky", "w"},
                           {"-pady", std::vector<std::string>{gap, "0"}}});
                tk::Widget combo =
                    make_combo(f, item.variable, item.value_variable, item.labels, item.width, Action::none);
                combo.grid({{"-row", i},
                            {"-column", 0},
                            {"-sticky", "ew"},
                            {"-pady", std::vector<std::string>{gap, "0"}}});
                // Each caption row is as tall as its combobox, so caption and field stay level.
                labels.grid_rowconfigure(i, {{"-minsize", combo.reqheight() + (i == 0 ? 0 : 8)}});
                built.children.push_back(combo);
                ++i;
            }
            built.label = labels;
            place_field(f);
            break;
        }
        case RowKind::entry_stack: {
            caption();
            tk::Widget f = surface_frame(inner);
            int i = 0;
            for (const settings::StackItem& item : r.items) {
                const std::string gap = i == 0 ? "0" : "8";
                tk::ttk_label(f, "", {{"-text", app.t(item.label)}, {"-style", "Muted.TLabel"}})
                    .grid({{"-row", 2 * i},
                           {"-column", 0},
                           {"-sticky", "w"},
                           {"-pady", std::vector<std::string>{gap, "0"}}});
                tk::Widget e = entry_in(f, item.variable, 0);
                e.grid({{"-row", 2 * i + 1},
                        {"-column", 0},
                        {"-sticky", "ew"},
                        {"-pady", std::vector<std::string>{"4", "0"}}});
                built.children.push_back(e);
                ++i;
            }
            place_field(f);
            break;
        }
        case RowKind::action: {
            built.field = tk::ttk_button(inner, "", {{"-text", app.t(r.label)}, {"-cursor", "hand2"}})
                              .on_command([this, action] { app.run_form_action(action, {}); });
            built.field.grid({{"-row", gr},
                              {"-column", 0},
                              {"-columnspan", 2},
                              {"-sticky", "ew"},
                              {"-pady", std::vector<std::string>{"8", "0"}}});
            built.control = built.field;
            break;
        }
    }
    // The page's frame belongs to the notebook; the rows go with this component.
    for (const tk::Widget& w : {built.label, built.field}) {
        if (w) own(w);
    }
    rows_[{page, gr}] = built;
    return built.field;
}

}  // namespace corvanta
