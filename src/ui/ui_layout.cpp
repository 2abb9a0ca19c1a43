/*
 * Turns a sequence of open, configure, text and close calls into positioned draw commands, all
 * held in the one global state `g`. Calls made between ui_begin_layout and ui_end_layout append
 * nodes to a flat vector in opening order, so a parent's index is lower than its children's. The
 * layout passes rely on that: a forward loop sees parents first, a backward loop sees children
 * first, and nothing recurses. Widths must be final before text is wrapped, and text must be
 * wrapped before heights are fitted. The boxes of a finished frame are kept so that the next
 * ui_begin_layout can decide what is hovered.
 */
#include "ui/ui_layout.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kMaxUnits = 1e6f;

// Sizes and callback measures enter the layout through here, so the passes may assume finite
// values from 0 to kMaxUnits. The test is written as !(v > 0) because a comparison with NaN is
// false.
float clean_size(float v) {
  if (!(v > 0)) return 0;  // NaN, zero and negative
  return v < kMaxUnits ? v : kMaxUnits;
}

float clean_fraction(float v) {
  if (!(v > 0)) return 0;
  return v < 1 ? v : 1;
}

float clean_channel(float v) { return std::isfinite(v) ? v : 0; }

Ui_Colour clean_colour(Ui_Colour c) {
  // One infinite or NaN channel makes the sum non-finite. Huge finite channels can overflow the
  // sum too, but then the slower path returns them unchanged.
  if (std::isfinite(c.r + c.g + c.b + c.a)) return c;  // the usual case, one test
  return {clean_channel(c.r), clean_channel(c.g), clean_channel(c.b), clean_channel(c.a)};
}

// Id -> small integer, open addressing in one vector; emptied in O(1) by
// moving to a new stamp, so it allocates only when it grows.
class Id_Table {
 public:
  // Slots written under an older stamp count as empty. When the 32-bit stamp wraps to 0, the slots
  // are reset by hand, since old entries could otherwise match a reused stamp and come back to
  // life. Stamp 0 is kept for unused slots.
  void clear() {
    count_ = 0;
    if (++stamp_ == 0) {
      for (Slot& s : slots_) s.stamp = 0;
      stamp_ = 1;
    }
  }
  void release() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
    stamp_ = 1;
  }
  // The pointer leads into the slot vector, so a later get() that grows the table invalidates it.
  const int32_t* find(uint64_t key) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      // An empty slot ends the probe: keys are not removed one by one, so a present key has no gap
      // before it. Since get() keeps at least half the slots empty, the loop ends.
      if (s.stamp != stamp_) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  // The value of `key`, inserted as `init` when absent.
  int32_t& get(uint64_t key, int32_t init) {
    // Growth comes before the lookup, so the returned reference stays good until a later get()
    // grows again. With 64 slots, a call made when 32 keys are stored gives 33 * 2 = 66 > 64 and
    // doubles the table.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.stamp != stamp_) {
        s = {key, stamp_, init};
        ++count_;
        return s.value;
      }
      if (s.key == key) return s.value;
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t stamp = 0;
    int32_t value = 0;
  };
  // The multiplication spreads the key's bits and the shift picks well-mixed ones. Masking works
  // as a modulo because the slot count is a power of two: 64, then doubled.
  static size_t slot_of(uint64_t key, size_t mask) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    // Live entries are recognised by the stamp they were written under, so it is saved before the
    // reset. Reinserting through get() cannot grow again, as the new table is at least twice the
    // old one.
    uint32_t old_stamp = stamp_;
    stamp_ = 1;
    count_ = 0;
    for (const Slot& s : old)
      if (s.stamp == old_stamp) get(s.key, s.value);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint32_t stamp_ = 1;
};

// A run of non-space bytes of a text and the spaces before it. A line break
// starts a new segment; a segment that ends in spaces (or has no word) ends
// with an empty word holding them.
struct Word {
  // `start` is a byte offset, not a pointer, so it survives reallocation of the text. The spaces
  // lie directly before it, which makes start - spaces the first of them; `width` leaves them out.
  uint32_t start = 0, length = 0, spaces = 0;
  bool segment_start = false;
  float width = 0;
};

