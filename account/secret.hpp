// Secrets in memory (passwords, proofs, session keys, request bodies that carry them): one owner,
// never copied, overwritten with zeros when released.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

namespace trelvo {

// Overwrites the whole buffer of `s` (its spare capacity included) and empties it.
inline void wipe(std::string& s) {
  s.resize(s.capacity());
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

class Secret {
 public:
  Secret() = default;
  // Takes the text over; the caller's string is left empty.
  explicit Secret(std::string&& text) : text_(std::move(text)) { wipe(text); }
  static Secret copy_of(std::string_view text) {
    Secret s;
    s.text_.reserve(text.size());
    s.text_.append(text);
    return s;
  }
  ~Secret() { wipe(text_); }

  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string_view view() const { return text_; }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  bool operator==(const Secret& o) const { return text_ == o.text_; }

  // Reserves room up front so that appending never leaves a stale copy behind in a freed buffer.
  void reserve(std::size_t n) {
    if (n <= text_.capacity()) return;
    std::string bigger;
    bigger.reserve(n);
    bigger.append(text_);
    wipe(text_);
    text_ = std::move(bigger);
  }
  void append(std::string_view part) {
    if (text_.size() + part.size() > text_.capacity()) reserve((text_.size() + part.size()) * 2);
    text_.append(part);
  }
  void append(char c) { append(std::string_view(&c, 1)); }
  void clear() { wipe(text_); }

 private:
  std::string text_;
};

}  // namespace trelvo
