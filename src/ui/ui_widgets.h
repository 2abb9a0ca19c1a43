// The interface's widgets: a button, a labelled text field, a volume row and
// a key-binding row. Each is declared into the layout being built, judged
// against the last frame's boxes, and reports what the player did this
// frame. They keep no state of their own.
#pragma once

#include <cstdint>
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
// A volume bar with "-" and "+": steps of 0.05, snapped, kept in 0..1.
// True when the value changed.
bool ui_volume_row(std::string_view id, std::string_view label, float* value);
// One action's binding; a click on its button starts a key capture.
void shell_bind_row(Shell_State& sh, const Settings& s, Action a);

// The volume after one step of `delta`, clamped and snapped to 0.05.
float volume_step(float value, float delta);