struct Line {
  uint32_t start = 0, length = 0;
  float width = 0;
};

struct Node {
  Ui_Id id;
  int32_t occurrence = 0;  // how many elements of this id were opened before it this frame
  // Links are indices into g.nodes because the vector moves its elements as it grows; -1 means
  // none.
  int32_t parent = -1, first_child = -1, last_child = -1, next_sibling = -1;
  bool is_text = false;
  Ui_Element_Decl decl;
  // text leaves
  Ui_Text_Config text_config;
  uint32_t text_start = 0, text_length = 0;
  uint32_t word_start = 0, word_count = 0;
  uint32_t line_start = 0, line_count = 0;
  float space_width = 0, line_height = 0;
  // layout, per axis (0 x, 1 y)
  float size[2] = {0, 0};
  // The floor that shrinking respects. Fixed elements have min equal to size, and percent elements
  // keep 0.
  float min[2] = {0, 0};
  float pos[2] = {0, 0};
};

struct Last_Box {
  Ui_Id id;
  int32_t occurrence;
  Ui_Box box;
};

struct Layout_State {
  float width = 1280, height = 720;
  // Starts far outside the canvas, so nothing is hovered until a pointer position is given.
  float pointer_x = -1e9f, pointer_y = -1e9f;
  bool pointer_down = false;
  Ui_Measure_Text measure = nullptr;
  void* measure_user = nullptr;

  bool building = false;
  std::vector<Node> nodes;
  std::vector<int32_t> open;  // stack of open elements; [0] is the root
  // Holds the bytes of the frame's texts end to end. Words and lines store offsets into it, and
  // text commands hold views of it, so it must not change while the commands are in use.
  std::string text_pool;
  std::vector<Word> words;
  std::vector<Line> lines;
  Id_Table occurrences;  // this frame: id -> elements opened so far
  Id_Table hovered;      // this frame: id -> the occurrence that is hovered
  std::vector<Last_Box> last_boxes;
  std::vector<Ui_Render_Command> commands;
  // Work space for share_growth and share_shrink, kept here to reuse its storage. Both clear it
  // first, and they do not run at the same time.
  std::vector<float> scratch_a, scratch_b;
};

Layout_State g;

Ui_Dimensions measure(std::string_view text, const Ui_Text_Config& config) {
  if (!g.measure) return {};
  Ui_Dimensions d = g.measure(text, config, g.measure_user);
  return {clean_size(d.width), clean_size(d.height)};
}

const Ui_Sizing_Axis& sizing_of(const Node& n, int axis) {
  return axis == 0 ? n.decl.layout.sizing.width : n.decl.layout.sizing.height;
}

// True when `axis` is the one the children are laid along: x for left to right, y for top to
// bottom.
bool along(const Node& n, int axis) {
  return (n.decl.layout.direction == Ui_Direction::Left_To_Right) == (axis == 0);
}

float padding_before(const Node& n, int axis) {
  return axis == 0 ? n.decl.layout.padding.left : n.decl.layout.padding.top;
}

float padding_sum(const Node& n, int axis) {
  const Ui_Padding& p = n.decl.layout.padding;
  return axis == 0 ? float(p.left) + float(p.right) : float(p.top) + float(p.bottom);
}

// Fit and grow elements may be squeezed on overflow; fixed and percent ones hold their size.
bool resizable(const Node& n, int axis) {
  Ui_Sizing_Type t = sizing_of(n, axis).type;
  return t == Ui_Sizing_Type::Fit || t == Ui_Sizing_Type::Grow;
}

// One step of a line: the word and the spaces before it.
float line_step(float width, const Word& w, float space_width) {
  return width + (float(w.spaces) * space_width + w.width);
}

