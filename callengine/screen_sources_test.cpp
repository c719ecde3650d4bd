/*
 * Runs the listing, the pictures and the choice of a source against a real X display. The fixture
 * makes windows on one connection while the code under test opens its own, so every change is
 * synced before a listing is asked for. Pictures are decoded again and judged by their size and
 * middle colour. Windows are looked up by title, because other clients may have windows on the
 * same display.
 */
#include "callengine/screen_sources.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "callengine/x_errors.hpp"
#include "util/base64.hpp"

namespace trelvo::callengine {
namespace {

// Top-level windows of a test display, made with the display's own calls.
class ScreenSources : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = open_display();  // tried again when a busy server refuses for a moment
    if (display_) return;
    // Where CI is "true" a missing display is a failure, so these tests cannot drop out unnoticed;
    // elsewhere they are skipped.
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "no X display";
    GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    // Runs after a skipped or failed SetUp too, when there is no display. Closing the connection
    // also destroys the windows the test made on it.
    if (display_) XCloseDisplay(display_);
  }

  // The colour is a raw pixel value for the background; it reads as red, green and blue only on a
  // visual with the usual 8-bit masks.
  Window window(const char* title, bool own_process = false, unsigned long colour = 0xff0000, int x = 10, int y = 10,
                unsigned width = 200, unsigned height = 120) {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, colour);
    XStoreName(display_, w, title);
    if (own_process) {
      // Xlib takes format 32 data as longs, so the id is widened first; a plain int would be read
      // past its end where a long is larger.
      unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapWindow(display_, w);
    // Waits until the server has handled the requests, as the listing asks through another
    // connection.
    XSync(display_, False);
    return w;
  }

  // The pointer goes into the caller's list and lasts only as long as that list; null when no
  // entry has the name.
  static const ScreenSource* named(const std::vector<ScreenSource>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ScreenSource& s) { return s.name == name; });
    return it == list.end() ? nullptr : &*it;
  }

  Display* display_ = nullptr;
};

TEST_F(ScreenSources, ListTheDisplayThenItsTitledWindowsButNotThisProcesssOwn) {
  Window first = window("A first window");
  Window second = window("Ünïcode second window");
  window("This process's window", true);
  // Mapped but untitled, while the next window is titled but not mapped: each is left out by a
  // different check.
  Window untitled = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(display_, untitled);
  Window hidden = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
  XStoreName(display_, hidden, "A hidden window");
  XSync(display_, False);

  auto list = list_screen_sources();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].id, "screen");
  EXPECT_EQ(list[0].name, "Entire screen");
  const ScreenSource* a = named(list, "A first window");
  const ScreenSource* b = named(list, "Ünïcode second window");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, "window:" + std::to_string(first));
  EXPECT_EQ(b->kind, "window");
  EXPECT_FALSE(named(list, "This process's window"));
  EXPECT_FALSE(named(list, "A hidden window"));
  // The untitled window has no name to search for, so its absence shows as no entry with an empty
  // name.
  for (const auto& s : list) EXPECT_FALSE(s.name.empty());

  auto chosen = window_of_source(b->id);
  ASSERT_TRUE(chosen.ok());
  // The first star opens the Result, the second the optional window inside it.
  EXPECT_EQ(**chosen, second);

  // A window that goes can no longer be chosen.
  XUnmapWindow(display_, first);
  XSync(display_, False);
  EXPECT_FALSE(named(list_screen_sources(), "A first window"));
  // The entry still belongs to the first list, so its id is intact although the window is no
  // longer shown.
  EXPECT_FALSE(window_of_source(a->id).ok());
}

// A thumbnail's size and the colour at its middle, read back with the JPEG library.
struct Picture {
  int width = 0;
  int height = 0;
  int red = 0, green = 0, blue = 0;
};

