/*
 * Offers a secret on the GTK clipboard until a timer, another copy or the object's end takes it
 * off, and checks the page's request for such a copy. GTK is given a pointer to the object and
 * calls back for the text when something pastes, and again when the offer ends. `owned_` follows
 * those calls, so a timer that fires late leaves a newer copy by someone else alone.
 */
#include "shell/secret_clipboard.hpp"

#include <glib.h>

#include <algorithm>

#include "util/strict_json.hpp"

namespace trelvo {

SecretClipboard::SecretClipboard(GtkClipboard* clipboard) : clipboard_(clipboard) {}

SecretClipboard::~SecretClipboard() {
  // The timer and the clipboard both hold `this`, so both must let go before the members are
  // destroyed.
  if (timer_) g_source_remove(timer_);
  // Leaving the app takes the secret with it: nothing is handed to a clipboard manager to keep.
  if (owned_) gtk_clipboard_clear(clipboard_);
  wipe();
}

void SecretClipboard::put(std::string text, std::chrono::milliseconds keep) {
  if (timer_) g_source_remove(timer_), timer_ = 0;
  // Taking the selection again ends the previous copy first (its `lost` runs before this returns).
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                             {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
                                             {const_cast<gchar*>("TEXT"), 0, 0},
                                             {const_cast<gchar*>("STRING"), 0, 0}};
  if (!gtk_clipboard_set_with_data(clipboard_, kTargets, G_N_ELEMENTS(kTargets), &SecretClipboard::provide,
                                   &SecretClipboard::lost, this))
    return;
  // Only now, because `lost` for the previous copy wipes text_ and resets owned_; set any earlier,
  // the new secret would be erased with the old one.
  text_ = std::move(text);
  owned_ = true;
  timer_ = g_timeout_add(static_cast<guint>(std::max<long long>(keep.count(), 0)), &SecretClipboard::expire, this);
}

void SecretClipboard::provide(GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
  auto* me = static_cast<SecretClipboard*>(self);
  gtk_selection_data_set_text(data, me->text_.data(), static_cast<gint>(me->text_.size()));
}

void SecretClipboard::lost(GtkClipboard*, gpointer self) {
  auto* me = static_cast<SecretClipboard*>(self);
  me->owned_ = false;
  me->wipe();
}

gboolean SecretClipboard::expire(gpointer self) {
  auto* me = static_cast<SecretClipboard*>(self);
  // The source ends with this call, so its id must not be left for put() or the destructor to
  // remove again.
  me->timer_ = 0;
  if (me->owned_) gtk_clipboard_clear(me->clipboard_);
  return G_SOURCE_REMOVE;
}

void SecretClipboard::wipe() {
  // Overwriting comes first: after clear() the range would be empty and nothing would be filled.
  std::fill(text_.begin(), text_.end(), '\0');
  text_.clear();
}

std::optional<SecretCopy> read_secret_copy(std::string_view body, std::string* error) {
  const std::string refused = "The text could not be copied.";
  auto fail = [&]() -> std::optional<SecretCopy> {
    if (error) *error = refused;
    return std::nullopt;
  };
  auto parsed = parse_strict(body);
  if (!parsed || !parsed->repeated.empty() || !parsed->value.is_object()) return fail();
  const Json& request = parsed->value;
  auto text = request.find("text");
  auto after = request.find("clearAfterMs");
  if (text == request.end() || !text->is_string() || after == request.end() || !after->is_number_integer()) return fail();
  const auto& value = text->get_ref<const std::string&>();
  long long ms = after->get<long long>();
  // The size counts bytes, so 2048 two-byte characters just fit. Given a length, g_utf8_validate
  // also refuses a NUL inside the text.
  if (value.empty() || value.size() > 4096 || !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) ||
      ms < 1000 || ms > 600000)
    return fail();
  return SecretCopy{value, std::chrono::milliseconds(ms)};
}

}  // namespace trelvo