// Pass 1 / 4: sizes from content, children before parents (they were opened
// after them, so a backward walk sees them first).
void fit_sizes(int axis) {
  // Also resets heights and minimums left by nothing but defaults, so each axis needs this pass
  // before final_sizes reads it.
  for (int32_t i = int32_t(g.nodes.size()) - 1; i >= 0; --i) {
    Node& n = g.nodes[size_t(i)];
    if (n.is_text) {
      // Text widths were already set by split_words when the text was added, so the x pass leaves
      // them alone. Heights need line_count, hence wrap_texts first.
      if (axis == 1) n.size[1] = n.min[1] = float(n.line_count) * n.line_height;
      continue;
    }
    const Ui_Sizing_Axis& s = sizing_of(n, axis);
    if (s.type == Ui_Sizing_Type::Fixed) {
      n.size[axis] = n.min[axis] = s.value;
      continue;
    }
    if (s.type == Ui_Sizing_Type::Percent) {
      // The real size depends on the parent, which is not known yet. final_sizes fills it in.
      n.size[axis] = n.min[axis] = 0;
      continue;
    }
    bool sum = along(n, axis);
    float content = 0, content_min = 0;
    int children = 0;
    for (int32_t c = n.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
      const Node& child = g.nodes[size_t(c)];
      if (sum) {
        content += child.size[axis];
        content_min += child.min[axis];
      } else {
        content = std::max(content, child.size[axis]);
        content_min = std::max(content_min, child.min[axis]);
      }
      ++children;
    }
    // Gaps count only along the layout axis and lie between children. Children of 100 and 50 with
    // a gap of 5 and padding of 10 on both sides give 100 + 50 + 5 + 20 = 175.
    float gaps = sum && children > 1 ? float(children - 1) * float(n.decl.layout.child_gap) : 0;
    n.size[axis] = content + gaps + padding_sum(n, axis);
    n.min[axis] = content_min + gaps + padding_sum(n, axis);
  }
}

// Raises the smallest grow children first until `free_space` is used up.
void share_growth(const Node& parent, int axis, float free_space) {
  std::vector<float>& sizes = g.scratch_a;
  sizes.clear();
  for (int32_t c = parent.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
    const Node& child = g.nodes[size_t(c)];
    if (!child.is_text && sizing_of(child, axis).type == Ui_Sizing_Type::Grow) sizes.push_back(child.size[axis]);
  }
  if (sizes.empty()) return;
  std::sort(sizes.begin(), sizes.end());
  float level = 0, raised = 0;
  for (size_t m = 1; m <= sizes.size(); ++m) {
    raised += sizes[m - 1];
    level = (free_space + raised) / float(m);
    // Stops once the level does not pass the next larger size, since that child and those after it
    // then need no raise.
    if (m == sizes.size() || level <= sizes[m]) break;
  }
  for (int32_t c = parent.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
    Node& child = g.nodes[size_t(c)];
    if (!child.is_text && sizing_of(child, axis).type == Ui_Sizing_Type::Grow)
      child.size[axis] = std::max(child.size[axis], level);
  }
}

// Lowers the largest shrinkable children first, each no further than its
// minimum, until `overflow` is gone or all are at their minimum.
void share_shrink(const Node& parent, int axis, float overflow) {
  std::vector<float>& tops = g.scratch_a;
  std::vector<float>& floors = g.scratch_b;
  tops.clear();
  floors.clear();
  for (int32_t c = parent.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
    const Node& child = g.nodes[size_t(c)];
    // Children already at their minimum have nothing to give, so they stay out of the lists; the
    // clamp at the end leaves them unchanged.
    if ((child.is_text || resizable(child, axis)) && child.size[axis] > child.min[axis]) {
      tops.push_back(child.size[axis]);
      floors.push_back(child.min[axis]);
    }
  }
  if (tops.empty()) return;
  // The two lists are sorted separately, which breaks the pairing of size and minimum. That is
  // fine, because the walk only needs to know how many children the level cuts, not which.
  std::sort(tops.begin(), tops.end(), std::greater<float>());
  std::sort(floors.begin(), floors.end(), std::greater<float>());
  // Walk the level down through every size and minimum; between two of them
  // the width given up grows by the number of children the level cuts.
  float level = tops[0], given = 0;
  size_t t = 0, f = 0;
  int active = 0;
  bool reached = false;
  while (t < tops.size() || f < floors.size()) {
    // A listed size is strictly above its own minimum, so the child is counted in before it is
    // counted out and `active` stays at 0 or more.
    bool top_next = t < tops.size() && (f >= floors.size() || tops[t] >= floors[f]);
    float next = top_next ? tops[t] : floors[f];
    float step = float(active) * (level - next);
    // The overflow runs out between this level and the next stop, so the remainder is divided
    // evenly among the children being cut.
    if (active > 0 && given + step >= overflow) {
      level -= (overflow - given) / float(active);
      reached = true;
      break;
    }
    given += step;
    level = next;
    if (top_next) {
      ++active;
      ++t;
    } else {
      --active;
      ++f;
    }
  }
  if (!reached) level = 0;  // every one down to its minimum
  for (int32_t c = parent.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
    Node& child = g.nodes[size_t(c)];
    if (child.is_text || resizable(child, axis))
      child.size[axis] = std::max(child.min[axis], std::min(child.size[axis], level));
  }
}

