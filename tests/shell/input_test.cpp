/*
 * Tests two parts of the shell that need no window: the queue of key presses and the waker that
 * asks for repaints. A press leaves the queue when both its key and its modifiers are accepted,
 * and presses that don't match keep their place. Requests through a waker end at a shared target,
 * here one that records them, so the tests can read their number and the earliest deadline.
 */
#include <gtest/gtest.h>

#include "shell/input.h"
#include "shell/waker.h"
#include "shell/testing/fake_ui_context.h"

using namespace skiffdeck::shell;

namespace {

KeyQueue queue_of(std::initializer_list<KeyPress> presses) {
    KeyQueue q;
    for (const KeyPress& p : presses) q.push(p);
    return q;
}

}  // namespace

TEST(KeyQueue, ConsumeTakesTheFirstAcceptedPressOnlyOnce) {
    const Modifiers ctrl{.ctrl = true};
    // Ctrl+O comes first, so taking a plain O has to pass over a press with the right key and the
    // wrong modifiers.
    KeyQueue q = queue_of({{Key::O, ctrl}, {Key::Space, {}}, {Key::O, {}}, {Key::Space, {}}});

    auto no_ctrl = [](const Modifiers& m) { return !m.ctrl && !m.command; };
    auto taken = q.consume(Key::O, no_ctrl);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->modifiers, Modifiers{});
    EXPECT_FALSE(q.consume(Key::O, no_ctrl)) << "the Ctrl+O press is not accepted";
    EXPECT_TRUE(q.consume_exact(Key::O, ctrl));
    EXPECT_TRUE(q.consume_exact(Key::Space, {}));
    EXPECT_TRUE(q.consume_exact(Key::Space, {}));
    EXPECT_FALSE(q.consume_exact(Key::Space, {}));
    EXPECT_TRUE(q.empty());
}

TEST(Waker, DeadlinesSaturateInsteadOfOverflowing) {
    const Instant now{std::chrono::seconds(50)};
    struct Case {
        std::chrono::nanoseconds delay;
        Instant expected;
    } cases[] = {
        {std::chrono::milliseconds(250), now + std::chrono::milliseconds(250)},
        {std::chrono::nanoseconds::zero(), now},
        {-std::chrono::seconds(5), now},
        {std::chrono::nanoseconds::max(), Instant::max()},
        {std::chrono::duration_cast<std::chrono::nanoseconds>(Instant::max() - now), Instant::max()},
    };
    // The last delay lands exactly on Instant::max(); nanoseconds::max() would go 50 s past it and
    // is held there, and a delay of -5 s counts as none.
    for (const Case& c : cases) EXPECT_EQ(saturating_deadline(now, c.delay), c.expected) << c.delay.count();
}

TEST(Waker, RequestsFromAnyThreadReachTheTargetUntilItCloses) {
    auto target = std::make_shared<skiffdeck::shell::testing::RecordingRepaintTarget>();
    Waker waker(target);
    std::thread worker([waker] {
        for (int i = 0; i < 100; ++i) waker.request_repaint_after(std::chrono::milliseconds(i));
    });
    // The join makes sure that all 100 requests have been made before they are counted.
    worker.join();
    EXPECT_EQ(target->count(), 100u);
    // The request with i = 0 has no delay, so its deadline is the present moment.
    EXPECT_EQ(target->earliest(), target->now());

    target->close();
    waker.request_repaint();
    EXPECT_EQ(target->count(), 100u);

    Waker nothing;
    nothing.request_repaint();  // a default Waker wakes nothing and does not crash
}
