/*
 * Lists what can be shared from an X display and turns a chosen id back into a window. A listing
 * opens its own connection, walks the top-level windows from the top and drops those that are not
 * viewable, have no title or belong to this process. When bounds are given, a second pass reads
 * pictures in the same order until they are spent. A picture goes from a server image through
 * colour masks and averaged samples to RGB rows, then to JPEG and base64. Choosing lists again
 * without pictures, so an id must name a window that is listed at that moment.
 */
#include "callengine/screen_sources.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include "callengine/x_errors.hpp"
#include "util/base64.hpp"

#include <glib.h>
#include <jpeglib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace trelvo::callengine {
namespace {

constexpr size_t kMaxWindows = 200;
// Bytes when a title is cut, but 32-bit units in the property request, so up to 800 bytes can
// arrive and the cut afterwards is needed.
constexpr size_t kMaxTitle = 200;

// A connection of the engine's own: Xlib is used from the engine thread only, never through the
// toolkit's connection of the main thread.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::vector<Window> window_property(Display* d, Window w, const char* name) {
  // With True the atom is looked up and not created: None means no client has ever used the name,
  // so no window can carry the property.
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, w, atom, 0, kMaxWindows, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_WINDOW && format == 32) {
    // Xlib hands out format 32 items as longs, also where a long has 64 bits, so they can be read
    // as Window values directly.
    auto* windows = reinterpret_cast<Window*>(data);
    out.assign(windows, windows + count);
  }
  // A property of another type fails the check above yet can still leave a buffer, so the free
  // stands outside it.
  if (data) XFree(data);
  return out;
}

// Gives 0 when the window states no process id. No process of ours has id 0, so such a window is
// not taken for our own.
long pid_of(Display* d, Window w) {
  Atom atom = XInternAtom(d, "_NET_WM_PID", True);
  if (atom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The window's title, UTF-8: _NET_WM_NAME, else WM_NAME. Cut at kMaxTitle bytes on a character edge.
std::string title_of(Display* d, Window w) {
  std::string title;
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", True);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
  if (net_name != None && utf8 != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, kMaxTitle, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        type == utf8 && format == 8 && data) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
  }
  // Also reached when _NET_WM_NAME exists but is empty.
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
  }
  if (title.size() > kMaxTitle) {
    // title[end] is the first byte to be dropped. If it continues a character, the cut moves back
    // to that character's first byte, which goes too: a two-byte character at 199 and 200 leaves
    // 199 bytes.
    size_t end = kMaxTitle;
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    title.resize(end);
  }
  return title;
}

// IsViewable needs every ancestor mapped as well. An InputOnly window has no pixels to show, and a
// window gone meanwhile fails the attribute call.
bool viewable(Display* d, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable &&
         attributes.c_class == InputOutput && attributes.width > 1 && attributes.height > 1;
}

// The top-level windows, from the top: the window manager's stacking list, else the root's
// children (no window manager, as under a bare test display).
std::vector<Window> top_level_windows(Display* d) {
  Window root = DefaultRootWindow(d);
  std::vector<Window> windows = window_property(d, root, "_NET_CLIENT_LIST_STACKING");
  // This list is in order of first mapping, oldest first, so the reversal below puts the newest
  // window on top.
  if (windows.empty()) windows = window_property(d, root, "_NET_CLIENT_LIST");
  if (windows.empty()) {
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &count) && children) {
      windows.assign(children, children + std::min<size_t>(count, kMaxWindows));
    }
    if (children) XFree(children);
  }
  // The stacking list and XQueryTree both run from bottom to top.
  std::reverse(windows.begin(), windows.end());
  return windows;
}

// A colour channel of an image pixel, by its mask, as 0 to 255.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  unsigned long top = 0;
  // The mask's set bits are taken as one run: 0xf800 gives shift 11 and top 31. A zero mask
  // returns early, since the search for its lowest bit would not end.
  explicit Channel(unsigned long m) : mask(m) {
    if (!mask) return;
    while (!((mask >> shift) & 1)) ++shift;
    top = mask >> shift;
  }
  // Scales the field to 0 to 255: with top 31, a field of 16 gives 16 * 255 / 31 = 131 and 31
  // gives 255. An 8-bit field needs no division.
  unsigned value(unsigned long pixel) const {
    if (top == 255) return static_cast<unsigned>((pixel >> shift) & 255);
    return top ? static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top) : 0;
  }
};

