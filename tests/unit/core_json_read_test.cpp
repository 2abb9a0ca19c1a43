// The shared JSON field reader: what fits a record, what does not, and how
// the first mismatch is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_json_read.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace core_json_read_test {

namespace {

// The nested record. Root reads it both as a list element and as a single object, so one fill is
// tested under paths such as "leaves[1].n" and "one.n".
struct Leaf {
  std::string name;
  int64_t n = 0;
  std::vector<uint64_t> cells;
};
// The outer record, with at least one field for each kind of read tested here: plain values,
// fixed-length number arrays, lists and a nested object.
struct Root {
  std::string title;
  bool flag = false;
  double x = 0;
  uint64_t seed = 0;
  Vec3d p;
  // The zeros are spelled out so that the w of 0 expected after a null "q" does not rest on Quat's
  // own default.
  Quat q{0, 0, 0, 0};
  std::vector<std::string> tags;
  std::vector<Leaf> leaves;
  Leaf one;
};

// Names its keys relative to the leaf. The reader puts the path of the enclosing list element or
// object in front when it reports a mismatch.
void read_leaf(Json_Reader& r, Leaf& l) {
  r.text("name", l.name);
  r.i64("n", l.n);
  r.u64s("cells", l.cells);
}

// The order of these calls decides which mismatch is reported when a text has several:
// {"title":1,"flag":2} is refused for its title, because title is read first.
void read_root(Json_Reader& r, Root& o) {
  r.text("title", o.title);
  r.boolean("flag", o.flag);
  r.f64("x", o.x);
  r.u64("seed", o.seed);
  r.vec3("p", o.p);
  r.quat("q", o.q);
  r.texts("tags", o.tags);
  r.list("leaves", o.leaves, read_leaf);
  r.object("one", o.one, read_leaf);
}

// Gives the reader's first mismatch, or an empty string when everything fits. The text must be
// well-formed JSON, since the parse here throws on anything else; the empty starting path makes
// names begin at the key itself.
std::string error_of(const char* text) {
  nlohmann::json doc = nlohmann::json::parse(text);
  std::string error;
  Json_Reader r(doc, "", error);
  Root out;
  read_root(r, out);
  return error;
}

}  // namespace

TEST(Json_Read, AFittingObjectFillsEveryField) {
  Root o;
  // The values sit at the edges of what fits: x is a whole number going into a double, seed is the
  // largest unsigned 64-bit value, n is negative, and "other" is a key no read asks for, which
  // must not cause a refusal.
  ASSERT_TRUE(json_read_record(
      R"({"title":"t","flag":true,"x":2,"seed":18446744073709551615,"p":[1,2,3.5],"q":[0,0,1,0],)"
      R"("tags":["a","b"],"leaves":[{"name":"l0","n":-4,"cells":[7]},null],"one":{"name":"o"},"other":[{}]})",
      o, read_root));
  EXPECT_EQ(o.title, "t");
  EXPECT_TRUE(o.flag);
  EXPECT_EQ(o.x, 2.0);
  EXPECT_EQ(o.seed, UINT64_MAX);
  EXPECT_EQ(o.p, (Vec3d{1, 2, 3.5}));
  EXPECT_EQ(o.q.z, 1.0f);
  EXPECT_EQ(o.tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(o.leaves.size(), 2u);
  EXPECT_EQ(o.leaves[0].n, -4);
  EXPECT_EQ(o.leaves[0].cells, std::vector<uint64_t>{7});
  EXPECT_TRUE(o.leaves[1].name.empty());  // null element: a default one
  EXPECT_EQ(o.one.name, "o");
}

TEST(Json_Read, AbsentAndNullKeysLeaveFieldsZero) {
  Root o;
  ASSERT_TRUE(json_read_record(R"({"title":null,"q":null})", o, read_root));
  EXPECT_TRUE(o.title.empty());
  // A null quaternion stays all zero and is not turned into an identity rotation, which would have
  // w at 1.
  EXPECT_EQ(o.q.w, 0.0f);
}

TEST(Json_Read, TheFirstMismatchIsNamedByItsPath) {
  // Each row pairs a text with the path, the wanted type and the type found. A whole value written
  // as 1.0 counts as a number, not an integer. 9223372036854775808 is 2^63, one past the signed
  // maximum, so it is an integer that still does not fit. An array of the wrong length, or with
  // one bad component, is named as a whole for p and q, while tags and cells name the element.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"title":5})", "title: want a string, got integer"},
      {R"({"flag":1})", "flag: want a bool, got integer"},
      {R"({"x":"1"})", "x: want a number, got string"},
      {R"({"seed":-1})", "seed: want an unsigned 64-bit integer, got integer"},
      {R"({"seed":1.0})", "seed: want an unsigned 64-bit integer, got number"},
      {R"({"p":[1,2]})", "p: want an array of 3 numbers, got array"},
      {R"({"q":[1,2,3,"4"]})", "q: want an array of 4 numbers, got array"},
      {R"({"tags":["a",2]})", "tags[1]: want a string, got integer"},
      {R"({"leaves":{}})", "leaves: want an array, got object"},
      {R"({"leaves":[{},3]})", "leaves[1]: want an object, got integer"},
      {R"({"leaves":[{},{"n":9223372036854775808}]})", "leaves[1].n: want a signed 64-bit integer, got integer"},
      {R"({"leaves":[{},{},{"cells":[1,-2]}]})", "leaves[2].cells[1]: want an unsigned 64-bit integer, got integer"},
      {R"({"one":{"n":0.5}})", "one.n: want an integer, got number"},
      {R"({"one":[]})", "one: want an object, got array"},
      {R"({"title":1,"flag":2})", "title: want a string, got integer"},
  };
  for (auto [text, want] : rows) EXPECT_EQ(error_of(text), want) << text;
}