// Pass 2 / 5: parents before children, each parent sizing its children.
void final_sizes(int axis) {
  // By the time a parent is reached, its own size is final: the root's comes from fit_sizes, the
  // others' from their parent's turn in this loop.
  for (Node& parent : g.nodes) {
    if (parent.is_text || parent.first_child < 0) continue;
    // Padding wider than the element would make this negative; 0 keeps percent and grow sizes from
    // going below zero.
    float inner = std::max(0.0f, parent.size[axis] - padding_sum(parent, axis));
    if (along(parent, axis)) {
      int children = 0, growing = 0, percent = 0;
      float used = 0;
      for (int32_t c = parent.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
        const Node& child = g.nodes[size_t(c)];
        ++children;
        if (child.is_text) {
          used += child.size[axis];
          continue;
        }
        Ui_Sizing_Type type = sizing_of(child, axis).type;
        growing += type == Ui_Sizing_Type::Grow;
        percent += type == Ui_Sizing_Type::Percent;
        used += child.size[axis];  // a percent child's fit size is 0
      }
      float gaps = float(children - 1) * float(parent.decl.layout.child_gap);
      used += gaps;
      if (percent > 0) {
        // Gaps are taken off before the fractions apply. With an inner width of 500 and one gap of
        // 20, 40% and 60% become 192 and 288, and 192 + 288 + 20 fills the 500.
        float base = std::max(0.0f, inner - gaps);
        for (int32_t c = parent.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
          Node& child = g.nodes[size_t(c)];
          const Ui_Sizing_Axis& s = sizing_of(child, axis);
          if (!child.is_text && s.type == Ui_Sizing_Type::Percent) {
            child.size[axis] = base * s.value;
            used += child.size[axis];
          }
        }
      }
      // Percent sizes are already in `used` here, so growth gets only what they leave. Without
      // grow children, the free space stays empty and place() may centre the content in it.
      if (used < inner && growing > 0)
        share_growth(parent, axis, inner - used);
      else if (used > inner)
        share_shrink(parent, axis, used - inner);
    } else {
      // Across the axis the children do not compete, so each is sized against the full inner size
      // on its own. Fixed children match no branch and keep their fitted size.
      for (int32_t c = parent.first_child; c >= 0; c = g.nodes[size_t(c)].next_sibling) {
        Node& child = g.nodes[size_t(c)];
        Ui_Sizing_Type type = child.is_text ? Ui_Sizing_Type::Fit : sizing_of(child, axis).type;
        float& v = child.size[axis];
        if (type == Ui_Sizing_Type::Percent)
          v = inner * sizing_of(child, axis).value;
        else if (type == Ui_Sizing_Type::Grow)
          v = std::max(inner, child.min[axis]);
        else if (type == Ui_Sizing_Type::Fit)
          v = std::max(child.min[axis], std::min(v, inner));
      }
    }
  }
}

