// News and store offers from the portal: fetched once per run by a worker
// thread, published under the news lock, laid out every frame into the two
// panels; an offer's link opens in the system's browser.
#pragma once

#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_ui.h"

struct News_Item {
  std::string kind;  // "release" marks a release note
  std::string title;
  std::string date;
  std::vector<std::string> lines;
};

struct Offer {
  std::string name;
  std::string price;
  std::string blurb;
  std::string url;
};

enum class News_State : int32_t { None = 0, Fetching = 1, Ready = 2, Failed = 3 };

// The JSON texts as records; nullopt when the text is not an array of
// objects whose known keys have the right kinds (absent keys stay empty).
std::optional<std::vector<News_Item>> parse_news(std::string_view text);
std::optional<std::vector<Offer>> parse_offers(std::string_view text);

// What the worker publishes. A list, once published, is never changed; the
// drawing side holds its own reference while it draws.
struct News_Snapshot {
  News_State state = News_State::None;
  std::shared_ptr<const std::vector<News_Item>> items;
  std::shared_ptr<const std::vector<Offer>> offers;
};

void news_publish(std::vector<News_Item> items, News_State state);
void offers_publish(std::vector<Offer> offers);
News_Snapshot news_snapshot();
// Sets Fetching unless it already is; true when the caller should start the worker.
bool news_begin_fetch();
// Back to None with no lists (tests).
void news_reset();

// Fetches the news, then the offers, and publishes them.
void news_worker();

// The news and the store offers are each read whole. Their panels show a
// few dozen rows; 1 MiB holds hundreds of items and is still read at once.
constexpr int64_t kMaxNewsBytes = int64_t(1) << 20;

// The rows one element of a news item's lines becomes (see layout_news),
// at most `max_rows` of them: the first ones.
std::vector<std::string> wrap_news_line(const Launcher_Font& font, std::string_view text,
                                        size_t max_rows = SIZE_MAX);

// The news list in the right-hand panel.
std::vector<Draw_Op> layout_news(const Launcher_Font& mono, const Launcher_Font& ui, const News_Snapshot& news);

// The news list as drawn frame after frame: laid out again only when a new
// list (or state) is published, since the list never changes once published.
class News_Layout_Cache {
 public:
  const std::vector<Draw_Op>& ops(const Launcher_Font& mono, const Launcher_Font& ui, const News_Snapshot& news);
  // How many times the list was laid out.
  size_t layouts() const { return layouts_; }

 private:
  bool laid_out_ = false;
  News_State state_ = News_State::None;
  std::shared_ptr<const std::vector<News_Item>> items_;
  const Launcher_Font* mono_ = nullptr;
  const Launcher_Font* ui_ = nullptr;
  std::vector<Draw_Op> ops_;
  size_t layouts_ = 0;
};

// The rows of a hovered offer's blurb: at most three of 28 bytes, the third
// cut with "...".
std::vector<std::string> blurb_rows(std::string_view blurb);
// The same, each row also no wider than the left column in `font`: rows of
// wide characters hold fewer bytes.
std::vector<std::string> blurb_rows(std::string_view blurb, const Launcher_Font& font);

// The offer list in the left-hand panel from y0, with the blurb under it
// ending above `next_top` (where the next text or button begins). `clicked`
// is the offer the button was released over this frame, when any.
struct Offer_Layout {
  std::vector<Draw_Op> ops;
  const Offer* clicked = nullptr;
};
Offer_Layout layout_offers(const Launcher_Font& mono, const Launcher_Font& ui, const std::vector<Offer>& offers,
                           const Pointer& p, float y0, float next_top = 564);

// The address an offer opens: its url when absolute (http or https), the
// portal itself for an empty one, else the url under the portal.
std::string resolve_offer_link(std::string_view portal, std::string_view url);
// Starts the system's URL handler with the link as its one argument; nothing
// is reported when that fails.
void open_link(const std::string& link);