// Gives nothing for a wrong prefix, undecodable base64 or a header that does not announce an
// image.
std::optional<Picture> read_thumbnail(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  auto bytes = base64_decode(std::string_view(url).substr(prefix.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes->data(), bytes->size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  // The output colour space has to be set after the header is read, which picks a default, and
  // before decompression starts. The output size is known only after the start.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Picture p{static_cast<int>(info.output_width), static_cast<int>(info.output_height)};
  std::vector<unsigned char> row(info.output_width * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    // output_scanline counts the rows already read, so row h / 2 is in the buffer when it reaches
    // h / 2 + 1: for 160 rows, row 80 at a count of 81.
    if (static_cast<int>(info.output_scanline) == p.height / 2 + 1) {
      const unsigned char* mid = &row[(p.width / 2) * 3];
      p.red = mid[0], p.green = mid[1], p.blue = mid[2];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return p;
}

// The chooser's pictures: each window's own colour, the display's whole picture, within the size
// asked for; a window partly off the screen is read as far as it shows; spent bounds leave the
// names without pictures.
TEST_F(ScreenSources, EachSourceCarriesASmallPictureOfWhatItShows) {
  const int screen_width = DisplayWidth(display_, DefaultScreen(display_));
  // The windows lie in rows 200 to 500 and 600 to 800 and side by side within the first band, so
  // none covers another's middle. The last one shows 100 of its 400 columns and needs a screen at
  // least 800 high to show all its rows.
  struct Case {
    const char* title;
    unsigned long colour;
    int x, y;
    unsigned width, height;
    int red, green, blue;
  } cases[] = {
      {"A green window", 0x20c040, 40, 200, 400, 240, 0x20, 0xc0, 0x40},
      {"A blue window", 0x2050ff, 460, 200, 300, 300, 0x20, 0x50, 0xff},
      {"A window partly off the screen", 0xffd000, screen_width - 100, 600, 400, 200, 0xff, 0xd0, 0x00},
  };
  for (const Case& c : cases) window(c.title, false, c.colour, c.x, c.y, c.width, c.height);

  ThumbnailBounds bounds;
  auto list = list_screen_sources(&bounds);
  ASSERT_FALSE(list.empty());
  auto screen = read_thumbnail(list[0].thumbnail);
  ASSERT_TRUE(screen) << "no picture of the display";
  // Holds for a screen at least 240 wide whose scaled height stays within 160: 1280 × 800 gives
  // 240 × 150, whereas 1024 × 768 would give 180 rows and be narrowed.
  EXPECT_EQ(screen->width, 240);
  EXPECT_EQ(screen->height, 240 * DisplayHeight(display_, DefaultScreen(display_)) / screen_width);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ScreenSource* s = named(list, c.title);
    ASSERT_TRUE(s);
    auto picture = read_thumbnail(s->thumbnail);
    ASSERT_TRUE(picture) << "no picture";
    EXPECT_LE(picture->width, bounds.width);
    EXPECT_LE(picture->height, bounds.height);
    // JPEG is lossy, so the colours are compared with some room.
    EXPECT_NEAR(picture->red, c.red, 24);
    EXPECT_NEAR(picture->green, c.green, 24);
    EXPECT_NEAR(picture->blue, c.blue, 24);
  }
  EXPECT_EQ(read_thumbnail(named(list, "A blue window")->thumbnail)->width, 160) << "a square window in a 240 × 160 box";
  auto cut = read_thumbnail(named(list, "A window partly off the screen")->thumbnail);
  // 100 × 200 is too high for the box, so the height becomes 160 and the width 100 * 160 / 200 =
  // 80.
  EXPECT_EQ(cut->width, 80) << "the 100 × 200 part on the screen";
  EXPECT_EQ(cut->height, 160);

  // Bounds spent at once: the same sources by name, with no picture. Other tests open and close
  // windows on the same display meanwhile, so only this test's own sources are compared.
  ThumbnailBounds none;
  // Some time of zero or more has always passed, so the loop stops before the first source.
  none.overall = std::chrono::milliseconds(0);
  auto named_only = list_screen_sources(&none);
  ASSERT_FALSE(named_only.empty());
  EXPECT_EQ(named_only[0].name, list[0].name);
  for (const ScreenSource& s : named_only) EXPECT_TRUE(s.thumbnail.empty()) << s.name;
  for (const Case& c : cases) EXPECT_TRUE(named(named_only, c.title)) << c.title;
  ThumbnailBounds two;
  // The display takes the first picture and the topmost listed window the second.
  two.most = 2;
  auto first_two = list_screen_sources(&two);
  EXPECT_EQ(std::count_if(first_two.begin(), first_two.end(), [](const ScreenSource& s) { return !s.thumbnail.empty(); }), 2);
  // And a plain listing reads no window.
  for (const ScreenSource& s : list_screen_sources()) EXPECT_TRUE(s.thumbnail.empty());
}

TEST_F(ScreenSources, ASourceIdIsTheDisplayOrAListedWindow) {
  // The refused ids fail at different steps: no digits, window zero, no number at all, a rest
  // after the number, a sign, another prefix, and more than 64 bits hold. The last one is well
  // formed and fails only because no listed window has that id.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{"", true},           {"screen", true},          {"window:", false},         {"window:0", false},
               {"window:abc", false}, {"window:12x", false},     {"window:-5", false},       {"screen2", false},
               {"window:99999999999999999999999", false},         {"window:123456789", false}};
  for (const auto& c : cases) {
    auto r = window_of_source(c.id);
    EXPECT_EQ(r.ok(), c.ok) << c.id;
    // Both accepted forms mean the whole display, so the result is good but holds no window.
    if (c.ok && r.ok()) EXPECT_FALSE(r->has_value()) << c.id;
  }
}

}  // namespace
}  // namespace trelvo::callengine
