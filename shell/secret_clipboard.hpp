// A secret the page copies (the sign-in seed) goes onto the system clipboard through the shell,
// which takes it off again after a while, as password managers do, unless something else has been
// copied meanwhile: then the clipboard is the user's and stays as it is. The shell knows without
// reading the clipboard, since it owns the selection until another copy takes it.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo {

class SecretClipboard {
 public:
  explicit SecretClipboard(GtkClipboard* clipboard);
  ~SecretClipboard();
  SecretClipboard(const SecretClipboard&) = delete;
  SecretClipboard& operator=(const SecretClipboard&) = delete;

  // Puts `text` on the clipboard and takes it off after `keep`, if it is still this copy.
  void put(std::string text, std::chrono::milliseconds keep);
  // Whether the clipboard still holds the last secret put.
  bool holds() const { return owned_; }

 private:
  static void provide(GtkClipboard*, GtkSelectionData* data, guint, gpointer self);
  static void lost(GtkClipboard*, gpointer self);
  static gboolean expire(gpointer self);
  void wipe();

  GtkClipboard* clipboard_;
  std::string text_;
  bool owned_ = false;
  guint timer_ = 0;
};

// The page's request `{"text": …, "clearAfterMs": …}`, checked: the text at most 4 KiB of UTF-8, the
// delay from one second to ten minutes. An error sentence otherwise.
struct SecretCopy {
  std::string text;
  std::chrono::milliseconds keep;
};
std::optional<SecretCopy> read_secret_copy(std::string_view body, std::string* error);

}  // namespace trelvo
