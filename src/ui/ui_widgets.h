// The interface's widgets: a button, a labelled text field, a volume row and
// a key-binding row. Each is declared into the layout being built, judged
// against the last frame's boxes, and reports what the player did this
// frame. They keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/input_actions.h"
#include "ui/ui_clay.h"

struct Settings;
struct Shell_State;

enum class Ui_Style : uint8_t { Panel = 0, Menu = 1 };

// An empty element whose width grows: pushes what follows it in a row to
// the row's far end.
void ui_spacer();
// True when clicked this frame. Width 0 grows to the parent's width. A
// disabled button never hovers, clicks or sounds.
bool ui_button(std::string_view id, std::string_view label, bool selected, bool small, float width, bool disabled,
               Ui_Style style, Ui_Cue sound);
// A labelled field whose box takes the shell's focus (`field`) on a click.
// `value` is what to show (the password already masked).
void ui_text_field(Shell_State& sh, std::string_view label, std::string_view value, int64_t field, std::string_view id);
// What a field of room for `fit` bytes shows of `value`: all of it, with the
// caret "_" after it while focused; a longer value shows its end after "..."
// while focused (the caret is at the end), else its start before "...".
std::string ui_field_shown(std::string_view value, bool focused, size_t fit);
// A volume bar with "-" and "+": steps of 0.05, snapped, kept in 0..1.
// True when the value changed.
bool ui_volume_row(std::string_view id, std::string_view label, float* value);
// One action's binding; a click on its button starts a key capture.
void shell_bind_row(Shell_State& sh, const Settings& s, Action a);

// `text` at font `size` on one line no wider than `width`: itself when it
// fits, else its start cut before "...".
std::string ui_cut_text(std::string_view text, uint16_t size, float width);
// `text` at font `size` broken into lines no wider than `width`: at
// blanks (those at a break are dropped), and inside a word longer than a
// line. Laid out in a box of that width it keeps exactly these lines, so a
// caller knows its height before the layout runs; `lines` gets their count.
std::string ui_break_text(std::string_view text, uint16_t size, float width, size_t& lines);
// The box the layout gives a button of `label` that is as wide as its
// label (one line per line of the label).
Ui_Dimensions ui_button_size(std::string_view label, bool small);

// The volume after one step of `delta`, clamped and snapped to 0.05.
float volume_step(float value, float delta);
