#include "app/state_variables.hpp"

#include <algorithm>

#include "app/fields.hpp"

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

}  // namespace

std::string default_thread_count_text(unsigned reported) {
    if (reported == 0) return "4";
    return std::to_string(std::max(2u, reported));
}

const std::vector<StateVariableRow>& state_variable_table() {
    static const std::vector<StateVariableRow> table = {
#define CORVANTA_TEXT(name, def) {#name, StateKind::text, def, StateDefaultRule::fixed, "", nullptr},
#define CORVANTA_FLAG(name, def) \
    {#name, StateKind::flag, (def) ? "1" : "0", StateDefaultRule::fixed, "", nullptr},
#define CORVANTA_WHOLE(name, def) {#name, StateKind::whole, #def, StateDefaultRule::fixed, "", nullptr},
#define CORVANTA_OPTION(name, companion, def, labels) \
    {#name, StateKind::text, def, StateDefaultRule::fixed, #companion, &labels},
#define CORVANTA_FLAG_OPTION(name, companion, def, labels) \
    {#name, StateKind::flag, (def) ? "1" : "0", StateDefaultRule::fixed, #companion, &labels},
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
#define CORVANTA_TEXT(name, def) name(interp, #name, def),
#define CORVANTA_FLAG(name, def) name(interp, #name, def),
#define CORVANTA_WHOLE(name, def) name(interp, #name, def),
#define CORVANTA_OPTION(name, companion, def, labels) \
    name(interp, #name, def), companion(interp, #companion, context.display(labels, def)),
#define CORVANTA_FLAG_OPTION(name, companion, def, labels) \
    name(interp, #name, def), companion(interp, #companion, context.display(labels, (def) ? "loop" : "once")),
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
