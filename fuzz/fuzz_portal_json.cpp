// The portal's three JSON answers (release list, news, store offers): any
// bytes must read without a fault; the build chosen from what reads is one we
// could fetch safely; news and offers that read are laid out and drawn (on a
// small software surface) within their panels, each text inside its box,
// their wrapped rows keep every character, and every offer opens an http(s)
// link under the portal.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/launcher_news.h"
#include "launcher/launcher_ui.h"
#include "update/updater.h"

namespace {

void check_releases(std::string_view text) {
  const std::vector<Release> list = parse_release_list(text);
  const std::optional<Release> best = choose_release(list);
  if (best) {
    if (!plain_package_name(best->Name) || best->Platform != kUpdatePlatform) std::abort();
    for (const Release& r : list) {
      if (r.Platform == kUpdatePlatform && plain_package_name(r.Name) && compare_versions(r.Version, best->Version) > 0)
        std::abort();
    }
  }
  // Version reading is total: every text compares, and the order is antisymmetric.
  if (list.size() >= 2 && compare_versions(list[0].Version, list[1].Version) != -compare_versions(list[1].Version, list[0].Version))
    std::abort();
}

// The fonts need a renderer for their atlas; a small software surface is
// enough, since drawing outside it is clipped.
struct Canvas {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  Launcher_Font mono, ui;
  Canvas() {
    surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface) renderer = SDL_CreateSoftwareRenderer(surface);
    if (!renderer || !font_init(mono, renderer, nullptr, 6) || !font_init(ui, renderer, nullptr, 0)) std::abort();
  }
};

Canvas& canvas() {
  static Canvas c;
  return c;
}

// The rows rebuild the line: each row follows the last, with at most one
// space dropped between two rows; only a lone character may be wider than
// its row's room.
void check_wrap(const Launcher_Font& font, std::string_view line) {
  const std::vector<std::string> rows = wrap_news_line(font, line);
  if (rows.empty()) std::abort();
  // Where the rows read so far can end in the line (a run of spaces allows two).
  std::vector<size_t> ends = {0};
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    std::vector<size_t> next;
    for (const size_t at : ends) {
      for (size_t skip = 0; skip <= (i > 0 ? 1u : 0u); ++skip) {
        const size_t from = at + skip;
        if (skip == 1 && (at >= line.size() || line[at] != ' ')) continue;
        if (from <= line.size() && line.compare(from, row.size(), row) == 0 &&
            std::find(next.begin(), next.end(), from + row.size()) == next.end())
          next.push_back(from + row.size());
      }
    }
    if (next.empty()) std::abort();
    ends = std::move(next);
    if (row.empty() && !line.empty()) std::abort();
    const float room = i == 0 ? 528.0f - text_width(font, "- ", 2) : 512.0f;
    if (text_width(font, row, 2) > room + 0.01f && utf8_char_len(row, 0) != row.size()) std::abort();
  }
  if (std::find(ends.begin(), ends.end(), line.size()) == ends.end()) std::abort();
}

// A laid-out text stands inside the box it was given.
void check_in_box(const Draw_Op& op) {
  if (!op.font) return;
  constexpr float e = 0.01f;
  const SDL_FRect r = text_rect(*op.font, op.x, op.y, op.scale, op.text);
  const SDL_FRect& b = op.box;
  if (r.x < b.x - e || r.y < b.y - e || r.x + r.w > b.x + b.w + e || r.y + r.h > b.y + b.h + e) std::abort();
}

void check_news(std::string_view text) {
  const std::optional<std::vector<News_Item>> items = parse_news(text);
  if (!items) return;
  Canvas& c = canvas();
  News_Snapshot news;
  news.state = News_State::Ready;
  news.items = std::make_shared<const std::vector<News_Item>>(*items);
  const std::vector<Draw_Op> ops = layout_news(c.mono, c.ui, news);
  for (const Draw_Op& op : ops) {
    if (op.y < 90 || op.y > 634 || (op.x != 482 && op.x != 492 && op.x != 508)) std::abort();
    check_in_box(op);
  }
  draw_ops(c.renderer, ops);
  SDL_RenderFlush(c.renderer);
  size_t lines = 0;
  for (const News_Item& item : *items) {
    for (const std::string& line : item.lines) {
      if (++lines > 16) return;  // the panel shows far fewer
      check_wrap(c.ui, line);
    }
  }
}

void check_offers(std::string_view text) {
  const std::optional<std::vector<Offer>> offers = parse_offers(text);
  if (!offers) return;
  Canvas& c = canvas();
  const std::string portal = "http://portal.test";
  // The pointer over each row in turn, clicked.
  for (size_t k = 0; k < offers->size() && k < 12; ++k) {
    Pointer p;
    p.x = 200;
    p.y = 100 + 24 + 34.0f * float(k) + 15;
    p.clicked = true;
    const Offer_Layout layout = layout_offers(c.mono, c.ui, *offers, p, 100);
    for (const Draw_Op& op : layout.ops) {
      if (op.y < 100 || op.y > 502 + 18 + 3 * 18) std::abort();
      check_in_box(op);
    }
    draw_ops(c.renderer, layout.ops);
    SDL_RenderFlush(c.renderer);
    if (layout.clicked) {
      const std::string link = resolve_offer_link(portal, layout.clicked->url);
      if (!link.starts_with("http://") && !link.starts_with("https://")) std::abort();
    }
    (void)hover_frame_end();
  }
  for (const Offer& o : *offers) {
    const std::vector<std::string> rows = blurb_rows(o.blurb);
    if (rows.size() > 3 || (o.blurb.empty() != rows.empty())) std::abort();
    for (const std::string& row : rows) {
      if (row.size() > 28) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_releases(text);
  check_news(text);
  check_offers(text);
  return 0;
}
