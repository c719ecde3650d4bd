#include "util/strict_json.hpp"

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

// Builds the value like nlohmann does, and notes each member name seen twice in one object.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(StrictDocument& doc) : doc_(doc) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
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
};

}  // namespace

std::optional<StrictDocument> parse_strict(std::string_view text) {
  StrictDocument doc;
  StrictBuilder builder(doc);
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
