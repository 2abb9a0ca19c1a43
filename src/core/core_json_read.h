// Filling records from JSON objects by key, the one way every reader of
// outside JSON (manifests, server messages and their views) does it: unknown
// keys are skipped, an absent key or null leaves the field as it is (unless
// the reader refuses nulls), and the first value of the wrong kind stops the
// whole read with an error naming where it was ("planets[2].name: want a
// string, got integer"). Integers are taken only when exact: no number with a
// fraction or exponent, none out of the field's range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "core/core_math.h"

// "object", "string", "integer", ...: the kind of a JSON value, for errors.
const char* json_type_word(const nlohmann::json& v);

// The length of an array as its text had it. A list built up to a bound
// (json_read_keys) holds the elements read and then one binary value (which
// JSON text never holds) whose subtype counts the elements past them.
size_t json_list_length(const nlohmann::json& array);

// The keys a fill reads, as a tree: node 0 is the top object; a key read as
// an object (or as a list of objects) has the node of the keys read from it.
struct Json_Keys {
  struct Key {
    const char* name = nullptr;
    int32_t node = -1;       // -1: the value is read whole
    bool list = false;       // an array of objects of `node`
    size_t max = SIZE_MAX;   // a list's elements read
  };
  std::vector<std::vector<Key>> nodes = std::vector<std::vector<Key>>(1);
};

// What a reader makes of a null value: the key absent (a null element of a
// list of objects a default one), or a value of the wrong kind.
enum class Json_Nulls { Absent, Refused };

class Json_Reader {
 public:
  // Reads fields of `obj`; `path` prefixes the error's location; `error`
  // receives the first mismatch (and must start empty). The readers of
  // nested objects and lists take `nulls` over.
  Json_Reader(const nlohmann::json& obj, std::string path, std::string& error, Json_Nulls nulls = Json_Nulls::Absent)
      : obj_(&obj), root_path_(std::move(path)), error_(error), nulls_(nulls) {}
  // A reader of no object that only notes into `keys` which keys are read
  // (every key is absent to it, so lists and objects are filled from
  // default elements).
  Json_Reader(Json_Keys& keys, std::string& error) : keys_(&keys), error_(error) {}
  Json_Reader(const Json_Reader&) = delete;
  Json_Reader& operator=(const Json_Reader&) = delete;

  bool ok() const { return error_.empty(); }
  // Whether the object has the key at all (null included).
  bool has(const char* key) const;

  void text(const char* key, std::string& out);
  void boolean(const char* key, bool& out);
  void f64(const char* key, double& out);
  void i64(const char* key, int64_t& out);
  void u64(const char* key, uint64_t& out);
  // Fixed-size arrays: exactly 3 (or 4) numbers.
  void vec3(const char* key, Vec3d& out);
  void vec3(const char* key, Vec3& out);
  void quat(const char* key, Quat& out);
  void quat(const char* key, double (&out)[4]);
  // Growable arrays of texts or of exact unsigned integers.
  void texts(const char* key, std::vector<std::string>& out);
  // Only the first `max` texts are read; the array's whole length is
  // returned, 0 when there is none.
  size_t texts(const char* key, std::vector<std::string>& out, size_t max);
  void u64s(const char* key, std::vector<uint64_t>& out);

  // A growable array whose elements `take(element, T&)` accepts; the first
  // it refuses stops the read, the error saying `want`.
  template <class T, class Take>
  void elements(const char* key, std::vector<T>& out, const char* want, Take take) {
    const nlohmann::json* v = array(key);
    if (!v) return;
    out.clear();
    out.resize(v->size());
    for (size_t i = 0; i < v->size(); ++i) {
      if (!take((*v)[i], out[i])) return fail_element(key, i, want, (*v)[i]);
    }
  }
  // An array of objects, each filled by `fill(Json_Reader&, T&)`; a null
  // element stays a default one. Only the first `max` elements are read (an
  // outside list can be longer than its reader wants to hold); the array's
  // whole length is returned, 0 when there is none.
  template <class T, class Fill>
  size_t list(const char* key, std::vector<T>& out, Fill fill, size_t max = SIZE_MAX) {
    if (keys_) {
      T element{};
      Json_Reader r(*keys_, note_node(key, true, max), error_);
      fill(r, element);
      return 0;
    }
    const nlohmann::json* v = array(key);
    if (!v) return 0;
    out.clear();
    const size_t whole = json_list_length(*v);
    const size_t n = std::min(whole, max);
    out.reserve(n);
    for (size_t i = 0; i < n && ok(); ++i) {
      const nlohmann::json& e = (*v)[i];
      out.emplace_back();
      if (e.is_null() && nulls_ == Json_Nulls::Absent) continue;
      if (!e.is_object()) {
        fail_element(key, i, "an object", e);
        return whole;
      }
      Json_Reader r(e, this, key, int64_t(i), error_);
      fill(r, out.back());
    }
    return whole;
  }
  template <class T, class Fill>
  void object(const char* key, T& out, Fill fill) {
    if (keys_) {
      T inner{};
      Json_Reader r(*keys_, note_node(key, false, SIZE_MAX), error_);
      fill(r, inner);
      return;
    }
    const nlohmann::json* v = find(key);
    if (!v) return;
    if (!v->is_object()) return fail(key, "an object", *v);
    Json_Reader r(*v, this, key, -1, error_);
    fill(r, out);
  }

