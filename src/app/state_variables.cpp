#include "app/state_variables.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/fields.hpp"
#include "app/settings/form_record.hpp"
#include "models.hpp"
#include "number_text.hpp"

namespace corvanta {

namespace {

std::string rule_default(std::string_view english, StateDefaultRule rule,
                         const StateVariableContext& context) {
    switch (rule) {
        case StateDefaultRule::fixed:
            return std::string(english);
        case StateDefaultRule::thread_count:
            return default_thread_count_text(context.reported_processors);
        case StateDefaultRule::translated:
            return context.t(english);
        case StateDefaultRule::translated_zero_counts:
            return fill_fields(context.t(english), {{"selected", 0}, {"queued", 0}});
    }
    return std::string(english);
}

// Marks a row whose default is its record field's.
struct FromRecord {};
#define FROM_RECORD FromRecord{}

// The record field a variable shows: the first field-table row that reads the
// field straight from it ("" when none does).
std::string_view shown_field(std::string_view variable) {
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
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == std::trunc(number)) return std::to_string(static_cast<long long>(number));
        return format_number(number);
    }
    if (value.is_number()) return value.dump();
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string_view default_of(std::string_view, const char* literal) { return literal; }
std::string_view default_of(std::string_view, bool literal) { return literal ? "1" : "0"; }
std::string_view default_of(std::string_view variable, FromRecord) {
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
    if (it == texts.end()) throw std::logic_error("no record field shown by " + std::string(variable));
    return it->second;
}

std::string text_default(std::string_view variable, auto def) { return std::string(default_of(variable, def)); }
bool flag_default(std::string_view variable, auto def) { return default_of(variable, def) == "1"; }
long long whole_default(std::string_view variable, auto def) {
    return safe_int(default_of(variable, def), 0);
}

}  // namespace

std::string_view record_field_shown_by(std::string_view variable) { return shown_field(variable); }

std::string default_thread_count_text(unsigned reported) {
    if (reported == 0) return "4";
    return std::to_string(std::max(2u, reported));
}

const std::vector<StateVariableRow>& state_variable_table() {
    static const std::vector<StateVariableRow> table = {
#define CORVANTA_TEXT(name, def) {#name, StateKind::text, default_of(#name, def), StateDefaultRule::fixed, "", nullptr},
#define CORVANTA_FLAG(name, def) \
    {#name, StateKind::flag, default_of(#name, def), StateDefaultRule::fixed, "", nullptr},
#define CORVANTA_WHOLE(name, def) \
    {#name, StateKind::whole, default_of(#name, def), StateDefaultRule::fixed, "", nullptr},
#define CORVANTA_OPTION(name, companion, def, labels) \
    {#name, StateKind::text, default_of(#name, def), StateDefaultRule::fixed, #companion, &labels},
#define CORVANTA_FLAG_OPTION(name, companion, def, labels) \
    {#name, StateKind::flag, default_of(#name, def), StateDefaultRule::fixed, #companion, &labels},
#define CORVANTA_RULE_TEXT(name, english, rule) {#name, StateKind::text, english, rule, "", nullptr},
#include "app/state_variables.inc"
#undef CORVANTA_TEXT
#undef CORVANTA_FLAG
#undef CORVANTA_WHOLE
#undef CORVANTA_OPTION
#undef CORVANTA_FLAG_OPTION
#undef CORVANTA_RULE_TEXT
    };
    return table;
}

StateVariables::StateVariables(tk::Interp& interp, const StateVariableContext& context)
    :
#define CORVANTA_TEXT(name, def) name(interp, #name, text_default(#name, def)),
#define CORVANTA_FLAG(name, def) name(interp, #name, flag_default(#name, def)),
#define CORVANTA_WHOLE(name, def) name(interp, #name, whole_default(#name, def)),
#define CORVANTA_OPTION(name, companion, def, labels) \
    name(interp, #name, text_default(#name, def)),    \
        companion(interp, #companion, context.display(labels, text_default(#name, def))),
#define CORVANTA_FLAG_OPTION(name, companion, def, labels) \
    name(interp, #name, flag_default(#name, def)),         \
        companion(interp, #companion, context.display(labels, flag_default(#name, def) ? "loop" : "once")),
#define CORVANTA_RULE_TEXT(name, english, rule) name(interp, #name, rule_default(english, rule, context)),
#include "app/state_variables.inc"
#undef CORVANTA_TEXT
#undef CORVANTA_FLAG
#undef CORVANTA_WHOLE
#undef CORVANTA_OPTION
#undef CORVANTA_FLAG_OPTION
#undef CORVANTA_RULE_TEXT
      by_name_() {
#define CORVANTA_TEXT(name, def) by_name_.emplace(#name, &name);
#define CORVANTA_FLAG(name, def) by_name_.emplace(#name, &name);
#define CORVANTA_WHOLE(name, def) by_name_.emplace(#name, &name);
#define CORVANTA_OPTION(name, companion, def, labels) \
    by_name_.emplace(#name, &name);                   \
    by_name_.emplace(#companion, &companion);
#define CORVANTA_FLAG_OPTION(name, companion, def, labels) \
    by_name_.emplace(#name, &name);                        \
    by_name_.emplace(#companion, &companion);
#define CORVANTA_RULE_TEXT(name, english, rule) by_name_.emplace(#name, &name);
#include "app/state_variables.inc"
#undef CORVANTA_TEXT
#undef CORVANTA_FLAG
#undef CORVANTA_WHOLE
#undef CORVANTA_OPTION
#undef CORVANTA_FLAG_OPTION
#undef CORVANTA_RULE_TEXT
}

tk::Variable* StateVariables::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

tk::TextVar* StateVariables::text(std::string_view name) const {
    return dynamic_cast<tk::TextVar*>(find(name));
}
tk::FlagVar* StateVariables::flag(std::string_view name) const {
    return dynamic_cast<tk::FlagVar*>(find(name));
}
tk::WholeVar* StateVariables::whole(std::string_view name) const {
    return dynamic_cast<tk::WholeVar*>(find(name));
}

}  // namespace corvanta
