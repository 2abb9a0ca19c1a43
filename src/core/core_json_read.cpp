#include "core/core_json_read.h"

#include <cstring>
#include <limits>

using json = nlohmann::json;

namespace {

// Keeps the parser's own description of malformed text (the DOM parse
// with exceptions off only says that it failed).
struct Error_Sax : nlohmann::json_sax<json> {
  std::string message;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    return false;
  }
};


// Builds a document of the keys noted in a Json_Keys and nothing else. Each
// value arriving is given a role by where it lies: a key not noted (or a
// list element past those read) is skipped, its value parsed but not built;
// a key read whole is built whole; an object of a node keeps that node's
// keys; a list builds its first elements as objects of its node. A value of
// the wrong kind for its role is built as an empty value of its kind, which
// is all a reader says of it.
class Keys_Sax : public nlohmann::json_sax<json> {
 public:
  // The document is the top object (node 0), or the value of one key of it.
  Keys_Sax(const Json_Keys& keys, json& doc) : keys_(keys), doc_(doc) {}
  Keys_Sax(const Json_Keys& keys, json& doc, const Json_Keys::Key& key) : keys_(keys), doc_(doc) {
    root_ = {&doc_, key.node < 0 ? Role::Whole : key.list ? Role::List : Role::Node, key.node, key.max};
  }
  std::string message;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  // (JSON text has no binary values.)
  bool binary(binary_t&) override { return scalar(nullptr); }

  bool start_object(std::size_t) override { return open(json::object(), Role::Node); }
  bool start_array(std::size_t) override { return open(json::array(), Role::List); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Level& top = levels_.back();
    next_ = {};
    if (top.role == Role::Whole) {
      next_.slot = &(*top.value)[name];
      next_.role = Role::Whole;
      return true;
    }
    if (top.role != Role::Node) return true;  // skipped
    for (const Json_Keys::Key& k : keys_.nodes[size_t(top.node)]) {
      if (name != k.name) continue;
      next_.slot = &(*top.value)[name];
      next_.role = k.node < 0 ? Role::Whole : k.list ? Role::List : Role::Node;
      next_.node = k.node;
      next_.max = k.max;
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    return false;
  }

 private:
  enum class Role : uint8_t { Skip, Whole, Node, List };
  struct Level {
    json* value = nullptr;  // null when skipped
    Role role = Role::Skip;
    int32_t node = -1;
    size_t max = SIZE_MAX;  // a list's elements built
    size_t seen = 0;        // a list's elements so far
    size_t past = 0;        // those of them past `max`
  };
  struct Next {
    json* slot = nullptr;  // where the value goes; null: nowhere
    Role role = Role::Skip;
    int32_t node = -1;
    size_t max = SIZE_MAX;
  };

  // Where the value now arriving goes, and its role.
  Next place() {
    if (levels_.empty()) return root_;
    Level& top = levels_.back();
    if (!top.value->is_array()) return next_;  // an object: as its last key said
    switch (top.role) {
      case Role::Whole:
        top.value->push_back(nullptr);
        return {&top.value->back(), Role::Whole, -1, SIZE_MAX};
      case Role::List: {
        // Past the elements read: only counted (json_list_length).
        if (top.seen++ >= top.max) {
          ++top.past;
          return {nullptr, Role::Skip, -1, SIZE_MAX};
        }
        top.value->push_back(nullptr);
        return {&top.value->back(), Role::Node, top.node, SIZE_MAX};
      }
      default:  // an array where an object was wanted: its elements go nowhere
        return {};
    }
  }

  bool skipping() const { return !levels_.empty() && !levels_.back().value; }

  template <class V>
  bool scalar(V&& v) {
    if (skipping()) return true;
    const Next n = place();
    if (n.slot) *n.slot = json(std::forward<V>(v));
    return true;
  }

  bool open(json empty, Role kind) {
    Next n = skipping() ? Next{} : place();
    if (n.slot) {
      *n.slot = std::move(empty);
      // Its contents are built when the role wants this kind of value (or
      // wants it whole); else it stays empty.
      if (n.role != Role::Whole && n.role != kind) n = {};
    }
    levels_.push_back({n.slot, n.slot ? n.role : Role::Skip, n.node, n.max, 0});
    return true;
  }

  bool close() {
    const Level& done = levels_.back();
    if (done.value && done.past > 0) done.value->push_back(json::binary({}, done.past));
    levels_.pop_back();
    next_ = {};
    return true;
  }

  const Json_Keys& keys_;
  json& doc_;
  std::vector<Level> levels_;
  Next next_;
  Next root_{&doc_, Role::Node, 0, SIZE_MAX};
};

// ---- the quick way through a top object

const char* skip_space(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Past one string at `p` (its opening quote). `check`: only a string the
// parser takes passes (escapes, control characters, UTF-8 as the parser
// checks them), and an escaped surrogate is refused though the parser may
// take it. Unchecked, only its end is found.
bool skip_string(const char*& p, const char* end, bool check) {
  ++p;
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c == '\\') {
      if (++p >= end) return false;
      if (!check) {
        ++p;
        continue;
      }
      switch (*p) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++p;
          continue;
        case 'u': {
          if (end - p < 5) return false;
          int v = 0;
          for (int i = 1; i <= 4; ++i) {
            const int h = hex_digit(p[i]);
            if (h < 0) return false;
            v = v * 16 + h;
          }
          if (v >= 0xD800 && v <= 0xDFFF) return false;
          p += 5;
          continue;
        }
        default:
          return false;
      }
    }
    if (!check || (c >= 0x20 && c < 0x80)) {
      ++p;
      continue;
    }
    if (c < 0x20) return false;
    // UTF-8: the continuation bytes each lead byte allows.
    int more = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c == 0xE0) more = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) more = 2;
    else if (c == 0xED) more = 2, hi = 0x9F;
    else if (c == 0xF0) more = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) more = 3;
    else if (c == 0xF4) more = 3, hi = 0x8F;
    else return false;
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return false;
    }
    p += more + 1;
  }
  return false;
}

