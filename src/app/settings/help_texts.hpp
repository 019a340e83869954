// Help topics of the "?" buttons: each topic is a title, a window size and a
// list of lines whose English wording is also its translation key. One
// composer turns a topic into the text the information window shows.
// Pure data and string work: any thread, never throws beyond std::bad_alloc.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::help {

using Translate = std::function<std::string(std::string_view)>;

enum class LineKind { heading, plain, bullet, blank };

struct HelpLine {
    LineKind kind;
    std::string_view text;
    // Fills the named fields of the translated text; none for a line without fields.
    std::string (*fill)(std::string translated) = nullptr;
};

struct HelpTopic {
    // The builder name the settings rows refer to; empty for a fixed sentence.
    std::string_view builder;
    std::string_view title;
    std::span<const HelpLine> lines;
    // Window size; 0 keeps the size of the "help" dialog role.
    int width = 0;
    int height = 0;
    // A fixed sentence is handed over untranslated: the window translates it.
    bool fixed_sentence = false;
};

// The lines joined by single line feeds, none after the last.
std::string join_help_lines(std::span<const std::string> lines);
std::string help_heading(const Translate& t, std::string_view text);
// Every line translated and its fields filled; bullets get the untranslated prefix "- ".
std::string compose_help_text(const HelpTopic& topic, const Translate& t);

std::span<const HelpTopic> help_topics();
const HelpTopic* find_help_topic_by_builder(std::string_view builder);
const HelpTopic* find_help_topic_by_title(std::string_view title);

}  // namespace corvanta::help