 private:
  Json_Reader(const nlohmann::json& obj, const Json_Reader* parent, const char* key, int64_t index,
              std::string& error)
      : obj_(&obj), parent_(parent), key_(key), index_(index), error_(error), nulls_(parent->nulls_) {}
  Json_Reader(Json_Keys& keys, int32_t node, std::string& error) : keys_(&keys), node_(node), error_(error) {}

  // Noting keys: a key read whole, or one read as an object or list (its
  // node, made on first sight). A key read both ways is read whole.
  void note_whole(const char* key) const;
  int32_t note_node(const char* key, bool list, size_t max);

  const nlohmann::json* find(const char* key) const;
  const nlohmann::json* array(const char* key);
  bool numbers(const char* key, double* out, size_t n, const char* want);
  // The location prefix ("planets[2].") is built only for an error.
  std::string path() const;
  void fail(const char* key, const char* want, const nlohmann::json& got);
  void fail_element(const char* key, size_t index, const char* want, const nlohmann::json& got);

  const nlohmann::json* obj_ = nullptr;
  Json_Keys* keys_ = nullptr;  // noting keys instead of reading
  int32_t node_ = 0;
  std::string root_path_;
  const Json_Reader* parent_ = nullptr;
  const char* key_ = nullptr;
  int64_t index_ = -1;
  std::string& error_;
  Json_Nulls nulls_ = Json_Nulls::Absent;
};

// Parses `text` as one JSON object and fills a fresh `T` with
// `fill(Json_Reader&, T&)`. False (and `out` a fresh `T`) when the text is
// not an object or does not fit.
template <class T, class Fill>
bool json_read_record(std::string_view text, T& out, Fill fill, std::string& error);
template <class T, class Fill>
bool json_read_record(std::string_view text, T& out, Fill fill) {
  std::string error;
  return json_read_record(text, out, fill, error);
}

// The parser's message for text that is not well-formed JSON ("malformed
// JSON" when it gives none); empty for well-formed text.
std::string json_syntax_error(std::string_view text);

// A fresh `out` filled from a parsed document, as the readers below do
// once the text has parsed; the reason of a failure in `error`.
template <class T, class Fill>
bool json_fill_record(const nlohmann::json& doc, T& out, Fill fill, std::string& error) {
  if (!doc.is_object()) {
    error = std::string("want an object, got ") + json_type_word(doc);
    return false;
  }
  Json_Reader r(doc, "", error);
  fill(r, out);
  if (!r.ok()) out = T{};
  return r.ok();
}

// The same, with the reason of a failure in `error`: the parser's message,
// "want an object, got <kind>", or the first field that did not fit.
template <class T, class Fill>
bool json_read_record(std::string_view text, T& out, Fill fill, std::string& error) {
  out = T{};
  error.clear();
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    error = json_syntax_error(text);
    return false;
  }
  return json_fill_record(doc, out, fill, error);
}

// The keys `fill` reads, found by running it on no object at all.
template <class T, class Fill>
Json_Keys json_keys_of(Fill fill) {
  Json_Keys keys;
  std::string unused;
  T scratch{};
  Json_Reader r(keys, unused);
  fill(r, scratch);
  return keys;
}

// Parses `text` building only the values under `keys` (see
// json_read_keys); false with the parser's message when it is not
// well-formed JSON.
bool json_parse_keys(std::string_view text, const Json_Keys& keys, nlohmann::json& doc, std::string& error);

// As json_read_record, giving the same record and the same refusals, but
// building only the keys `fill` reads: the values of every other key are
// still checked to be well-formed JSON, then dropped unbuilt, and a list
// builds no more than the elements it reads (the rest are only counted, so
// its length is kept: json_list_length). For fills whose keys do not hang on the values read.
// `keys`: what json_keys_of gives for `fill`, found once by a caller that
// reads with the same fill again and again.
template <class T, class Fill>
bool json_read_keys(std::string_view text, const Json_Keys& keys, T& out, Fill fill, std::string& error) {
  out = T{};
  error.clear();
  nlohmann::json doc;
  if (!json_parse_keys(text, keys, doc, error)) return false;
  return json_fill_record(doc, out, fill, error);
}
template <class T, class Fill>
bool json_read_keys(std::string_view text, const Json_Keys& keys, T& out, Fill fill) {
  std::string error;
  return json_read_keys(text, keys, out, fill, error);
}

// The keys of a fill with no state (a lambda that captures nothing), found
// on its first use and kept: one set per fill, whoever reads with it.
template <class T, class Fill>
  requires std::is_empty_v<Fill>
const Json_Keys& json_keys_kept(Fill fill) {
  static const Json_Keys keys = json_keys_of<T>(fill);
  return keys;
}

// The same, finding the keys itself: once for a fill with no state, on
// every call for any other (a function pointer, a lambda that captures).
template <class T, class Fill>
bool json_read_keys(std::string_view text, T& out, Fill fill, std::string& error) {
  if constexpr (std::is_empty_v<Fill>) {
    return json_read_keys(text, json_keys_kept<T>(fill), out, fill, error);
  } else {
    return json_read_keys(text, json_keys_of<T>(fill), out, fill, error);
  }
}
template <class T, class Fill>
bool json_read_keys(std::string_view text, T& out, Fill fill) {
  std::string error;
  return json_read_keys(text, out, fill, error);
}
