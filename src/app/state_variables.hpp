// The controller's state variables: one table (state_variables.inc) gives every
// variable in creation order with its kind, default and display companion; the
// StateVariables object holds the live toolkit variables made from it.
// UI thread only. Creation throws TclError if the toolkit refuses a variable.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lang/option_vocabulary.hpp"
#include "tk/variable.hpp"

namespace corvanta {

enum class StateKind { text, flag, whole, number };

enum class StateDefaultRule {
    fixed,                   // the default as written
    thread_count,            // the logical processor count, at least 2; "4" when unknown
    translated,              // the translation of the English default
    translated_zero_counts,  // the translation, with every field filled with 0
};

struct StateVariableRow {
    std::string_view name;
    StateKind kind;
    // The default as text ("1"/"0" for flags); for rules other than fixed, the
    // English text or fallback the rule starts from.
    std::string_view default_text;
    StateDefaultRule rule;
    // The display companion and the label table of its labels ("" / nullptr when none).
    std::string_view companion;
    const OptionTable* labels;
};

// Every state variable in creation order.
const std::vector<StateVariableRow>& state_variable_table();

// The settings-record field whose default a variable takes ("" for the
// interface's own variables).
std::string_view record_field_shown_by(std::string_view variable);

// The default of threads_var for a reported logical processor count (0: unknown).
std::string default_thread_count_text(unsigned reported);

// What creation needs from the controller.
struct StateVariableContext {
    std::function<std::string(std::string_view)> t;
    // The display text of a stored option value for a label table.
    std::function<std::string(const OptionTable&, std::string_view)> display;
    unsigned reported_processors = 0;
};

struct StateVariables {
    StateVariables(tk::Interp& interp, const StateVariableContext& context);
    StateVariables(const StateVariables&) = delete;
    StateVariables& operator=(const StateVariables&) = delete;

    // By name (variables and companions); nullptr when there is none of that kind.
    tk::Variable* find(std::string_view name) const;
    tk::TextVar* text(std::string_view name) const;
    tk::FlagVar* flag(std::string_view name) const;
    tk::WholeVar* whole(std::string_view name) const;

#define CORVANTA_TEXT(name, def) tk::TextVar name;
#define CORVANTA_FLAG(name, def) tk::FlagVar name;
#define CORVANTA_WHOLE(name, def) tk::WholeVar name;
#define CORVANTA_OPTION(name, companion, def, labels) \
    tk::TextVar name;                                 \
    tk::TextVar companion;
#define CORVANTA_FLAG_OPTION(name, companion, def, labels) \
    tk::FlagVar name;                                      \
    tk::TextVar companion;
#define CORVANTA_RULE_TEXT(name, english, rule) tk::TextVar name;
#include "app/state_variables.inc"
#undef CORVANTA_TEXT
#undef CORVANTA_FLAG
#undef CORVANTA_WHOLE
#undef CORVANTA_OPTION
#undef CORVANTA_FLAG_OPTION
#undef CORVANTA_RULE_TEXT

private:
    std::unordered_map<std::string_view, tk::Variable*> by_name_;
};

}  // namespace corvanta