// Greedy word wrap of one text's words at `width`, appending its lines.
void wrap_words(const Word* w, uint32_t count, float space_width, float width, std::vector<Line>& out) {
  // The slack is about 0.0013 at a width of 300. Without it, a text whose box was computed from
  // its own width could wrap because of rounding.
  const float limit = width + 1e-3f + width * 1e-6f;  // what float sums lose, not a real overflow
  for (uint32_t i = 0; i < count;) {
    // a segment: i .. end
    uint32_t end = i + 1;
    while (end < count && !w[end].segment_start) ++end;
    // The first word is placed without checking the limit, so a word wider than the box still gets
    // a line and the loop moves on. Its leading spaces belong to the line. A segment yields at
    // least one line, so "a\n\nb" gives three.
    Line line{w[i].start - w[i].spaces, 0, line_step(0, w[i], space_width)};
    uint32_t line_end = w[i].start + w[i].length;
    for (uint32_t j = i + 1; j < end; ++j) {
      float wider = line_step(line.width, w[j], space_width);
      if (wider <= limit) {
        line.width = wider;
        line_end = w[j].start + w[j].length;
      } else if (w[j].length > 0) {
        line.length = line_end - line.start;
        out.push_back(line);
        // The new line begins at the word itself, leaving out the spaces at the break. With spaces
        // of 5 and two words of 20 at a width of 40, 20 + 5 + 20 = 45 does not fit, giving two
        // lines of width 20.
        line = {w[j].start, 0, w[j].width};
        line_end = w[j].start + w[j].length;
      }  // trailing spaces that do not fit are dropped with the break
    }
    line.length = line_end - line.start;
    out.push_back(line);
    i = end;
  }
}

// Pass 3: greedy word wrap at each text's final width.
void wrap_texts() {
  g.lines.clear();
  for (Node& n : g.nodes) {
    if (!n.is_text) continue;
    n.line_start = uint32_t(g.lines.size());
    wrap_words(g.words.data() + n.word_start, n.word_count, n.space_width, n.size[0], g.lines);
    n.line_count = uint32_t(g.lines.size()) - n.line_start;
  }
}

// Pass 6: positions, parents before children.
void place() {
  Node& root = g.nodes[0];
  root.pos[0] = root.pos[1] = 0;
  for (const Node& parent : g.nodes) {
    if (parent.is_text || parent.first_child < 0) continue;
    // `a` is the axis the children follow and `c` the one across it. The alignment setting belongs
    // to x or y, so which of the two centres the whole block depends on the direction.
    int a = parent.decl.layout.direction == Ui_Direction::Left_To_Right ? 0 : 1;
    int c = 1 - a;
    bool center_along = a == 0 ? parent.decl.layout.align_x == Ui_Align_X::Center
                               : parent.decl.layout.align_y == Ui_Align_Y::Center;
    bool center_across = c == 0 ? parent.decl.layout.align_x == Ui_Align_X::Center
                                : parent.decl.layout.align_y == Ui_Align_Y::Center;
    float gap = parent.decl.layout.child_gap;
    float inner_a = parent.size[a] - padding_sum(parent, a);
    float inner_c = parent.size[c] - padding_sum(parent, c);
    float content = 0;
    int children = 0;
    for (int32_t i = parent.first_child; i >= 0; i = g.nodes[size_t(i)].next_sibling) {
      content += g.nodes[size_t(i)].size[a];
      ++children;
    }
    content += float(children - 1) * gap;
    float offset = padding_before(parent, a);
    // Half of the spare room goes before the first child: content of 200 in 300 starts 50 in. If
    // the content overflows, the clamp keeps it at the start edge.
    if (center_along) offset += std::max(0.0f, inner_a - content) / 2;
    for (int32_t i = parent.first_child; i >= 0; i = g.nodes[size_t(i)].next_sibling) {
      Node& child = g.nodes[size_t(i)];
      child.pos[a] = parent.pos[a] + offset;
      offset += child.size[a] + gap;
      float across = padding_before(parent, c);
      if (center_across) across += std::max(0.0f, inner_c - child.size[c]) / 2;
      child.pos[c] = parent.pos[c] + across;
    }
  }
}

Ui_Box box_of(const Node& n) { return {n.pos[0], n.pos[1], n.size[0], n.size[1]}; }

