/*
 * Builds the state-variable table from state_variables.inc and creates the live toolkit variables
 * from it. Each CORVANTA_VAR row becomes an Entry through an overload chosen by its default
 * column: a literal, a settings-record field, a rule, or the label of an option variable's
 * default. read_table folds each display row into the variable it names, and state_variable_table
 * caches the result. The constructor expands the .inc again to initialise every member in
 * declaration order, then indexes them by name for find and its typed lookups.
 */
#include "app/state_variables.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/fields.hpp"
#include "app/settings/form_record.hpp"
#include "app/settings/form_rules.hpp"
#include "models.hpp"
#include "number_text.hpp"

namespace corvanta {

namespace {

// Marks a row whose default is its record field's.
struct FromRecord {};
// Written as a row's default, this selects the entry overload that looks the text up in a default
// settings record by the variable's name.
#define FROM_RECORD (FromRecord{})

// A default that a rule makes when the variables are created.
struct RuleDefault {
    StateDefaultRule rule;
    std::string_view text;  // the English text, fallback or variable the rule starts from
};
constexpr RuleDefault thread_count_or(std::string_view fallback) {
    return {StateDefaultRule::thread_count, fallback};
}
constexpr RuleDefault translated(std::string_view english) { return {StateDefaultRule::translated, english}; }
constexpr RuleDefault translated_zero_counts(std::string_view english) {
    return {StateDefaultRule::translated_zero_counts, english};
}
constexpr RuleDefault percent_of(std::string_view slider) { return {StateDefaultRule::percent_of, slider}; }

// A display companion's default: the label of its option variable's default.
struct LabelOf {
    std::string_view variable;
};
constexpr LabelOf label_of(std::string_view variable) { return {variable}; }

// The record field a variable shows: the first field-table row that reads the
// field straight from it ("" when none does).
std::string_view shown_field(std::string_view variable) {
    // Rows gathered from the preset folder, as a bitrate or as a record default do not read the
    // field straight from the variable, so they are skipped; the first remaining row for the
    // variable wins.
    for (const FormFieldRow& row : form_field_table()) {
        if (row.var != variable) continue;
        if (row.gather == FormGather::preset_folder || row.gather == FormGather::bitrate ||
            row.gather == FormGather::record_default)
            continue;
        return row.field;
    }
    return {};
}

// A record default as the variable's text: flags "1"/"0", whole numbers without a point.
std::string shown_text(const Json& value) {
    // Examples: true gives "1", 2.0 gives "2", 2.5 goes through format_number, 3 gives "3", a
    // string is kept, and null or a container gives "".
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == std::trunc(number)) return std::to_string(static_cast<long long>(number));
        return format_number(number);
    }
    if (value.is_number()) return value.dump();
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string_view record_default_of(std::string_view variable) {
    // Built once from a default BatchSettings record, keeping only the row that shown_field picks
    // for its variable. The returned views point into this static map, so they stay valid for the
    // program's life.
    static const std::map<std::string, std::string, std::less<>> texts = [] {
        std::map<std::string, std::string, std::less<>> out;
        const Json record = BatchSettings{}.to_dict();
        for (const FormFieldRow& row : form_field_table()) {
            if (!row.var.empty() && shown_field(row.var) == row.field)
                out.emplace(std::string(row.var), shown_text(record.at(std::string(row.field))));
        }
        return out;
    }();
    const auto it = texts.find(variable);
    // A FROM_RECORD row whose variable has no directly shown field fails here when the table is
    // first read.
    if (it == texts.end()) throw std::logic_error("no record field shown by " + std::string(variable));
    return it->second;
}

// One row of the .inc as read: a variable, or a display companion naming its
// variable in `text`.
struct Entry {
    StateRowKind kind;
    std::string_view name;
    std::string_view text;
    StateDefaultRule rule = StateDefaultRule::fixed;
    const OptionTable* labels = nullptr;
};

Entry entry(StateRowKind kind, std::string_view name, const char* literal) { return {kind, name, literal}; }
Entry entry(StateRowKind kind, std::string_view name, bool literal) {
    // Flag defaults use the same "1"/"0" form that initial_value and option_value_of test for.
    return {kind, name, literal ? "1" : "0"};
}
Entry entry(StateRowKind kind, std::string_view name, FromRecord) {
    return {kind, name, record_default_of(name)};
}
Entry entry(StateRowKind kind, std::string_view name, RuleDefault rule) {
    return {kind, name, rule.text, rule.rule};
}
Entry entry(StateRowKind kind, std::string_view name, LabelOf shown, const OptionTable* labels) {
    // For a display row, text holds the option variable's name, not a default; read_table resolves
    // it.
    return {kind, name, shown.variable, StateDefaultRule::fixed, labels};
}

StateKind kind_of(StateRowKind kind) {
    switch (kind) {
        case StateRowKind::flag:
            return StateKind::flag;
        case StateRowKind::whole:
            return StateKind::whole;
        case StateRowKind::text:
        case StateRowKind::display:
            break;
    }
    // Display rows also map to text, so their members are TextVar.
    return StateKind::text;
}

// The variables in creation order, each display companion joined to its variable.
std::vector<StateVariableRow> read_table() {
    // The optional fourth column is a label table; its address is passed, which picks the LabelOf
    // overload.
    const Entry entries[] = {
#define CORVANTA_VAR(kind, name, def, ...) entry(StateRowKind::kind, #name, def __VA_OPT__(, &__VA_ARGS__)),
#include "app/state_variables.inc"
#undef CORVANTA_VAR
    };
    std::vector<StateVariableRow> rows;
    // A display row must come after its variable, otherwise this throws. It sets companion and
    // labels on that row and adds no row of its own.
    for (const Entry& e : entries) {
        if (e.kind != StateRowKind::display) {
            rows.push_back({e.name, kind_of(e.kind), e.text, e.rule, "", nullptr});
            continue;
        }
        auto shown = std::find_if(rows.begin(), rows.end(),
                                  [&](const StateVariableRow& r) { return r.name == e.text; });
        if (shown == rows.end())
            throw std::logic_error("a display row before its variable: " + std::string(e.name));
        shown->companion = e.name;
        shown->labels = e.labels;
    }
    return rows;
}

const StateVariableRow& row_of(std::string_view name) {
    // A companion's name maps to its option variable's row, so a display member reads that
    // variable's default and labels. The pointers hold because the table is a static vector that
    // is never changed. at throws for an unknown name.
    static const std::map<std::string_view, const StateVariableRow*, std::less<>> by_name = [] {
        std::map<std::string_view, const StateVariableRow*, std::less<>> out;
        for (const StateVariableRow& row : state_variable_table()) {
            out.emplace(row.name, &row);
            if (!row.companion.empty()) out.emplace(row.companion, &row);
        }
        return out;
    }();
    return *by_name.at(name);
}

std::string text_default(const StateVariableRow& row, const StateVariableContext& context) {
    switch (row.rule) {
        case StateDefaultRule::fixed:
            break;
        case StateDefaultRule::thread_count:
            return default_thread_count_text(context.reported_processors);
        case StateDefaultRule::translated:
            return context.t(row.default_text);
        case StateDefaultRule::translated_zero_counts:
            return fill_fields(context.t(row.default_text), {{"selected", 0}, {"queued", 0}});
        case StateDefaultRule::percent_of:
            // The named slider's own default text is turned into percentage text.
            return settings::percent_text(row_of(row.default_text).default_text);
    }
    return std::string(row.default_text);
}

// The stored option value a variable's default stands for: a flag shows "loop" or "once".
std::string option_value_of(const StateVariableRow& row) {
    // Example: a flag defaulting to "1" stands for "loop", and "0" for "once".
    if (row.kind == StateKind::flag) return row.default_text == "1" ? "loop" : "once";
    return std::string(row.default_text);
}

template <StateRowKind kind>
auto initial_value(std::string_view name, const StateVariableContext& context) {
    const StateVariableRow& row = row_of(name);
    if constexpr (kind == StateRowKind::flag) {
        return row.default_text == "1";
    } else if constexpr (kind == StateRowKind::whole) {
        return safe_int(row.default_text, 0);
    } else if constexpr (kind == StateRowKind::display) {
        // The labels come from the option variable's row, which read_table filled from the display
        // row.
        return context.display(*row.labels, option_value_of(row));
    } else {
        return text_default(row, context);
    }
}

}  // namespace

