// Frame cost of the interface: the settings page (the largest menu page)
// declared and laid out once per frame, as the menu does, and painted.
#include <benchmark/benchmark.h>

#include "../tests/support/ui_page_fixture.h"
#include "core/settings.h"
#include "render/overlay_text.h"
#include "render/text_font.h"
#include "ui/shell.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

static void BM_UiSettingsPageFrame(benchmark::State& state) {
  ui_layout_init(1280, 720);
  ui_set_measure_text(ui_fixture::measure, nullptr);
  size_t commands = 0;
  float x = 0;
  for (auto _ : state) {
    // The pointer sweeps the page so hover changes from frame to frame.
    x = x < 1280 ? x + 7 : 0;
    ui_set_layout_dimensions(1280, 720);
    ui_set_pointer_state(x, 400, false);
    ui_begin_layout();
    ui_fixture::settings_page(620);
    auto list = ui_end_layout();
    commands = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["commands"] = double(commands);
  ui_layout_destroy();
}
BENCHMARK(BM_UiSettingsPageFrame);

// The menu's own settings page, as the frame loop runs it: the pointer step,
// the page declared and laid out (target under 30 us a frame).
static void BM_ShellSettingsPageLayout(benchmark::State& state) {
  clay_ui_init();
  Shell_State sh;
  sh.open = true;
  sh.page = kShellSettings;
  Settings s = settings_defaults();
  Shell_Env env;
  env.version = "v0.183.4";
  Ui_Pointer_State pointer;
  Ui_Mouse mouse;
  Ui_Pointer_Input in;
  in.shown = true;
  in.drawn_w = 1280;
  in.drawn_h = 720;
  size_t commands = 0;
  for (auto _ : state) {
    in.mouse_x = in.mouse_x < 1280 ? in.mouse_x + 7 : 0;
    in.mouse_y = 400;
    ui_pointer_frame(pointer, in, mouse);
    ui_begin_layout();
    shell_layout(sh, s, env);
    auto list = ui_end_layout();
    commands = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["commands"] = double(commands);
  clay_ui_destroy();
}
BENCHMARK(BM_ShellSettingsPageLayout);

// The settings page's commands painted into the overlay lists, glyphs and
// the glow included (target under 100 us a frame).
static void BM_ShellSettingsPagePaint(benchmark::State& state) {
  std::vector<uint8_t> pixels;
  font_bake(font_atlas, pixels);
  font_atlas.ready = true;
  clay_ui_init();
  Shell_State sh;
  sh.open = true;
  sh.page = kShellSettings;
  Settings s = settings_defaults();
  Shell_Env env;
  env.version = "v0.183.4";
  ui_begin_layout();
  shell_layout(sh, s, env);
  const std::span<const Ui_Render_Command> list = ui_end_layout();
  Overlay_Batch batch;
  for (auto _ : state) {
    batch.ui.clear();
    batch.text.clear();
    clay_ui_render(list, batch);
    benchmark::DoNotOptimize(batch.ui.data());
    benchmark::DoNotOptimize(batch.text.data());
  }
  state.counters["ui_vertices"] = double(batch.ui.size());
  state.counters["text_vertices"] = double(batch.text.size());
  clay_ui_destroy();
  font_atlas = Font_Atlas{};
}
BENCHMARK(BM_ShellSettingsPagePaint);