// RGB rows as a JPEG.
std::string jpeg_of(const std::vector<unsigned char>& rgb, int width, int height) {
  // Needs width * height * 3 bytes in rgb, with both sizes at least 1.
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  // The library's own error exit ends the process; this image is plain RGB of a size it takes.
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the colour space set above and also reset the quality, so this call
  // stands between the two.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(&rgb[static_cast<size_t>(info.next_scanline) * width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // The library may replace the buffer as it grows; out and size are final only after
  // jpeg_finish_compress.
  std::string jpeg(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&info);
  // Destroying the compressor does not release the memory destination's buffer; that is left to
  // the caller.
  std::free(out);
  return jpeg;
}

}  // namespace

std::string window_thumbnail(Display* d, unsigned long window, int max_width, int max_height) {
  if (max_width < 1 || max_height < 1) return "";
  XWindowAttributes attributes;
  // Reading an unmapped window would be an X error. The window can still go before XGetImage, so
  // callers need an error handler that returns, as QuietXErrors provides.
  if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) return "";
  // Only the part on the screen can be read: the server refuses a rectangle beyond it.
  Window root = DefaultRootWindow(d), child = 0;
  int x = 0, y = 0;
  if (window != root && !XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child)) return "";
  const int screen_width = DisplayWidth(d, DefaultScreen(d)), screen_height = DisplayHeight(d, DefaultScreen(d));
  // The visible part in the window's own coordinates: a window 400 wide at x = -100 on a 1920 wide
  // screen gives left 100, right 400 and width 300.
  const int left = std::max(0, -x), top = std::max(0, -y);
  const int right = std::min(attributes.width, screen_width - x), bottom = std::min(attributes.height, screen_height - y);
  const int width = right - left, height = bottom - top;
  // A window wholly off the screen gives a zero or negative size, which must not reach the
  // unsigned casts below.
  if (width < 2 || height < 2) return "";
  XImage* image = XGetImage(d, window, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return "";
  auto destroy = [](XImage* i) { XDestroyImage(i); };
  std::unique_ptr<XImage, decltype(destroy)> held(image, destroy);

  // Fit the box, aspect kept, never enlarged.
  int out_width = std::min(width, max_width);
  // For a box of 240 × 160, 400 × 240 becomes 240 × 144 and fits; 300 × 300 becomes 240 × 240, is
  // too high and is redone as 160 × 160. The lower limit of 1 keeps a very flat window from losing
  // its only row.
  int out_height = std::max(1, static_cast<int>(static_cast<long long>(height) * out_width / width));
  if (out_height > max_height) {
    out_height = max_height;
    out_width = std::max(1, static_cast<int>(static_cast<long long>(width) * out_height / height));
  }
  // One missing mask replaces all three, so the channels never mix two layouts.
  const bool masks = image->red_mask && image->green_mask && image->blue_mask;
  const Channel red(masks ? image->red_mask : 0xff0000), green(masks ? image->green_mask : 0x00ff00),
      blue(masks ? image->blue_mask : 0x0000ff);
  // Each picture pixel is the mean of a few samples of its part of the window: enough against
  // the shimmer of one sample, far cheaper than every pixel of a large window.
  constexpr int kSamples = 3;
  std::vector<int> columns(static_cast<size_t>(out_width) * kSamples), rows(static_cast<size_t>(out_height) * kSamples);
  // The index stays below the divisor, so a position stays below width: with 480 samples over 300
  // columns the last is 479 * 300 / 480 = 299. Small windows repeat columns.
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<int>(static_cast<long long>(i) * width / columns.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(static_cast<long long>(i) * height / rows.size());
  // The usual image, 32 bits a pixel in this machine's byte order, is read in place; any other
  // through Xlib's own reading of a pixel.
  const bool direct = image->bits_per_pixel == 32 &&
                      image->byte_order == (G_BYTE_ORDER == G_LITTLE_ENDIAN ? LSBFirst : MSBFirst);
  auto pixel_at = [&](int px, int py) -> unsigned long {
    if (direct) {
      uint32_t value;
      // Rows may be padded, hence bytes_per_line; the copy needs no alignment of the data.
      std::memcpy(&value, image->data + static_cast<size_t>(py) * image->bytes_per_line + static_cast<size_t>(px) * 4, 4);
      return value;
    }
    return XGetPixel(image, px, py);
  };
  std::vector<unsigned char> rgb(static_cast<size_t>(out_width) * out_height * 3);
  for (int oy = 0; oy < out_height; ++oy) {
    for (int ox = 0; ox < out_width; ++ox) {
      unsigned sum[3] = {0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          unsigned long pixel = pixel_at(columns[ox * kSamples + sx], rows[oy * kSamples + sy]);
          sum[0] += red.value(pixel);
          sum[1] += green.value(pixel);
          sum[2] += blue.value(pixel);
        }
      }
      unsigned char* at = &rgb[(static_cast<size_t>(oy) * out_width + ox) * 3];
      for (int c = 0; c < 3; ++c) at[c] = static_cast<unsigned char>(sum[c] / (kSamples * kSamples));
    }
  }
  std::string jpeg = jpeg_of(rgb, out_width, out_height);
  return "data:image/jpeg;base64," + base64_encode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
}

