#include "util/strict_json.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace trelvo {

std::string json_pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string json_pointer_unescape(std::string_view token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

std::string duplicate_member_detail(std::string_view pointer) {
  auto slash = pointer.rfind('/');
  std::string_view last = slash == std::string_view::npos ? pointer : pointer.substr(slash + 1);
  return "duplicate field `" + json_pointer_unescape(last) + "`";
}

namespace {

// A string token of at least this many bytes of plain ASCII is cut out of the text before it is
// parsed and put back in one piece: the reader takes strings in a character at a time, which for a
// file's base64 of tens of megabytes costs seconds.
constexpr std::size_t kLiftBytes = 64 * 1024;

struct LiftedString {
  std::size_t ordinal;  // among all string tokens, keys included, in document order
  std::string_view text;
};

// Bytes 0x20 to 0x7F only: what the reader would keep as they are, given no backslash in them.
bool plain_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ull, kSpace = 0x2020202020202020ull;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & kHigh) || ((w - kSpace) & ~w & kHigh)) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7F) return false;
  return true;
}

// The text with each long plain string token written as "", and those tokens in order. False when
// nothing was lifted or the strings cannot be told apart (an unterminated one): the text is then
// parsed as it is. A lifted token is replaced by another string token, so whether the text is JSON,
// and where it stops being so, does not change.
bool lift_long_strings(std::string_view text, std::string& rest, std::vector<LiftedString>& lifted) {
  const char* data = text.data();
  std::size_t n = text.size();
  auto quote_from = [&](std::size_t at) -> std::size_t {
    const void* q = at < n ? std::memchr(data + at, '"', n - at) : nullptr;
    return q ? static_cast<const char*>(q) - data : std::string_view::npos;
  };
  std::size_t copied = 0, ordinal = 0;
  for (std::size_t open = quote_from(0); open != std::string_view::npos; ++ordinal) {
    std::size_t at = open + 1, close = quote_from(at);
    bool escaped = false;
    for (;;) {
      if (close == std::string_view::npos) return false;
      const void* bs = std::memchr(data + at, '\\', close - at);
      if (!bs) break;
      escaped = true;
      at = static_cast<const char*>(bs) - data + 2;
      if (at > close) close = quote_from(at);
    }
    std::string_view inner = text.substr(open + 1, close - open - 1);
    if (!escaped && inner.size() >= kLiftBytes && plain_ascii(inner)) {
      if (lifted.empty()) rest.reserve(n / 16);
      rest.append(text.substr(copied, open + 1 - copied));
      copied = close;
      lifted.push_back({ordinal, inner});
    }
    open = quote_from(close + 1);
  }
  if (lifted.empty()) return false;
  rest.append(text.substr(copied));
  return true;
}

// Builds the value like nlohmann does, and notes each member name seen twice in one object.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(StrictDocument& doc, const std::vector<LiftedString>& lifted) : doc_(doc), lifted_(lifted) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override {
    restore(v);
    return put(Json(std::move(v)));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    restore(k);
    Frame& f = stack_.back();
    if (f.container->contains(k)) doc_.repeated.insert(f.pointer + "/" + json_pointer_token(k));
    f.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    Json* container;
    std::string pointer;
    std::string key;
  };

  // Places a value and answers where it now lives (and its pointer).
  Json* place(Json&& v, std::string& pointer) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      pointer.clear();
      return &doc_.value;
    }
    Frame& f = stack_.back();
    if (f.container->is_array()) {
      pointer = f.pointer + "/" + std::to_string(f.container->size());
      f.container->push_back(std::move(v));
      return &f.container->back();
    }
    pointer = f.pointer + "/" + json_pointer_token(f.key);
    Json& slot = (*f.container)[f.key];
    slot = std::move(v);
    return &slot;
  }
  // Counts string tokens; one that was lifted out of the text gets its bytes back.
  void restore(string_t& s) {
    if (next_lifted_ < lifted_.size() && lifted_[next_lifted_].ordinal == strings_seen_)
      s.assign(lifted_[next_lifted_++].text);
    ++strings_seen_;
  }
  bool put(Json&& v) {
    std::string ignored;
    place(std::move(v), ignored);
    return true;
  }
  bool open(Json&& empty) {
    std::string pointer;
    Json* at = place(std::move(empty), pointer);
    stack_.push_back({at, std::move(pointer), {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  StrictDocument& doc_;
  std::vector<Frame> stack_;
  const std::vector<LiftedString>& lifted_;
  std::size_t next_lifted_ = 0;
  std::size_t strings_seen_ = 0;
};

}  // namespace

std::optional<StrictDocument> parse_strict(std::string_view text) {
  StrictDocument doc;
  std::string rest;
  std::vector<LiftedString> lifted;
  if (text.size() >= kLiftBytes && lift_long_strings(text, rest, lifted)) text = rest;
  StrictBuilder builder(doc, lifted);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return doc;
}

}  // namespace trelvo
