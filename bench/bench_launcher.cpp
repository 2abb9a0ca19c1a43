// One launcher frame on SDL's software renderer: both panels with their
// plating, the health rows, seven store offers (one hovered, its blurb shown)
// and a full news panel, drawn into a 1080 x 700 surface; and the same frame
// when the news are one line of 1 MiB (as long as the portal may send).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include "launcher/launcher_news.h"
#include "launcher/launcher_screen.h"

namespace {

// The frame with the given news, drawn again and again.
void run_frames(benchmark::State& state, std::vector<News_Item> items) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1080, 700, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  Launcher_Screen s;
  font_init(s.mono, r, nullptr, 6);
  font_init(s.ui, r, font_dejavu_sans, 0);
  s.plating = plating_from_image(r, launcher_plating_png, launcher_plating_png_size);
  s.background = texture_from_image(r, launcher_background_png, launcher_background_png_size);
  SDL_SetTextureBlendMode(s.background, SDL_BLENDMODE_NONE);  // as the launcher draws it
  s.health = health();

  news_publish(std::move(items), News_State::Ready);
  std::vector<Offer> offers;
  for (int i = 0; i < 7; ++i)
    offers.push_back({"Founder pack " + std::to_string(i), "24.99 EUR",
                      "The full game, a second hull, a cockpit skin and the soundtrack in lossless form", "/store"});
  offers_publish(std::move(offers));
  s.pointer.x = 200;
  s.pointer.y = 350;

  for (auto _ : state) {
    draw_screen(r, s);
    hover_frame_end();
    SDL_RenderPresent(r);
    benchmark::DoNotOptimize(surface->pixels);
  }
  news_reset();
  font_free(s.mono);
  font_free(s.ui);
  plating_free(s.plating);
  SDL_DestroyTexture(s.background);
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(surface);
}

}  // namespace

static void BM_LauncherFrame(benchmark::State& state) {
  std::vector<News_Item> items;
  for (int i = 0; i < 8; ++i)
    items.push_back({i == 0 ? "release" : "note", "Patch notes " + std::to_string(i), "2026-12-01",
                     {"Docking clamps now release cleanly when the station spins up under load",
                      "Mining lasers keep their heat between jumps, so pace your shots",
                      "Fixed a rare stall when two pilots opened the market at once"}});
  run_frames(state, std::move(items));
}
BENCHMARK(BM_LauncherFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

static void BM_LauncherFrameNewsLineOf1MiB(benchmark::State& state) {
  std::string line;
  while (line.size() < (size_t(1) << 20)) line += "word" + std::to_string(line.size() % 97) + " ";
  run_frames(state, {{"note", "A long line", "", {std::move(line)}}});
}
BENCHMARK(BM_LauncherFrameNewsLineOf1MiB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
