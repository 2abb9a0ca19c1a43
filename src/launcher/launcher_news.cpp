#include "launcher/launcher_news.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/core_log.h"
#include "platform/process.h"
#include "update/updater.h"
#include "update/updater_http.h"

namespace {

std::mutex g_news_lock;
News_Snapshot g_news;

// A string field: absent reads as empty, another kind fails the whole list.
bool read_string(const nlohmann::json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <typename T, typename Fill>
std::optional<std::vector<T>> parse_array(std::string_view text, Fill fill) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(doc.size());
  for (const nlohmann::json& e : doc) {
    if (!e.is_object()) return std::nullopt;
    T item;
    if (!fill(e, item)) return std::nullopt;
    out.push_back(std::move(item));
  }
  return out;
}

// The whole file, removed afterwards whether it could be read or not.
std::optional<std::string> take_file(const std::string& path) {
  std::optional<std::string> text;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (!in.bad()) text = ss.str();
    }
  }
  std::remove(path.c_str());
  return text;
}

constexpr uint32_t kOfferName = rgba(196, 204, 222, 255);
constexpr uint32_t kOfferNameHovered = rgba(225, 232, 245, 255);
constexpr uint32_t kOfferHoverFill = rgba(50, 44, 74, 245);
constexpr uint32_t kOfferSeparator = rgba(92, 76, 134, 70);
// A row of the interface font at scale 2 inks about 20 pixels: 18 apart, a
// descender of one row and an ascender of the next share a pixel row.
constexpr float kBlurbRowGap = 19;
// Between the blurb's box and what is under it.
constexpr float kBlurbGap = 4;
// Between an offer's name and its price.
constexpr float kOfferGap = 12;

// A release note's header, "title   date", in the mono font: a title too
// long for the row is cut so that the date still shows.
std::string release_header(const Launcher_Font& mono, const std::string& title, const std::string& date) {
  const float room = kNewsColumn.w;
  const std::string tail = "   " + date;
  const float tail_w = text_width(mono, tail, 2);
  if (tail_w <= room / 2) return fit_text(mono, title, 2, room - tail_w) + tail;
  return fit_text(mono, title + tail, 2, room);
}

