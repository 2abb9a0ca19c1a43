// Screen texts kept on the 1280-pixel canvas: the row width from a pen x,
// wrapping at item separators and blanks, the blank-shortening step, and
// the columns that stack wrapped lines down from the top or up from the
// bottom, and labels moved in from the right edge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/text_fit.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace text_fit_test {

namespace {

using Rows = std::vector<std::string>;

float right_edge(const Hud_Text& t) { return t.x + 6 * t.scale * float(t.text.size()); }

}  // namespace

TEST(TextFit, BytesFromAPenX) {
  EXPECT_EQ(text_fit_bytes(12), 105u);    // 12 + 105 x 12 = 1272
  EXPECT_EQ(text_fit_bytes(1030), 20u);   // the card's value column
  EXPECT_EQ(text_fit_bytes(880), 33u);    // the card's labels and heading
  EXPECT_EQ(text_fit_bytes(340), 78u);    // the transit screen
  EXPECT_EQ(text_fit_bytes(0), 106u);
  EXPECT_EQ(text_fit_bytes(1280), 1u);
  EXPECT_EQ(text_fit_bytes(5000), 1u);
}

TEST(TextFit, WrapsAtItemsThenBlanksThenCuts) {
  struct Case {
    const char* what;
    std::string text;
    size_t max, rows;
    Rows want;
  };
  const Case cases[] = {
      {"fits", "YES - airless", 20, 3, {"YES - airless"}},
      {"exactly", "01234567890123456789", 20, 3, {"01234567890123456789"}},
      {"empty", "", 20, 3, {""}},
      {"at a blank", "the Accord - registered, serviced", 20, 3, {"the Accord -", "registered, serviced"}},
      {"items part at their double blanks", "drag rotate  wheel zoom  click inspect", 30, 3,
       {"drag rotate  wheel zoom", "click inspect"}},
      {"a blank right at the end of the row", "abcde fghij", 5, 3, {"abcde", "fghij"}},
      {"a word longer than a row is cut", "abcdefghijklmnopqrstuvwxyz", 10, 3, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {"past the last row: ...", "aaaa bbbb cccc dddd eeee ffff", 10, 2, {"aaaa bbbb", "cccc dd..."}},
      {"one row only", "aaaa bbbb cccc", 10, 1, {"aaaa bb..."}},
      {"leading blanks of a row dropped", "aaaa     bbbb", 6, 3, {"aaaa", "bbbb"}},
      {"an item break that would leave the row short gives way to a blank", "MAP  aaaa bbbb cccc dddd", 16, 3,
       {"MAP  aaaa bbbb", "cccc dddd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rows got = text_wrap(c.text, c.max, c.rows);
    EXPECT_EQ(got, c.want);
    for (const std::string& r : got) EXPECT_LE(r.size(), c.max) << r;
  }
}

TEST(TextFit, ShortensBlanksBeforeWrapping) {
  // 22 bytes as written, 21 with its double blank made single.
  EXPECT_EQ(text_fit_rows("6371 km  (1.00 x Earth", 21, 3), Rows{"6371 km (1.00 x Earth"});
  EXPECT_EQ(text_fit_rows("6371 km  (1.00 x Earth", 22, 3), Rows{"6371 km  (1.00 x Earth"});
  // Too long even so: wrapped from the text as written, at its double blank.
  EXPECT_EQ(text_fit_rows("6371 km  (1.00 x Earth)", 20, 3), (Rows{"6371 km", "(1.00 x Earth)"}));
}

// Down from the top: a line keeps its place unless the one above wrapped
// past it. Up from the bottom: the last row of a line keeps its place unless
// the line below reached up over it.
TEST(TextFit, ColumnsStackTheirRows) {
  std::string name;
  for (int i = 0; i < 12; ++i) name += "Longname ";
  name.pop_back();  // 107 bytes: "SURFACE  " and it take two rows from x 24 (104 bytes a row)
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{nullptr, nullptr, &texts};
  const Fit_Line down[] = {{24, 1, "SURFACE  " + name}, {48, 2, "FIELD"}, {96, 3, "WAYPOINT"}};
  const std::vector<float> firsts = fit_lines_down(canvas, 24, down);
  EXPECT_EQ(firsts, (std::vector<float>{24, 72, 96}));
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].text + " " + texts[1].text, "SURFACE  " + name);
  EXPECT_EQ(texts[1].y, 48);  // the title's second row
  const std::string long_text(150, 'x');  // two rows from x 12, cut where the first ends
  EXPECT_EQ(texts[2].text, "FIELD");
  EXPECT_EQ(texts[2].y, 72);
  EXPECT_EQ(texts[3].y, 96);  // room enough below FIELD

  texts.clear();
  const Fit_Line up[] = {{616, 1, "TITLE"}, {640, 2, "INFO"}, {664, 3, long_text}};
  fit_lines_up(canvas, 12, up);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].text, "TITLE");
  EXPECT_EQ(texts[0].y, 592);
  EXPECT_EQ(texts[1].y, 616);
  EXPECT_EQ(texts[2].y, 640);
  EXPECT_EQ(texts[3].y, 664);
  EXPECT_EQ(texts[2].colour, 3u);
  EXPECT_EQ(texts[2].text + texts[3].text, long_text);
  for (const Hud_Text& t : texts) EXPECT_LE(right_edge(t), 1280.0f) << t.text;

  // Nothing wraps: every line where it was asked for.
  texts.clear();
  const Fit_Line plain[] = {{592, 1, "A"}, {640, 2, "B"}, {688, 3, "C"}};
  fit_lines_up(canvas, 12, plain);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].y, 592);
  EXPECT_EQ(texts[1].y, 640);
  EXPECT_EQ(texts[2].y, 688);
}

TEST(TextFit, LabelsMoveInFromTheRightEdge) {
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{nullptr, nullptr, &texts};
  fit_label(canvas, 100, 50, 1, "Basalt Pad");
  fit_label(canvas, 1250, 50, 1, "Basalt Pad");
  fit_label(canvas, 700, 50, 1, std::string(200, 'n'));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].x, 100);
  EXPECT_EQ(texts[1].x, 1280 - 120);
  EXPECT_EQ(texts[2].x, 8);  // 106 bytes: 1272 px
  EXPECT_EQ(texts[2].text.size(), 106u);
  EXPECT_TRUE(texts[2].text.ends_with("..."));
  for (const Hud_Text& t : texts) EXPECT_LE(right_edge(t), 1280.0f) << t.text;
}

}  // namespace text_fit_test
}  // namespace
