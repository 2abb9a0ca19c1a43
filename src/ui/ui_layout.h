// The interface's immediate-mode layout: every frame the menu pages and the
// in-game panels are declared again as a tree of elements, laid out on the
// 1280 x 720 canvas, and handed to the painter as a flat list of render
// commands. Only what our pages need is here: sizing fit / grow / fixed /
// percent per axis, padding, child gap, child alignment, two directions,
// background and border colour, word-wrapped text, hover against the last
// frame, and rectangle / border / text commands. Nothing clips, floats,
// scrolls or rounds corners.
//
// A frame:
//   ui_set_layout_dimensions(1280, 720);
//   ui_set_pointer_state(x, y, down);
//   ui_begin_layout();
//     ui_open_element(ui_id("Row"));
//     bool hot = ui_hovered();            // judged on last frame's boxes
//     ui_configure_element(decl);
//     ui_text("LABEL", text_config);     // a text leaf inside "Row"
//     ui_close_element();
//   auto commands = ui_end_layout();      // painted at once
//
// Building only records the tree (elements in the order they were opened,
// which is also the order of the render commands). ui_end_layout then runs
// these passes, each over all elements:
//   1. fit widths, bottom up: a text's width is its longest line unwrapped,
//      its minimum the widest word; a container's is its padding plus its
//      children's widths and gaps (left to right) or its widest child (top
//      to bottom), and its minimum the same sum over the children's minimums.
//      Fixed elements take their size as width and minimum; percent elements
//      count 0 here.
//   2. widths, top down: each container shares its inner width (its width
//      less padding) among its children: percent, then grow or shrink
//      (below); across the layout axis a grow child takes the whole inner
//      size and a fit child or text is cut to it, never below its minimum.
//   3. word wrap: every text breaks into lines at its final width.
//   4. fit heights, bottom up, as in 1 with the wrapped texts' heights.
//   5. heights, top down, as in 2.
//   6. positions, top down, then the render commands.
//
// Rules decided here:
// - Percent (0..1) is of the parent's inner size less the child gaps along
//   the layout axis, so 40% and 60% siblings with a gap fill the parent
//   exactly; across the axis it is of the inner size. Percent elements never
//   grow or shrink.
// - Grow children share the free space smallest first: the smallest are
//   raised until they meet the next, then together, so growing siblings end
//   equal when there is room and none is ever made smaller.
// - Overflow: when children need more than the inner size, fit, grow and
//   text children give up width largest first, each down to its minimum (a
//   text's longest word, a container's children's minimums); fixed and
//   percent children keep their size. What still does not fit overflows the
//   far edge; alignment never pushes children before the start edge.
// - Alignment along the layout axis moves the children as one block;
//   across it, each child on its own.
// - Borders take no layout space: they are drawn over the box's edges after
//   the element's children.
// - Text wraps greedily at spaces and always at "\n". A broken line loses
//   the spaces at its break; runs of spaces inside a line are kept as they
//   were typed. A word wider than its box keeps a line of its own and makes
//   that width the text's (and so its parents') minimum. A text of n lines
//   is n times its line height (the tallest measure of its words and of a
//   space); an empty text is one empty line. Lines are measured word by word
//   through the measure callback (none set: everything measures 0).
// - Ids are 64-bit hashes of their text (ui_id); an element opened without
//   an id is never hovered. Ids may repeat (rows named from server strings):
//   the k-th element opened with an id in a frame is matched with the k-th
//   of the previous frame, and hover goes to the first of them, in opening
//   order, whose last-frame box holds the pointer, so at most one element of
//   an id is hovered and a row cannot take a button's hover by borrowing its
//   name.
// - Hover is judged when the layout begins, with the pointer given last,
//   against the boxes of the last finished layout; a box holds the points
//   from its left/top edge up to, not including, its right/bottom edge. An
//   element that did not exist in that layout (the first frame of a page)
//   is not hovered. The pointer's "down" flag is taken so the glue hands
//   over its whole pointer state; hover does not depend on it (clicks are
//   the glue's own).
// - Hostile input is tolerated: sizes, percents, measures and colours that
//   are NaN or infinite count as 0, negative sizes as 0, sizes above 1e6
//   units as 1e6, percents are held to 0..1; a close with nothing open, or
//   any call outside begin/end, is ignored; elements left open are closed by
//   ui_end_layout. Depth and count are limited only by memory; no pass
//   recurses.
//
// Memory: no arena. The element, text and command lists are vectors that
// keep their storage from frame to frame, so once a page has been shown a
// frame allocates nothing. Texts are copied in, so callers may pass
// temporaries. State is global and for the main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// 0 means "no id".
struct Ui_Id {
  uint64_t hash = 0;
};
bool operator==(Ui_Id a, Ui_Id b);