void emit_open(const Node& n, const Node* parent) {
  if (n.is_text) {
    for (uint32_t k = 0; k < n.line_count; ++k) {
      const Line& line = g.lines[n.line_start + k];
      // An empty line draws nothing but still takes its height, because the next line's y comes
      // from `k`.
      if (line.length == 0) continue;
      Ui_Render_Command cmd;
      cmd.type = Ui_Command_Type::Text;
      cmd.box = {n.pos[0], n.pos[1] + float(k) * n.line_height, line.width, n.line_height};
      // Text has no id of its own. One placed directly under the root gets the empty id.
      cmd.id = parent ? parent->id : Ui_Id{};
      cmd.colour = n.text_config.colour;
      cmd.text = std::string_view(g.text_pool).substr(line.start, line.length);
      cmd.font_size = n.text_config.font_size;
      g.commands.push_back(cmd);
    }
    return;
  }
  if (n.decl.background.a > 0) {
    Ui_Render_Command cmd;
    cmd.type = Ui_Command_Type::Rectangle;
    cmd.box = box_of(n);
    cmd.id = n.id;
    cmd.colour = n.decl.background;
    g.commands.push_back(cmd);
  }
}

void emit_close(const Node& n) {
  const Ui_Border_Width& w = n.decl.border.width;
  // The widths are unsigned, so OR-ing them gives 0 exactly when all four are 0.
  if (n.is_text || (w.left | w.right | w.top | w.bottom) == 0) return;
  Ui_Render_Command cmd;
  cmd.type = Ui_Command_Type::Border;
  cmd.box = box_of(n);
  cmd.id = n.id;
  cmd.colour = n.decl.border.colour;
  cmd.border = w;
  g.commands.push_back(cmd);
}

// Depth first, in opening order: an element's rectangle, its children, then
// its border over them.
void emit_commands() {
  g.commands.clear();
  // The build stack is no longer needed at this point and lends its storage. Clearing it also
  // discards elements left open.
  std::vector<int32_t>& stack = g.open;
  stack.clear();
  // Starts past the root, which draws nothing.
  for (int32_t i = 1; i < int32_t(g.nodes.size()); ++i) {
    const Node& n = g.nodes[size_t(i)];
    // The next node's parent is the stack's top or an ancestor of it, so whatever lies above that
    // parent is finished and gets its border now. Index 0 is not on the stack, so a child of the
    // root empties it.
    while (!stack.empty() && stack.back() != n.parent) {
      emit_close(g.nodes[size_t(stack.back())]);
      stack.pop_back();
    }
    emit_open(n, n.parent > 0 ? &g.nodes[size_t(n.parent)] : nullptr);
    stack.push_back(i);
  }
  while (!stack.empty()) {
    emit_close(g.nodes[size_t(stack.back())]);
    stack.pop_back();
  }
}

// Boxes are copied because the nodes are cleared when the next frame begins. Their opening order
// is kept, and ui_begin_layout depends on it to pick the first match.
void remember_boxes() {
  g.last_boxes.clear();
  for (const Node& n : g.nodes)
    if (n.id.hash != 0 && !n.is_text) g.last_boxes.push_back({n.id, n.occurrence, box_of(n)});
}

// Appending may move the whole vector, so a Node reference taken before this call must not be used
// after it. Keeping last_child links a new child without walking its siblings.
int32_t add_node(int32_t parent) {
  int32_t index = int32_t(g.nodes.size());
  g.nodes.emplace_back();
  Node& n = g.nodes.back();
  n.parent = parent;
  if (parent >= 0) {
    Node& p = g.nodes[size_t(parent)];
    if (p.last_child >= 0)
      g.nodes[size_t(p.last_child)].next_sibling = index;
    else
      p.first_child = index;
    p.last_child = index;
  }
  return index;
}

// What splitting a text into words finds besides the words.
struct Text_Measure {
  float width = 0;        // the longest segment unwrapped
  float widest = 0;       // the widest word (a segment's first with its leading spaces)
  float line_height = 0;  // the tallest measure of its words (and of a space, given in)
};

