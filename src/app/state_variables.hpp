// The controller's state variables: one table (state_variables.inc) gives every
// toolkit variable in creation order, a row each with its kind and default;
// state_variable_table() reads it as the variables with their display
// companions, and the StateVariables object holds the live variables.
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
    percent_of,              // the default of the slider variable named, as its percentage text
};

// The kind column of state_variables.inc: a variable of a kind, or the display
// companion of an option variable.
enum class StateRowKind { text, flag, whole, display };

template <StateRowKind>
struct StateMember {
    using type = tk::TextVar;
};
template <>
struct StateMember<StateRowKind::flag> {
    using type = tk::FlagVar;
};
template <>
struct StateMember<StateRowKind::whole> {
    using type = tk::WholeVar;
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

#define CORVANTA_VAR(kind, name, ...) StateMember<StateRowKind::kind>::type name;
#include "app/state_variables.inc"
#undef CORVANTA_VAR

private:
    std::unordered_map<std::string_view, tk::Variable*> by_name_;
};

}  // namespace corvanta
