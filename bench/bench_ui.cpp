// Frame cost of the interface layout: the settings page (the largest menu
// page) declared and laid out once per frame, as the menu does.
#include <benchmark/benchmark.h>

#include "../tests/support/ui_page_fixture.h"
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