// Appends the words of `t` to `words`, their starts counted from `base`.
Text_Measure split_text(std::string_view t, uint32_t base, const Ui_Text_Config& config, float space_width,
                        float line_height, std::vector<Word>& words) {
  // The list may already hold other texts' words; the widths below are computed from this index
  // on.
  const size_t first = words.size();
  uint32_t spaces = 0;
  bool segment_start = true;
  // Takes the pending spaces and segment flag into the new word and resets them for the next.
  // Empty words are not measured.
  auto push = [&](size_t start, size_t length) {
    Word w;
    w.start = base + uint32_t(start);
    w.length = uint32_t(length);
    w.spaces = spaces;
    w.segment_start = segment_start;
    if (length > 0) {
      Ui_Dimensions d = measure(t.substr(start, length), config);
      w.width = d.width;
      line_height = std::max(line_height, d.height);
    }
    words.push_back(w);
    spaces = 0;
    segment_start = false;
  };
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\n') {
      // An empty word is added when the segment has no word or ends in spaces, so blank lines and
      // trailing spaces are not lost. The same test after the loop handles the last segment, and
      // gives an empty text its one word.
      if (segment_start || spaces > 0) push(i, 0);
      segment_start = true;
      ++i;
    } else if (c == ' ') {
      ++spaces;
      ++i;
    } else {
      size_t j = i;
      while (j < t.size() && t[j] != ' ' && t[j] != '\n') ++j;
      push(i, j - i);
      i = j;
    }
  }
  if (segment_start || spaces > 0) push(t.size(), 0);

  // Unwrapped width (longest segment) and minimum (widest word; a segment's
  // first word keeps its leading spaces, as it always starts a line).
  Text_Measure m;
  m.line_height = line_height;
  float line = 0;
  for (size_t k = first; k < words.size(); ++k) {
    const Word& w = words[k];
    if (w.segment_start) {
      line = 0;
      // With spaces of 5, " ab cd" and words of 20 and 30 has a widest part of max(5 + 20, 30) =
      // 30 and an unwrapped width of 25 + 35 = 60.
      m.widest = std::max(m.widest, line_step(0, w, space_width));
    } else {
      m.widest = std::max(m.widest, w.width);
    }
    line = line_step(line, w, space_width);
    m.width = std::max(m.width, line);
  }
  return m;
}

void split_words(Node& n) {
  std::string_view t = std::string_view(g.text_pool).substr(n.text_start, n.text_length);
  n.word_start = uint32_t(g.words.size());
  // Passing text_start as the base turns word offsets into pool offsets, which emit_open uses to
  // cut out each line.
  const Text_Measure m = split_text(t, n.text_start, n.text_config, n.space_width, n.line_height, g.words);
  n.word_count = uint32_t(g.words.size()) - n.word_start;
  n.line_height = m.line_height;
  n.size[0] = m.width;
  n.min[0] = m.widest;
}

}  // namespace

bool operator==(Ui_Id a, Ui_Id b) { return a.hash == b.hash; }

Ui_Id ui_id(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  // Read as unsigned char so that bytes above 127 are not sign-extended into the hash.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // 0 stands for "no id", so a text that happens to hash to it is given 1 instead.
  return {h != 0 ? h : 1};
}

// The measure callback is dropped here as well, so it has to be set after this call.
void ui_layout_init(float width, float height) {
  ui_layout_destroy();
  ui_set_layout_dimensions(width, height);
}

void ui_layout_destroy() { g = Layout_State(); }

void ui_set_measure_text(Ui_Measure_Text fn, void* user) {
  g.measure = fn;
  g.measure_user = user;
}

// Read when a frame begins, so a change made while building applies from the next frame.
void ui_set_layout_dimensions(float width, float height) {
  g.width = clean_size(width);
  g.height = clean_size(height);
}

// The position needs no cleaning: NaN fails the box comparisons and hovers nothing.
void ui_set_pointer_state(float x, float y, bool down) {
  g.pointer_x = x;
  g.pointer_y = y;
  g.pointer_down = down;
}

void ui_begin_layout() {
  // Clearing keeps the capacity for reuse. last_boxes is left alone, so starting over without
  // ui_end_layout still judges hover by the last finished frame.
  g.nodes.clear();
  g.open.clear();
  g.text_pool.clear();
  g.words.clear();
  g.lines.clear();
  g.commands.clear();
  g.occurrences.clear();
  g.hovered.clear();
  for (const Last_Box& b : g.last_boxes) {
    bool inside = g.pointer_x >= b.box.x && g.pointer_x < b.box.x + b.box.width && g.pointer_y >= b.box.y &&
                  g.pointer_y < b.box.y + b.box.height;
    if (inside) g.hovered.get(b.id.hash, b.occurrence);  // the first one inside keeps it
  }
  int32_t root = add_node(-1);
  Node& r = g.nodes[size_t(root)];
  r.decl.layout.sizing = {ui_fixed(g.width), ui_fixed(g.height)};
  g.open.push_back(root);
  g.building = true;
}

