#include "core/core_json_read.h"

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

}  // namespace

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

void Json_Reader::u64s(const char* key, std::vector<uint64_t>& out) {
  elements(key, out, "an unsigned 64-bit integer", [](const json& e, uint64_t& c) {
    if (!e.is_number_unsigned()) return false;
    c = e.get<uint64_t>();
    return true;
  });
}

const json* Json_Reader::find(const char* key) const {
  if (!ok()) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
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
