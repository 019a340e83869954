#include "tk/command.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/tk_fixture.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::shared_tk;

bool command_exists(Interp& interp, const std::string& name) {
    return !interp.call({"info", "commands", name}).empty();
}

class TkBind : public ::testing::Test {
protected:
    void SetUp() override {
        interp.call({"ttk::frame", ".bt"});
        interp.call({"bindtags", ".bt", std::vector<std::string>{".bt", "CorvantaLaterTag"}});
    }
    void TearDown() override {
        interp.try_call({"destroy", ".bt"});
        for (const char* event : {"<<Ping>>", "<<Pong>>"})
            interp.call({"bind", "CorvantaLaterTag", event, ""});
    }
    Interp& interp = shared_tk();
};

TEST_F(TkBind, BreakStopsTheLaterTagsAndFieldsArrive) {
    std::vector<std::string> seen;
    bind(interp, ".bt", "<<Ping>>",
         [&](const Words& words) {
             seen.push_back("widget " + words.at(0));
             return Reply::break_chain();
         },
         {"%W"});
    bind(
        interp, "CorvantaLaterTag", "<<Ping>>", [&] { seen.push_back("later"); }, {}, BindMode::replace);
    bind(interp, ".bt", "<<Pong>>", [&] { seen.push_back("widget pong"); });
    bind(
        interp, "CorvantaLaterTag", "<<Pong>>", [&] { seen.push_back("later pong"); }, {}, BindMode::replace);

    interp.call({"event", "generate", ".bt", "<<Ping>>"});
    interp.call({"event", "generate", ".bt", "<<Pong>>"});
    EXPECT_EQ(seen, (std::vector<std::string>{"widget .bt", "widget pong", "later pong"}));
}

TEST_F(TkBind, AddAppendsAndReplaceTakesThePlace) {
    std::vector<int> seen;
    bind(
        interp, "CorvantaLaterTag", "<<Ping>>", [&] { seen.push_back(1); }, {}, BindMode::replace);
    bind(interp, "CorvantaLaterTag", "<<Ping>>", [&] { seen.push_back(2); });
    interp.call({"event", "generate", ".bt", "<<Ping>>"});
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    seen.clear();
    bind(
        interp, "CorvantaLaterTag", "<<Ping>>", [&] { seen.push_back(3); }, {}, BindMode::replace);
    interp.call({"event", "generate", ".bt", "<<Ping>>"});
    EXPECT_EQ(seen, (std::vector<int>{3}));
}

TEST_F(TkBind, ExceptionsNeverReachTclAndLaterTagsStillRun) {
    std::vector<std::string> reported;
    interp.set_callback_error_handler([&](const std::string& message) { reported.push_back(message); });
    bool later = false;
    bind(interp, ".bt", "<<Ping>>", [] { throw std::runtime_error("handler failed"); });
    bind(
        interp, "CorvantaLaterTag", "<<Ping>>", [&] { later = true; }, {}, BindMode::replace);
    EXPECT_NO_THROW(interp.call({"event", "generate", ".bt", "<<Ping>>"}));
    EXPECT_TRUE(later);

    auto failing = create_command(interp, []() -> Reply { throw 42; });
    EXPECT_EQ(interp.call({failing->name()}), "");
    interp.set_callback_error_handler(nullptr);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_NE(reported[0].find("handler failed"), std::string::npos);
    EXPECT_NE(reported[1].find("unknown exception"), std::string::npos);
}

TEST_F(TkBind, FieldsMustBeSubstitutions) {
    EXPECT_THROW(bind(interp, ".bt", "<<Ping>>", [] {}, {"%W; exit"}), std::invalid_argument);
}

TEST(TkCommand, HandlesAndWidgetsOwnTheirCommands) {
    Interp& interp = shared_tk();
    std::string name;
    {
        auto command = create_command(interp, [] { return Reply{"ok"}; });
        name = command->name();
        EXPECT_EQ(interp.call({name}), "ok");
    }
    EXPECT_FALSE(command_exists(interp, name));

    interp.call({"ttk::button", ".owner"});
    const std::string owned = widget_command(interp, ".owner", [] {});
    const std::string bound = bind(interp, ".owner", "<<Ping>>", [] {});
    EXPECT_TRUE(command_exists(interp, owned));
    interp.call({"destroy", ".owner"});
    EXPECT_FALSE(command_exists(interp, owned));
    EXPECT_FALSE(command_exists(interp, bound));
    EXPECT_THROW(widget_command(interp, ".owner", [] {}), TclError);
}

TEST(TkCommand, ACallbackMayDeleteItsOwnCommand) {
    Interp& interp = shared_tk();
    std::unique_ptr<Command> command;
    int calls = 0;
    command = create_command(interp, [&] {
        ++calls;
        command.reset();
        return Reply{"still fine"};
    });
    const std::string name = command->name();
    EXPECT_EQ(interp.call({name}), "still fine");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(command_exists(interp, name));
}

}  // namespace
}  // namespace corvanta::tk