std::span<const Ui_Render_Command> ui_end_layout() {
  if (!g.building) return {};
  // Cleared first, so a second call without a new ui_begin_layout returns an empty list.
  g.building = false;
  fit_sizes(0);
  final_sizes(0);
  wrap_texts();
  fit_sizes(1);
  final_sizes(1);
  place();
  emit_commands();
  remember_boxes();
  return g.commands;
}

void ui_open_element(Ui_Id id) {
  if (!g.building) return;
  // The stack is not empty while building, because ui_close_element refuses to pop the root.
  int32_t index = add_node(g.open.back());
  Node& n = g.nodes[size_t(index)];
  n.id = id;
  // The stored count is read and then raised, so repeated ids get 0, 1, 2 and so on. ui_hovered
  // compares this number with last frame's.
  if (id.hash != 0) n.occurrence = g.occurrences.get(id.hash, 0)++;
  g.open.push_back(index);
}

void ui_configure_element(const Ui_Element_Decl& decl) {
  // A stack of one holds just the root, whose size and direction callers cannot change.
  if (!g.building || g.open.size() < 2) return;
  Node& n = g.nodes[size_t(g.open.back())];
  // Nothing is computed until ui_end_layout, so the declaration may come before or after the
  // element's children.
  n.decl = decl;
  for (Ui_Sizing_Axis* s : {&n.decl.layout.sizing.width, &n.decl.layout.sizing.height})
    s->value = s->type == Ui_Sizing_Type::Fixed ? clean_size(s->value)
               : s->type == Ui_Sizing_Type::Percent ? clean_fraction(s->value)
                                                    : 0;
  n.decl.background = clean_colour(decl.background);
  n.decl.border.colour = clean_colour(decl.border.colour);
}

void ui_close_element() {
  if (!g.building || g.open.size() < 2) return;
  g.open.pop_back();
}

void ui_text(std::string_view text, const Ui_Text_Config& config) {
  if (!g.building) return;
  // The leaf is not pushed on the open stack, so following calls still add to the same parent.
  int32_t index = add_node(g.open.back());
  Node& n = g.nodes[size_t(index)];
  n.is_text = true;
  n.text_config = {clean_colour(config.colour), config.font_size};
  // Taken before the append, while the pool's size is still this text's offset.
  n.text_start = uint32_t(g.text_pool.size());
  n.text_length = uint32_t(text.size());
  g.text_pool.append(text);
  // The space's size must be known before split_words, which uses its width in the sums and its
  // height as the least line height.
  Ui_Dimensions space = measure(" ", n.text_config);
  n.space_width = space.width;
  n.line_height = space.height;
  split_words(n);
}

// Works on local lists, so calling it while a frame is being built leaves that frame alone. A text
// 200 wide whose widest word is 60 is wrapped at 100 in a box of 100, at 60 in a box of 40 and at
// 200 in a box of 500.
Ui_Dimensions ui_text_size(std::string_view text, const Ui_Text_Config& config, float width) {
  std::vector<Word> words;
  std::vector<Line> lines;
  const Ui_Text_Config clean{clean_colour(config.colour), config.font_size};
  const Ui_Dimensions space = measure(" ", clean);
  const Text_Measure m = split_text(text, 0, clean, space.width, space.height, words);
  // The width the layout gives a text in a box of `width`: its own, cut to
  // the box but never below its widest word.
  const float wrap_at = std::max(m.widest, std::min(m.width, clean_size(width)));
  wrap_words(words.data(), uint32_t(words.size()), space.width, wrap_at, lines);
  return {wrap_at, float(lines.size()) * m.line_height};
}

// Concerns the innermost open element, so it must be asked between that element's open and close.
// It does not need the declaration, which lets a caller choose colours from the answer.
bool ui_hovered() {
  if (!g.building || g.open.size() < 2) return false;
  const Node& n = g.nodes[size_t(g.open.back())];
  if (n.id.hash == 0) return false;
  const int32_t* winner = g.hovered.find(n.id.hash);
  return winner && *winner == n.occurrence;
}
