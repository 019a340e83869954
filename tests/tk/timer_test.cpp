#include "tk/timer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/tk_fixture.hpp"
#include "tk/command.hpp"
#include "tk/interp.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::pump_for;
using corvanta::testing::pump_until;
using corvanta::testing::shared_tk;
using namespace std::chrono_literals;

TEST(TkTimer, TimersAndIdleCallbacksRunOnceOrNotAtAllWhenCancelled) {
    Interp& interp = shared_tk();
    int fired = 0, cancelled = 0, idle = 0, idle_cancelled = 0;
    Timer keep = after(interp, 10, [&] { ++fired; });
    Timer drop = after(interp, 10, [&] { ++cancelled; });
    Timer idle_keep = after_idle(interp, [&] { ++idle; });
    Timer idle_drop = after_idle(interp, [&] { ++idle_cancelled; });
    drop.cancel();
    idle_drop.cancel();
    EXPECT_FALSE(drop.pending());
    EXPECT_TRUE(keep.pending());
    {
        Timer dropped = after(interp, 10, [&] { ++cancelled; });
        Timer reassigned = after_idle(interp, [&] { ++idle_cancelled; });
        reassigned = after(interp, 10, [&] { ++cancelled; });  // the idle one is cancelled
    }  // dropping a handle cancels its callback
    ASSERT_TRUE(pump_until([&] { return fired == 1 && idle == 1; }));
    pump_for(20ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(idle_cancelled, 0);
    EXPECT_FALSE(keep.pending());
    keep.cancel();  // after firing: nothing happens
}

TEST(TkTimer, ACallbackMayCancelItselfAndRearm) {
    Interp& interp = shared_tk();
    int runs = 0;
    Timer timer;
    std::function<void()> tick = [&] {
        ++runs;
        timer.cancel();
        if (runs < 3) timer = after(interp, 1, tick);
    };
    timer = after(interp, 1, tick);
    EXPECT_TRUE(pump_until([&] { return runs == 3; }));
    pump_for(5ms);
    EXPECT_EQ(runs, 3);
}

TEST(TkTimer, DebounceRestartsAndDiesWithItsWidget) {
    Interp& interp = shared_tk();
    interp.call({"ttk::frame", ".debounced"});
    int runs = 0;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(debounce(interp, ".debounced", "fit", 30, [&] { ++runs; }));
    ASSERT_TRUE(pump_until([&] { return runs == 1; }));
    pump_for(40ms);
    EXPECT_EQ(runs, 1);

    ASSERT_TRUE(debounce(interp, ".debounced", "fit", 30, [&] { ++runs; }));
    interp.call({"destroy", ".debounced"});
    pump_for(80ms);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(debounce(interp, ".debounced", "fit", 30, [&] { ++runs; }));
}

TEST(TkPost, WorkFromTenThreadsRunsOnTheUiThreadInOrder) {
    Interp& interp = shared_tk();
    constexpr int THREADS = 10, ITEMS = 200;
    const auto ui_thread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(THREADS);
    int total = 0;
    bool off_thread = false;
    std::vector<std::thread> workers;
    for (int w = 0; w < THREADS; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < ITEMS; ++i) {
                interp.post([&, w, i] {
                    off_thread = off_thread || std::this_thread::get_id() != ui_thread;
                    seen[w].push_back(i);
                    ++total;
                });
            }
        });
    }
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(pump_until([&] { return total == THREADS * ITEMS; }));
    EXPECT_FALSE(off_thread);
    for (int w = 0; w < THREADS; ++w) {
        ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(ITEMS));
        for (int i = 0; i < ITEMS; ++i) ASSERT_EQ(seen[w][i], i) << "thread " << w;
    }
}

TEST(TkPost, WorkForAnInterpreterThatIsGoneIsDropped) {
    shared_tk();
    int ran = 0;
    Timer pending;
    {
        StartOptions options;
        options.app_name = "second";
        Interp second(options);
        second.post([&] { ++ran; });                 // queued, never handled before shutdown
        pending = after(second, 1, [&] { ++ran; });  // cancelled by shutdown
    }
    EXPECT_FALSE(pending.pending());
    pump_for(50ms);  // the queued event is handled by the remaining interpreter's loop
    EXPECT_EQ(ran, 0);
}

// A press callback runs before the toolkit handles the press, and once;
// pointer motion is no press; a cancelled one, or one of an interpreter that
// is gone, runs at none.
TEST(TkTimer, ThePressCallbackRunsOnceAtTheNextPressBeforeTheBindings) {
    Interp& interp = shared_tk();
    interp.call({"toplevel", ".pressed"});
    interp.call({"ttk::frame", ".pressed.area", "-width", 80, "-height", 40});
    interp.call({"pack", ".pressed.area"});
    interp.call({"update"});
    std::vector<std::string> seen;
    auto binding = create_command(interp, [&] { seen.push_back("binding"); });
    interp.call({"bind", ".pressed.area", "<ButtonPress-1>", binding->name()});
    interp.call({"bind", ".pressed.area", "<KeyPress>", binding->name()});

    Timer press = on_next_press(interp, [&] { seen.push_back("press"); });
    Timer dropped = on_next_press(interp, [&] { seen.push_back("dropped"); });
    dropped.cancel();
    EXPECT_TRUE(press.pending());
    interp.call({"event", "generate", ".pressed.area", "<Motion>", "-x", 5, "-y", 5});
    EXPECT_TRUE(seen.empty());
    interp.call({"event", "generate", ".pressed.area", "<ButtonPress-1>", "-x", 5, "-y", 5});
    interp.call({"event", "generate", ".pressed.area", "<ButtonPress-1>", "-x", 6, "-y", 6});
    EXPECT_EQ(seen, (std::vector<std::string>{"press", "binding", "binding"}));
    EXPECT_FALSE(press.pending());

    // A key press counts as well.
    seen.clear();
    Timer keys = on_next_press(interp, [&] { seen.push_back("press"); });
    interp.call({"focus", "-force", ".pressed.area"});
    interp.call({"event", "generate", ".pressed.area", "<KeyPress-a>"});
    EXPECT_EQ(seen, (std::vector<std::string>{"press", "binding"}));

    // One made on an interpreter that is gone runs at no later press.
    seen.clear();
    Timer orphan;
    {
        StartOptions options;
        options.app_name = "pressless";
        Interp second(options);
        orphan = on_next_press(second, [&] { seen.push_back("orphan"); });
    }
    EXPECT_FALSE(orphan.pending());
    interp.call({"event", "generate", ".pressed.area", "<ButtonPress-1>", "-x", 5, "-y", 5});
    EXPECT_EQ(seen, (std::vector<std::string>{"binding"}));
    interp.call({"destroy", ".pressed"});
}

}  // namespace
}  // namespace corvanta::tk