// Past one number. `check`: only an integer of at most 18 digits passes (a
// fraction, an exponent or a longer one may overflow, which the parser
// alone judges). Unchecked, only its end is found.
bool skip_number(const char*& p, const char* end, bool check) {
  if (!check) {
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E')) ++p;
    return true;
  }
  if (*p == '-') ++p;
  const char* digits = p;
  if (p < end && *p == '0') ++p;
  else
    while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p == digits || p - digits > 18) return false;
  return p >= end || (*p != '.' && *p != 'e' && *p != 'E' && !(*p >= '0' && *p <= '9'));
}

// Past one value at `p` (no space before it), with the same `check` as the
// above; a literal is always checked. Never more lenient than the parser
// when checking: what it refuses, the parser is asked about.
bool skip_value(const char*& p, const char* end, bool check) {
  std::string open;  // the closers awaited, innermost last
  auto key = [&] {
    p = skip_space(p, end);
    if (p >= end || *p != '"' || !skip_string(p, end, check)) return false;
    p = skip_space(p, end);
    if (p >= end || *p != ':') return false;
    p = skip_space(p + 1, end);
    return true;
  };
  for (;;) {
    if (p >= end) return false;
    const char c = *p;
    if (c == '{' || c == '[') {
      p = skip_space(p + 1, end);
      if (p < end && *p == (c == '{' ? '}' : ']')) {
        ++p;
      } else {
        open.push_back(c == '{' ? '}' : ']');
        if (c == '{' && !key()) return false;
        continue;
      }
    } else if (c == '"') {
      if (!skip_string(p, end, check)) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!skip_number(p, end, check)) return false;
    } else {
      const std::string_view rest(p, size_t(end - p));
      size_t n = 0;
      for (std::string_view word : {"true", "false", "null"})
        if (rest.starts_with(word)) n = word.size();
      if (n == 0) return false;
      p += n;
    }
    // After a value: closers, then a comma and the next one (or the end).
    for (;;) {
      if (open.empty()) return true;
      p = skip_space(p, end);
      if (p >= end) return false;
      if (*p == open.back()) {
        ++p;
        open.pop_back();
        continue;
      }
      if (*p != ',') return false;
      p = skip_space(p + 1, end);
      if (open.back() == '}' && !key()) return false;
      break;
    }
  }
}

