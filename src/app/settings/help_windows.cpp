// The "?" buttons: each opens the information window of its help topic.
#include "app/corvanta_app.hpp"
#include "app/settings/help_texts.hpp"
#include "constants.hpp"
#include "tk/interp.hpp"

namespace corvanta {

std::string CorvantaApp::help_text(std::string_view builder) const {
    const help::HelpTopic* topic = help::find_help_topic_by_builder(builder);
    if (topic == nullptr) return {};
    return help::compose_help_text(*topic, [this](std::string_view text) { return t(text); });
}

void CorvantaApp::open_help_topic(std::string_view title, const std::string& owner) {
    const help::HelpTopic* topic = help::find_help_topic_by_title(title);
    if (topic == nullptr) return;
    const std::string text = help::compose_help_text(*topic, [this](std::string_view line) { return t(line); });
    const std::string parent = owner.empty() ? root : owner;
    if (root_services && root_services->show_info_popup) {
        root_services->show_info_popup(std::string(topic->title), text, parent, topic->width, topic->height);
        return;
    }
    interp.try_call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", t(topic->title), "-message", t(text),
                     "-parent", parent});
}

void CorvantaApp::open_current_tab_help() { open_help_topic("Workflows"); }

void CorvantaApp::show_section_help(const std::string& section) { open_help_topic(section); }

}  // namespace corvanta
