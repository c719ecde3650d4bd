#include "shell/move_drag.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

GdkEvent* button_event(GdkEventType type, guint button, double x_root, double y_root, guint32 time) {
  GdkEvent* event = gdk_event_new(type);
  event->button.button = button;
  event->button.x_root = x_root;
  event->button.y_root = y_root;
  event->button.time = time;
  return event;
}

TEST(PressMemory, TheDragStartsFromThePressStillHeld) {
  PressMemory memory;
  EXPECT_FALSE(memory.drag().has_value());

  GdkEvent* press = button_event(GDK_BUTTON_PRESS, 1, 640.5, 12.25, 424242);
  memory.note(press);
  gdk_event_free(press);
  auto drag = memory.drag();
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->button, 1);
  EXPECT_EQ(drag->root_x, 640);
  EXPECT_EQ(drag->root_y, 12);
  EXPECT_EQ(drag->time, 424242u);

  // A double click's extra press event changes nothing; a newer press replaces the older one.
  GdkEvent* twice = gdk_event_new(GDK_2BUTTON_PRESS);
  memory.note(twice);
  gdk_event_free(twice);
  GdkEvent* second = button_event(GDK_BUTTON_PRESS, 2, 10, 20, 424300);
  memory.note(second);
  gdk_event_free(second);
  EXPECT_EQ(memory.drag()->button, 2);
  EXPECT_EQ(memory.drag()->time, 424300u);

  // Once released, the page's late request starts no drag.
  GdkEvent* release = button_event(GDK_BUTTON_RELEASE, 2, 10, 20, 424350);
  memory.note(release);
  gdk_event_free(release);
  EXPECT_FALSE(memory.drag().has_value());
}

}  // namespace
}  // namespace trelvo