TEST(Json_Read, ARecordThatDoesNotFitIsLeftFresh) {
  Root o;
  // The old title must not survive, and neither may the "t" of the text, which fits and is read
  // before x fails. An empty title afterwards rules out both.
  o.title = "before";
  EXPECT_FALSE(json_read_record(R"({"title":"t","x":"no"})", o, read_root));
  EXPECT_TRUE(o.title.empty());
  // "[]" and "5" are valid JSON but not objects at the top; the others are empty, cut short or
  // followed by stray text.
  for (const char* text : {"", "[]", "5", "{", "{\"a\":1} x"}) EXPECT_FALSE(json_read_record(text, o, read_root)) << text;
}

TEST(Json_Read, KeysLeftOutAreCheckedButNotBuilt) {
  // Read building only the keys read, every text gives what a full read
  // gives: the same record, or the same refusal with the same reason. Bad
  // JSON is refused wherever it is, inside keys nobody reads too.
  const char* texts[] = {
      (R"({"title":"t","flag":true,"x":2,"seed":18446744073709551615,"p":[1,2,3.5],"q":[0,0,1,0],)"
       R"("tags":["a","b"],"leaves":[{"name":"l0","n":-4,"cells":[7],"junk":{"a":[1]}},null,5],"one":{"name":"o"}})"),
      R"({"other":{"deep":[1,{"x":[null,true,"s"]}],"n":-0.5},"title":"t","other":7,"title":"again"})",
      R"({"leaves":[{"name":"a"},[1,[2]],{"n":1}],"one":[{"name":"x"}]})",
      R"({"leaves":{"name":"a"}})",
      R"({"tags":[{"a":1}],"title":"t"})",
      R"({"one":{"n":0.5,"other":{}}})",
      R"({"other":[1,}],"title":"t"})",
      R"({"other":{"a":tru},"title":"t"})",
      "{\"other\":\"\xff\",\"title\":\"t\"}",
      R"({"other":"\uD800x","title":"t"})",
      R"({"other":1e999,"title":"t"})",
      R"({"other":[[[[]]]]} trailing)",
      R"({"other":01})",
      R"([{"title":"t"}])",
      R"("title")",
      "",
      "{",
      // Values not read, checked the quick way or, where that is unsure,
      // by the parser: each is well-formed or not as the parser says.
      R"({ "other" : [ 1.5, -0, 2e308, 1e-400, 123456789012345678901234, -12, 0.0E+1 ] , "title" : "t" } )",
      R"({"other":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","title":"t"})",
      R"({"other":"\udc00","title":"t"})",
      R"({"other":"\ud800\u0041","title":"t"})",
      R"({"other":"\x","title":"t"})",
      R"({"other":"\u12g4","title":"t"})",
      "{\"other\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80\",\"title\":\"t\"}",
      "{\"other\":\"\xc0\x80\",\"title\":\"t\"}",
      "{\"other\":\"\xe0\x80\x80\",\"title\":\"t\"}",
      "{\"other\":\"\xed\xa0\x80\",\"title\":\"t\"}",
      "{\"other\":\"\xf4\x90\x80\x80\",\"title\":\"t\"}",
      "{\"other\":\"\xe2\x82\",\"title\":\"t\"}",
      "{\"other\":\"a\tb\",\"title\":\"t\"}",
      "\xef\xbb\xbf{\"other\":1,\"title\":\"t\"}",
      R"({"oth\u0065r":[1,2],"title":"t"})",
      R"({"title":"t","ti\u0074le":"escaped"})",
      R"({"other":[1,],"title":"t"})",
      R"({"other":{"a":1,},"title":"t"})",
      R"({"other":{"a" 1},"title":"t"})",
      R"({"other":[tru],"title":"t"})",
      R"({"other":[true,false,null,nul],"title":"t"})",
      R"({"other":-,"title":"t"})",
      R"({"other":1.,"title":"t"})",
      R"({"other":.5,"title":"t"})",
      R"({"other":1e,"title":"t"})",
      R"({"other":[{"a":[{"b":[[],{}]}]}],"title":"t",})",
      R"({"other":[{"a":[{"b":[[],{}]}]}],"title":"t"}  )",
      R"({"title":"t" "other":1})",
      R"({"title":"t\q"})",
      R"({"title":[1.5e999]})",
      R"({"leaves":[{"name":"a","cells":[1,2.5e999]}]})",
      R"({"leaves":[{"name":"a","cells":[1,2]}] ,"p":[1,2,3],"seed":18446744073709551615})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Both records start fresh for each text, so nothing carries over from the one before.
    Root full, kept;
    std::string full_error, kept_error;
    const bool full_ok = json_read_record(text, full, read_root, full_error);
    // The full read is the yardstick, so the table need not say which texts are good; a new text
    // can be added without an expected result.
    EXPECT_EQ(json_read_keys(text, kept, read_root, kept_error), full_ok);
    EXPECT_EQ(kept_error, full_error);
    EXPECT_EQ(kept.title, full.title);
    EXPECT_EQ(kept.seed, full.seed);
    EXPECT_EQ(kept.tags, full.tags);
    // Stops here on a difference, because the loop below indexes both lists by the length of one.
    ASSERT_EQ(kept.leaves.size(), full.leaves.size());
    for (size_t i = 0; i < kept.leaves.size(); ++i) EXPECT_EQ(kept.leaves[i].cells, full.leaves[i].cells);
    // A fill with no state has its keys found on the first text and kept
    // for the rest: the same record and the same refusals.
    Root again;
    std::string again_error;
    // The lambda captures nothing and has the same type on every pass of the loop, whereas
    // read_root passed by name has a type shared by all functions of that signature.
    EXPECT_EQ(json_read_keys(text, again, [](Json_Reader& r, Root& o) { read_root(r, o); }, again_error), full_ok);
    EXPECT_EQ(again_error, full_error);
    EXPECT_EQ(again.title, full.title);
    EXPECT_EQ(again.tags, full.tags);
    EXPECT_EQ(again.leaves.size(), full.leaves.size());
  }

  // What is built: the keys read and nothing else; a list's elements past
  // those read are only counted, and the count keeps its length.
  const Json_Keys keys = json_keys_of<Root>([](Json_Reader& r, Root& o) {
    r.text("title", o.title);
    r.list("leaves", o.leaves, read_leaf, 2);
    r.object("one", o.one, read_leaf);
  });
  nlohmann::json doc;
  std::string error;
  // "flag" and "other" go at the top level, "junk" inside a leaf and "more" inside "one"; the
  // title nested in "other" must not be taken for the one that is read.
  ASSERT_TRUE(json_parse_keys(R"({"title":"t","flag":true,"other":{"title":"no"},)"
                              R"("leaves":[{"name":"a","junk":[1,2]},{"n":2},{"name":"c"},{"name":"d"}],)"
                              R"("one":{"name":"o","cells":[3],"more":{"x":1}}})",
                              keys, doc, error));
  EXPECT_TRUE(error.empty());
  nlohmann::json want = nlohmann::json::parse(R"({"title":"t","leaves":[{"name":"a"},{"n":2}],)"
                                              R"("one":{"name":"o","cells":[3]}})");
  // The surplus is held as an empty binary value whose subtype is the number of elements left out,
  // here 4 - 2 = 2. JSON text cannot produce a binary value, so it cannot be mistaken for a real
  // element.
  want["leaves"].push_back(nlohmann::json::binary({}, 2));
  EXPECT_EQ(doc, want);
  // Two built elements plus the two counted by the marker.
  EXPECT_EQ(json_list_length(doc["leaves"]), 4u);
  // Without a marker at the end, the length is simply the number of elements.
  EXPECT_EQ(json_list_length(want["one"]["cells"]), 1u);
}

}  // namespace core_json_read_test
}  // namespace
