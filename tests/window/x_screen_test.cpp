// The helpers that read the game window back and send it input, meeting a
// window they cannot use: the call fails and the test goes on. (An X error
// left to Xlib's own handling ends the whole test program inside the call,
// with the programs and peers it started still running.)
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "test_support.h"
#include "x_screen.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace x_screen_test {

TEST(XScreen, AWindowNotWhollyOnTheScreenFailsTheCallsInsteadOfEndingTheTest) {
  if (testing_support::ran_under_virtual_display()) return;
  // The virtual screen is 1280 x 800.
  const struct {
    const char* what;
    int x, y;
    bool mapped;
    bool shot, input;  // what the helpers can do with it
  } cases[] = {
      {"not shown yet", 100, 100, false, false, false},
      {"reaching past the screen's edge", 1000, 600, true, false, true},
      {"on the screen", 100, 100, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), c.x, c.y, 640, 480, 0, 0, 0);
    XStoreName(dpy, w, "qiv-talvor");
    if (c.mapped) XMapWindow(dpy, w);
    XSync(dpy, False);

    const testing_support::Window_Shot shot = testing_support::shoot_game_window();
    EXPECT_EQ(shot.ok(), c.shot);
    if (c.shot) {
      EXPECT_EQ(shot.w, 640);
      EXPECT_EQ(shot.h, 480);
    }
    EXPECT_EQ(testing_support::x_key_tap("a"), c.input);
    EXPECT_EQ(testing_support::x_click(20, 20), c.input);

    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
  }
}

}  // namespace x_screen_test
}  // namespace