std::string_view record_field_shown_by(std::string_view variable) { return shown_field(variable); }

std::string default_thread_count_text(unsigned reported) {
    // Examples: 0 (unknown) gives "4", 1 gives "2", 8 gives "8".
    if (reported == 0) return "4";
    return std::to_string(std::max(2u, reported));
}

const std::vector<StateVariableRow>& state_variable_table() {
    // Built on first use; a logic_error from read_table surfaces at that call.
    static const std::vector<StateVariableRow> table = read_table();
    return table;
}

// The initialiser list repeats the .inc in member-declaration order, so each variable is created
// in table order, and by_name_ comes last because it is declared after them.
StateVariables::StateVariables(tk::Interp& interp, const StateVariableContext& context)
    :
#define CORVANTA_VAR(kind, name, ...) name(interp, #name, initial_value<StateRowKind::kind>(#name, context)),
#include "app/state_variables.inc"
#undef CORVANTA_VAR
      by_name_() {
// Keys are views of the #name literals, so they outlive the map.
#define CORVANTA_VAR(kind, name, ...) by_name_.emplace(#name, &name);
#include "app/state_variables.inc"
#undef CORVANTA_VAR
}

tk::Variable* StateVariables::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

tk::TextVar* StateVariables::text(std::string_view name) const {
    // nullptr both when the name is absent and when it names a variable of another kind; display
    // companions are TextVar, so they are found here.
    return dynamic_cast<tk::TextVar*>(find(name));
}
tk::FlagVar* StateVariables::flag(std::string_view name) const {
    return dynamic_cast<tk::FlagVar*>(find(name));
}
tk::WholeVar* StateVariables::whole(std::string_view name) const {
    return dynamic_cast<tk::WholeVar*>(find(name));
}

}  // namespace corvanta