// The id of an element named by `text` (any bytes, the empty text included).
Ui_Id ui_id(std::string_view text);

// Channels 0..255, as the painter takes them.
struct Ui_Colour {
  float r = 0, g = 0, b = 0, a = 0;
};

struct Ui_Box {
  float x = 0, y = 0, width = 0, height = 0;
};

struct Ui_Dimensions {
  float width = 0, height = 0;
};

enum class Ui_Sizing_Type : uint8_t { Fit, Grow, Fixed, Percent };

// `value`: canvas units for Fixed, a fraction 0..1 for Percent, unused else.
struct Ui_Sizing_Axis {
  Ui_Sizing_Type type = Ui_Sizing_Type::Fit;
  float value = 0;
};
constexpr Ui_Sizing_Axis ui_fit() { return {Ui_Sizing_Type::Fit, 0}; }
constexpr Ui_Sizing_Axis ui_grow() { return {Ui_Sizing_Type::Grow, 0}; }
constexpr Ui_Sizing_Axis ui_fixed(float units) { return {Ui_Sizing_Type::Fixed, units}; }
constexpr Ui_Sizing_Axis ui_percent(float fraction) { return {Ui_Sizing_Type::Percent, fraction}; }

struct Ui_Sizing {
  Ui_Sizing_Axis width, height;
};

struct Ui_Padding {
  uint16_t left = 0, right = 0, top = 0, bottom = 0;
};

enum class Ui_Direction : uint8_t { Left_To_Right, Top_To_Bottom };
enum class Ui_Align_X : uint8_t { Left, Center };
enum class Ui_Align_Y : uint8_t { Top, Center };

struct Ui_Layout {
  Ui_Sizing sizing;
  Ui_Padding padding;
  uint16_t child_gap = 0;
  Ui_Align_X align_x = Ui_Align_X::Left;
  Ui_Align_Y align_y = Ui_Align_Y::Top;
  Ui_Direction direction = Ui_Direction::Left_To_Right;
};

struct Ui_Border_Width {
  uint16_t left = 0, right = 0, top = 0, bottom = 0;
};

struct Ui_Border {
  Ui_Colour colour;
  Ui_Border_Width width;
};

// What an element is declared with; all zero is an invisible element that
// fits its content, left to right.
struct Ui_Element_Decl {
  Ui_Layout layout;
  Ui_Colour background;  // a rectangle is drawn when alpha > 0
  Ui_Border border;     // drawn when any width > 0
};

struct Ui_Text_Config {
  Ui_Colour colour;
  uint16_t font_size = 0;
};

enum class Ui_Command_Type : uint8_t { Rectangle, Border, Text };

struct Ui_Render_Command {
  Ui_Command_Type type = Ui_Command_Type::Rectangle;
  Ui_Box box;               // a text command's box is its one line
  Ui_Id id;                 // the element's (for text, the element holding it)
  Ui_Colour colour;           // background, border or text colour
  Ui_Border_Width border;   // Border only
  std::string_view text;    // Text only: one line, without its line break
  uint16_t font_size = 0;   // Text only
};

// Measures one word (or one space) of a text with its config.
using Ui_Measure_Text = Ui_Dimensions (*)(std::string_view text, const Ui_Text_Config& config, void* user);

// Forgets everything (the last frame's boxes too) and sets the canvas size.
void ui_layout_init(float width, float height);
// Frees the lists and forgets everything, the measure callback included.
void ui_layout_destroy();
void ui_set_measure_text(Ui_Measure_Text measure, void* user);
void ui_set_layout_dimensions(float width, float height);
void ui_set_pointer_state(float x, float y, bool down);

// Starts a frame's tree under a root of the layout dimensions that places
// its children left to right.
void ui_begin_layout();
// Lays the tree out; the commands (and the texts they point into) stay valid
// until the next ui_begin_layout or ui_layout_destroy. Without a begun
// layout the list is empty.
std::span<const Ui_Render_Command> ui_end_layout();

// Opens a child of the open element (or of the root) and makes it the open
// element.
void ui_open_element(Ui_Id id = {});
// Declares the open element; a later call replaces an earlier one.
void ui_configure_element(const Ui_Element_Decl& decl);
void ui_close_element();
// A text leaf inside the open element.
void ui_text(std::string_view text, const Ui_Text_Config& config);
// The size a text takes in a box `width` units wide, wrapped as the layout
// wraps it (any time, in or outside a frame): the width it is wrapped at and
// its lines' height.
Ui_Dimensions ui_text_size(std::string_view text, const Ui_Text_Config& config, float width);
// Whether the open element is the one hovered this frame (rules above).
bool ui_hovered();