// A top object taken key by key: a value not read is only checked (far
// quicker than the parser goes through it), one read is found by its end
// and given to the parser alone. False when the text is not an object of
// plain keys (no escapes in them) or a check refuses it: the parser then
// judges the whole text.
bool parse_keys_quick(std::string_view text, const Json_Keys& keys, json& doc) {
  const char* p = skip_space(text.data(), text.data() + text.size());
  const char* const end = text.data() + text.size();
  if (p >= end || *p != '{') return false;
  doc = json::object();
  p = skip_space(p + 1, end);
  if (p < end && *p == '}') return skip_space(p + 1, end) == end;
  for (;;) {
    if (p >= end || *p != '"') return false;
    const char* name_at = p + 1;
    if (!skip_string(p, end, true)) return false;
    const std::string_view name(name_at, size_t(p - 1 - name_at));
    if (name.find('\\') != std::string_view::npos) return false;
    p = skip_space(p, end);
    if (p >= end || *p != ':') return false;
    p = skip_space(p + 1, end);
    const Json_Keys::Key* read = nullptr;
    for (const Json_Keys::Key& k : keys.nodes[0])
      if (name == k.name) read = &k;
    const char* value = p;
    if (!skip_value(p, end, read == nullptr)) return false;
    if (read) {
      json v;
      Keys_Sax sax(keys, v, *read);
      if (!json::sax_parse(value, p, &sax, nlohmann::detail::input_format_t::json, true)) return false;
      doc[std::string(name)] = std::move(v);
    }
    p = skip_space(p, end);
    if (p < end && *p == ',') {
      p = skip_space(p + 1, end);
      continue;
    }
    if (p < end && *p == '}') return skip_space(p + 1, end) == end;
    return false;
  }
}

}  // namespace

bool json_parse_keys(std::string_view text, const Json_Keys& keys, json& doc, std::string& error) {
  if (parse_keys_quick(text, keys, doc)) return true;
  doc = json();
  Keys_Sax sax(keys, doc);
  if (json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true)) return true;
  doc = json();
  error = sax.message.empty() ? std::string("malformed JSON") : sax.message;
  return false;
}

std::string json_syntax_error(std::string_view text) {
  Error_Sax sax;
  if (json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true)) return {};
  return sax.message.empty() ? std::string("malformed JSON") : sax.message;
}

const char* json_type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

void Json_Reader::text(const char* key, std::string& out) {
  const json* v = find(key);
  if (!v) return;
  if (!v->is_string()) return fail(key, "a string", *v);
  out = v->get_ref<const std::string&>();
}

void Json_Reader::boolean(const char* key, bool& out) {
  const json* v = find(key);
  if (!v) return;
  if (!v->is_boolean()) return fail(key, "a bool", *v);
  out = v->get<bool>();
}

void Json_Reader::f64(const char* key, double& out) {
  const json* v = find(key);
  if (!v) return;
  if (!v->is_number()) return fail(key, "a number", *v);
  out = v->get<double>();
}

void Json_Reader::i64(const char* key, int64_t& out) {
  const json* v = find(key);
  if (!v) return;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return fail(key, "a signed 64-bit integer", *v);
    out = int64_t(u);
  } else if (v->is_number_integer()) {
    out = v->get<int64_t>();
  } else {
    fail(key, "an integer", *v);
  }
}

void Json_Reader::u64(const char* key, uint64_t& out) {
  const json* v = find(key);
  if (!v) return;
  // Seeds, ticks and cells use the whole unsigned range; a value read
  // through a double would lose its low bits, so only exact integers count.
  if (!v->is_number_unsigned()) return fail(key, "an unsigned 64-bit integer", *v);
  out = v->get<uint64_t>();
}

void Json_Reader::vec3(const char* key, Vec3d& out) {
  double t[3];
  if (numbers(key, t, 3, "an array of 3 numbers")) out = {t[0], t[1], t[2]};
}

void Json_Reader::vec3(const char* key, Vec3& out) {
  double t[3];
  if (numbers(key, t, 3, "an array of 3 numbers")) out = {float(t[0]), float(t[1]), float(t[2])};
}

void Json_Reader::quat(const char* key, Quat& out) {
  double t[4];
  if (numbers(key, t, 4, "an array of 4 numbers")) out = {float(t[0]), float(t[1]), float(t[2]), float(t[3])};
}

void Json_Reader::quat(const char* key, double (&out)[4]) {
  double t[4];
  if (!numbers(key, t, 4, "an array of 4 numbers")) return;
  for (int i = 0; i < 4; ++i) out[i] = t[i];
}