// A hovered offer's blurb: rows of at most room(rest) bytes, cut back to
// their last space when it lies past the first 15/28 of the row; the third
// row ends in "..." when text is left after it.
template <typename Room>
std::vector<std::string> blurb_rows_by(std::string_view blurb, Room room_of) {
  std::vector<std::string> rows;
  std::string_view rest = blurb;
  while (!rest.empty() && rows.size() < 3) {
    const size_t room = room_of(rest);
    std::string row;
    if (rest.size() <= room) {
      row = rest;
      rest = {};
    } else {
      const size_t space = rest.substr(0, room).rfind(' ');
      if (space != std::string_view::npos && space >= room * 15 / 28) {
        row = rest.substr(0, space);
        rest.remove_prefix(space + 1);
      } else {
        row = rest.substr(0, room);
        rest.remove_prefix(room);
      }
    }
    if (rows.size() == 2 && row.size() > 3 && !rest.empty()) {
      while (!row.empty() && (row.back() == ' ' || row.back() == '\t' || row.back() == '\r' || row.back() == '\n'))
        row.pop_back();
      if (row.size() >= 4) row.resize(row.size() - 3);
      row += "...";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::optional<std::vector<News_Item>> parse_news(std::string_view text) {
  return parse_array<News_Item>(text, [](const nlohmann::json& e, News_Item& it) {
    if (!read_string(e, "kind", it.kind) || !read_string(e, "title", it.title) || !read_string(e, "date", it.date))
      return false;
    const auto lines = e.find("lines");
    if (lines == e.end()) return true;
    if (!lines->is_array()) return false;
    for (const nlohmann::json& l : *lines) {
      if (!l.is_string()) return false;
      it.lines.push_back(l.get<std::string>());
    }
    return true;
  });
}

std::optional<std::vector<Offer>> parse_offers(std::string_view text) {
  return parse_array<Offer>(text, [](const nlohmann::json& e, Offer& o) {
    return read_string(e, "name", o.name) && read_string(e, "price", o.price) && read_string(e, "blurb", o.blurb) &&
           read_string(e, "url", o.url);
  });
}

void news_publish(std::vector<News_Item> items, News_State state) {
  auto list = std::make_shared<const std::vector<News_Item>>(std::move(items));
  std::lock_guard<std::mutex> lock(g_news_lock);
  g_news.items = std::move(list);
  g_news.state = state;
}

void offers_publish(std::vector<Offer> offers) {
  auto list = std::make_shared<const std::vector<Offer>>(std::move(offers));
  std::lock_guard<std::mutex> lock(g_news_lock);
  g_news.offers = std::move(list);
}

News_Snapshot news_snapshot() {
  std::lock_guard<std::mutex> lock(g_news_lock);
  return g_news;
}

bool news_begin_fetch() {
  std::lock_guard<std::mutex> lock(g_news_lock);
  if (g_news.state == News_State::Fetching) return false;
  g_news.state = News_State::Fetching;
  return true;
}

void news_reset() {
  std::lock_guard<std::mutex> lock(g_news_lock);
  g_news = News_Snapshot{};
}

void news_worker() {
  const std::string dir = updater_work_dir();
  if (dir.empty()) {
    news_publish({}, News_State::Failed);
    return;
  }
  const std::string news_path = dir + "/qiv-talvor-news.json";
  const Download news = download_file(portal_base() + "/api/news", news_path, 15, kMaxNewsBytes);
  if (news != Download::Ok) {
    if (news == Download::Too_Large) LOG_WARN("the portal's news are over {} bytes; not shown", kMaxNewsBytes);
    news_publish({}, News_State::Failed);
    return;
  }
  const std::optional<std::string> text = take_file(news_path);
  if (!text) {
    news_publish({}, News_State::Failed);
    return;
  }
  std::optional<std::vector<News_Item>> items = parse_news(*text);
  if (!items) {
    news_publish({}, News_State::Failed);
    return;
  }
  news_publish(std::move(*items), News_State::Ready);

  const std::string store_path = dir + "/qiv-talvor-store.json";
  const Download store_got = download_file(portal_base() + "/api/store", store_path, 15, kMaxNewsBytes);
  if (store_got == Download::Too_Large) LOG_WARN("the portal's store offers are over {} bytes; not shown", kMaxNewsBytes);
  if (store_got != Download::Ok) return;
  const std::optional<std::string> store = take_file(store_path);
  if (!store) return;
  std::optional<std::vector<Offer>> offers = parse_offers(*store);
  if (offers) offers_publish(std::move(*offers));
}

std::vector<std::string> wrap_news_line(const Launcher_Font& font, std::string_view text, size_t max_rows) {
  std::vector<std::string> rows;
  const float dash = text_width(font, "- ", 2);
  size_t at = 0;
  bool first = true;
  while ((first || at < text.size()) && rows.size() < max_rows) {
    const float room = first ? 538.0f - 10.0f - dash : 538.0f - 26.0f;
    const std::string_view rest = text.substr(at);
    // The first character that would overflow the row.
    float w = 0;
    size_t over = rest.size();
    for (size_t i = 0; i < rest.size();) {
      const size_t len = utf8_char_len(rest, i);
      w += text_width(font, rest.substr(i, len), 2);
      if (w > room) {
        over = i;
        break;
      }
      i += len;
    }
    if (over == rest.size()) {
      rows.emplace_back(rest);
      break;
    }
    // The last space before it, past the row's first character.
    const size_t space = over > 0 ? rest.substr(0, over).rfind(' ') : std::string_view::npos;
    if (space != std::string_view::npos && space > 0) {
      rows.emplace_back(rest.substr(0, space));
      at += space + 1;
    } else {
      // A character wider than the whole row still takes a row of its own.
      const size_t cut = over > 0 ? over : utf8_char_len(rest, 0);
      rows.emplace_back(rest.substr(0, cut));
      at += cut;
    }
    first = false;
  }
  return rows;
}

std::vector<Draw_Op> layout_news(const Launcher_Font& mono, const Launcher_Font& ui, const News_Snapshot& news) {
  std::vector<Draw_Op> ops;
  const SDL_FRect& box = kNewsColumn;
  if (news.state == News_State::None || news.state == News_State::Fetching) {
    ops.push_back(text_op(ui, 482, 90, kGrey, "fetching...", box));
    return ops;
  }
  if (news.state == News_State::Failed || !news.items) {
    ops.push_back(text_op(ui, 482, 90, kGrey, "no news - the portal is not answering", box));
    return ops;
  }
  float y = 90;
  for (const News_Item& item : *news.items) {
    if (y > 610) break;
    if (item.kind == "release")
      ops.push_back(text_op(mono, 482, y, kOrange, release_header(mono, item.title, item.date), box));
    else
      ops.push_back(text_op(ui, 482, y, kGreen, fit_text(ui, item.title, 2, box.w), box));
    y += 22;
    for (const std::string& line : item.lines) {
      if (y > 634) break;
      bool first = true;
      // Only the rows that still fit are made: a long line costs no more
      // than the panel shows of it.
      const size_t room = size_t((634 - y) / 19) + 1;
      for (std::string& row : wrap_news_line(ui, line, room)) {
        if (y > 634) break;
        ops.push_back(first ? text_op(ui, 492, y, kGrey, "- " + row, box)
                            : text_op(ui, 508, y, kGrey, std::move(row), box));
        first = false;
        y += 19;
      }
    }
    y += 10;
  }
  return ops;
}

const std::vector<Draw_Op>& News_Layout_Cache::ops(const Launcher_Font& mono, const Launcher_Font& ui,
                                                   const News_Snapshot& news) {
  if (!laid_out_ || news.state != state_ || news.items != items_ || &mono != mono_ || &ui != ui_) {
    ops_ = layout_news(mono, ui, news);
    state_ = news.state;
    items_ = news.items;
    mono_ = &mono;
    ui_ = &ui;
    laid_out_ = true;
    ++layouts_;
  }
  return ops_;
}

std::vector<std::string> blurb_rows(std::string_view blurb) {
  return blurb_rows_by(blurb, [](std::string_view) { return size_t(28); });
}

std::vector<std::string> blurb_rows(std::string_view blurb, const Launcher_Font& font) {
  const float room = kLeftColumn.w;
  std::vector<std::string> rows = blurb_rows(blurb);
  bool fit = true;
  for (const std::string& row : rows) fit = fit && fitting_bytes(font, row, 2, room) == row.size();
  if (fit) return rows;
  // Wide characters: each row as many bytes (up to 28) as the column holds.
  rows = blurb_rows_by(blurb, [&](std::string_view rest) {
    return std::max(utf8_char_len(rest, 0), std::min(size_t(28), fitting_bytes(font, rest, 2, room)));
  });
  for (std::string& row : rows) row = fit_text(font, row, 2, room);
  return rows;
}

Offer_Layout layout_offers(const Launcher_Font& mono, const Launcher_Font& ui, const std::vector<Offer>& offers,
                           const Pointer& p, float y0, float next_top) {
  Offer_Layout out;
  if (offers.empty()) return out;
  const SDL_FRect& column = kLeftColumn;
  out.ops.push_back(text_op(ui, 60, y0, kOrange, "GET THE GAME", column));
  // The blurb's three rows, descenders included, keep clear of what
  // follows; the list stops where they would no longer fit under it.
  const float blurb_bottom = next_top - kBlurbGap;
  const float list_end = blurb_bottom - 2 - 2 * kBlurbRowGap - ink_depth(ui, 2);
  float y = y0 + 24;
  const Offer* hovered = nullptr;
  for (size_t i = 0; i < offers.size(); ++i) {
    const float after = y + 34 + (i + 1 < offers.size() ? 18 : 0);
    if (y + 30 > 502 || after > list_end) {
      char more[64];
      std::snprintf(more, sizeof more, "+%zu more at the portal", offers.size() - i);
      out.ops.push_back(text_op(mono, 60, y, kGrey, more, column));
      y += 18;
      break;
    }
    const Offer& o = offers[i];
    const bool over = p.x >= 54 && p.x <= 406 && p.y >= y && p.y <= y + 30;
    if (over) {
      out.ops.push_back(fill_op(54, y, 352, 30, kOfferHoverFill));
      set_hovered_key(o.name);
      hovered = &o;
      if (p.clicked) out.clicked = &o;
    }
    // The price keeps to half the row; the name takes what is left of it.
    const SDL_FRect row{62, y, 336, 30};
    const std::string price = fit_text(mono, o.price, 2, row.w / 2);
    const float price_w = text_width(mono, price, 2);
    const float name_room = row.w - price_w - (price_w > 0 ? kOfferGap : 0);
    const std::string name = fit_text(ui, o.name, 2, name_room);
    out.ops.push_back(text_op(ui, 62, y + 8, over ? kOfferNameHovered : kOfferName, name, row));
    out.ops.push_back(text_op(mono, row.x + row.w - price_w, y + 8, kGreen, price, row));
    out.ops.push_back(fill_op(60, y + 30, 340, 1, kOfferSeparator));
    y += 34;
  }
  // The blurb's box begins where the list ends: the ink of its first row
  // reaches a little over the row.
  const SDL_FRect blurb_box{60, y, 340, blurb_bottom - y};
  y += 2;
  if (hovered && !hovered->blurb.empty()) {
    for (std::string& row : blurb_rows(hovered->blurb, ui)) {
      out.ops.push_back(text_op(ui, 60, y, kGrey, std::move(row), blurb_box));
      y += kBlurbRowGap;
    }
  } else {
    out.ops.push_back(text_op(ui, 60, y, kGrey, "hover to see what is in it", blurb_box));
  }
  return out;
}

std::string resolve_offer_link(std::string_view portal, std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  if (url.empty()) return std::string(portal);
  if (url.starts_with("/")) return std::string(portal) + std::string(url);
  return std::string(portal) + "/" + std::string(url);
}

void open_link(const std::string& link) { run_detached({"xdg-open", link}); }
