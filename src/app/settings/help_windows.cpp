// The "?" buttons: each opens the information window of its help topic.
#include "app/corvanta_app.hpp"
#include "app/settings/help_texts.hpp"

namespace corvanta {

void CorvantaApp::setup_help() {
    // The pages compose their section texts while they are built, so these go first.
    form_hooks.help_text = [this](std::string_view builder) { return help_text(builder); };
    form_hooks.info_popup = [this](const std::string& title, const std::string& text) {
        // A width and height of 0 keep the help dialog role's size.
        show_help_window(title, text, root, 0, 0);
    };
}

std::string CorvantaApp::help_text(std::string_view builder) const {
    const help::HelpTopic* topic = help::find_help_topic_by_builder(builder);
    // An unknown builder name gives an empty text rather than an error.
    if (topic == nullptr) return {};
    return help::compose_help_text(*topic, [this](std::string_view text) { return t(text); });
}

void CorvantaApp::show_help_window(const std::string& title, const std::string& text, const std::string& owner,
                                   int width, int height) {
    // An empty owner falls back to the root window.
    const std::string parent = owner.empty() ? root : owner;
    // A popup provided by the root services takes precedence over the app's own.
    if (root_services && root_services->show_info_popup) {
        root_services->show_info_popup(title, text, parent, width, height);
        return;
    }
    show_info_popup(title, text, parent, width, height);
}

void CorvantaApp::open_help_topic(std::string_view title, const std::string& owner) {
    const help::HelpTopic* topic = help::find_help_topic_by_title(title);
    if (topic == nullptr) return;
    const std::string text = help::compose_help_text(*topic, [this](std::string_view line) { return t(line); });
    // Uses the topic's own window size, which is 0 for most topics.
    show_help_window(std::string(topic->title), text, owner, topic->width, topic->height);
}

// Always opens the Workflows topic, whichever tab is current.
void CorvantaApp::open_current_tab_help() { open_help_topic("Workflows"); }

void CorvantaApp::show_section_help(const std::string& section) { open_help_topic(section); }

}  // namespace corvanta