void Json_Reader::texts(const char* key, std::vector<std::string>& out) {
  elements(key, out, "a string", [](const json& e, std::string& s) {
    if (!e.is_string()) return false;
    s = e.get_ref<const std::string&>();
    return true;
  });
}

size_t json_list_length(const json& array) {
  if (!array.is_array() || array.empty() || !array.back().is_binary()) return array.size();
  return array.size() - 1 + size_t(array.back().get_binary().subtype());
}

size_t Json_Reader::texts(const char* key, std::vector<std::string>& out, size_t max) {
  if (keys_) {
    note_node(key, true, max);
    return 0;
  }
  const json* v = array(key);
  if (!v) return 0;
  out.clear();
  const size_t whole = json_list_length(*v);
  const size_t n = std::min(whole, max);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const json& e = (*v)[i];
    if (!e.is_string()) {
      out.clear();
      fail_element(key, i, "a string", e);
      return whole;
    }
    out.push_back(e.get_ref<const std::string&>());
  }
  return whole;
}

void Json_Reader::u64s(const char* key, std::vector<uint64_t>& out) {
  elements(key, out, "an unsigned 64-bit integer", [](const json& e, uint64_t& c) {
    if (!e.is_number_unsigned()) return false;
    c = e.get<uint64_t>();
    return true;
  });
}

bool Json_Reader::has(const char* key) const {
  if (keys_) {
    note_whole(key);
    return false;
  }
  return obj_->contains(key);
}

const json* Json_Reader::find(const char* key) const {
  if (keys_) {
    note_whole(key);
    return nullptr;
  }
  if (!ok()) return nullptr;
  auto it = obj_->find(key);
  if (it == obj_->end() || (it->is_null() && nulls_ == Json_Nulls::Absent)) return nullptr;
  return &*it;
}

void Json_Reader::note_whole(const char* key) const {
  std::vector<Json_Keys::Key>& node = keys_->nodes[size_t(node_)];
  for (Json_Keys::Key& k : node) {
    if (std::strcmp(k.name, key) != 0) continue;
    k.node = -1;
    return;
  }
  node.push_back({key, -1, false, SIZE_MAX});
}

int32_t Json_Reader::note_node(const char* key, bool list, size_t max) {
  // (Indices, not references: adding a node moves the others.)
  for (Json_Keys::Key& k : keys_->nodes[size_t(node_)]) {
    if (std::strcmp(k.name, key) != 0) continue;
    if (k.node >= 0 && k.list == list) {
      k.max = std::max(k.max, max);
      return k.node;
    }
    // Read whole already, or read both as an object and as a list: whole,
    // and the keys noted under it go nowhere.
    k.node = -1;
    keys_->nodes.emplace_back();
    return int32_t(keys_->nodes.size() - 1);
  }
  keys_->nodes.emplace_back();
  const int32_t made = int32_t(keys_->nodes.size() - 1);
  keys_->nodes[size_t(node_)].push_back({key, made, list, max});
  return made;
}

const json* Json_Reader::array(const char* key) {
  const json* v = find(key);
  if (!v) return nullptr;
  if (!v->is_array()) {
    fail(key, "an array", *v);
    return nullptr;
  }
  return v;
}

bool Json_Reader::numbers(const char* key, double* out, size_t n, const char* want) {
  const json* v = find(key);
  if (!v) return false;
  if (!v->is_array() || v->size() != n) {
    fail(key, want, *v);
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!(*v)[i].is_number()) {
      fail(key, want, *v);
      return false;
    }
    out[i] = (*v)[i].get<double>();
  }
  return true;
}

std::string Json_Reader::path() const {
  if (!parent_) return root_path_;
  std::string p = parent_->path() + key_;
  if (index_ >= 0) p += "[" + std::to_string(index_) + "]";
  return p + ".";
}

void Json_Reader::fail(const char* key, const char* want, const json& got) {
  error_ = path() + key + ": want " + want + ", got " + json_type_word(got);
}

void Json_Reader::fail_element(const char* key, size_t index, const char* want, const json& got) {
  error_ = path() + key + "[" + std::to_string(index) + "]: want " + want + ", got " + json_type_word(got);
}