std::vector<ScreenSource> list_screen_sources(const ThumbnailBounds* thumbnails) {
  // The errors of windows that go while they are read pass.
  QuietXErrors quiet;
  // Declared after quiet and so closed before it ends: errors that arrive while closing are still
  // let pass.
  DisplayPtr display(open_display());
  if (!display) return {};
  std::vector<ScreenSource> out = {{"screen", "screen", "Entire screen", ""}};
  const long own = static_cast<long>(getpid());
  for (Window w : top_level_windows(display.get())) {
    // The display's own entry counts in the size, so this allows 200 windows beside it.
    if (out.size() > kMaxWindows) break;
    if (!viewable(display.get(), w) || pid_of(display.get(), w) == own) continue;
    std::string title = title_of(display.get(), w);
    if (title.empty()) continue;
    out.push_back({"window:" + std::to_string(w), "window", std::move(title), ""});
  }
  if (thumbnails) {
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    size_t made = 0;
    for (ScreenSource& source : out) {
      // Tested before each source, so an overall bound of zero gives no picture at all. The
      // display uses up one of `most`, and so does a source whose read fails.
      if (made >= thumbnails->most || Clock::now() - began >= thumbnails->overall) break;
      // The ids were built above, so the 7 characters of "window:" are followed by a valid number.
      Window w = source.kind == "screen" ? DefaultRootWindow(display.get())
                                         : static_cast<Window>(std::stoull(source.id.substr(7)));
      const auto start = Clock::now();
      source.thumbnail = window_thumbnail(display.get(), w, thumbnails->width, thumbnails->height);
      ++made;
      // The slow source keeps its picture; only those after it go without.
      if (Clock::now() - start > thumbnails->per_source) break;
    }
  }
  XSync(display.get(), False);
  return out;
}

Result<std::optional<uint64_t>> window_of_source(const std::string& id) {
  if (id.empty() || id == "screen") return std::optional<uint64_t>();
  constexpr std::string_view prefix = "window:";
  uint64_t window = 0;
  // 20 digits are the length of the largest 64-bit number.
  if (id.size() <= prefix.size() || id.size() > prefix.size() + 20 || id.compare(0, prefix.size(), prefix) != 0) {
    return Error("The chosen window is not available.");
  }
  // Takes no sign or space and stops at the first other character, so "12x" is refused by the end
  // check and a number too large by the error code.
  auto [end, error] = std::from_chars(id.data() + prefix.size(), id.data() + id.size(), window);
  if (error != std::errc() || end != id.data() + id.size() || window == 0) return Error("The chosen window is not available.");
  // Whole ids are compared, so a number with leading zeros matches nothing. Untitled windows and
  // those of this process are refused too.
  for (const ScreenSource& source : list_screen_sources()) {
    if (source.id == id) return std::optional<uint64_t>(window);
  }
  return Error("The chosen window is not available.");
}

}  // namespace trelvo::callengine
