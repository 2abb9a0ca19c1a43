#include "net/net_link.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/core_log.h"
#include "core/text_format.h"
#include "flight/flight_ship.h"

namespace {

constexpr float kPosInterval = 0.5f;

// Toasts expire on every frame, online or not, so none outlives its 6 s.
void expire_toasts(Link& link, double now) {
  for (size_t i = link.raised.toasts.size(); i-- > 0;) {
    if (now > link.raised.toasts[i].expires) link.raised.toasts.erase(link.raised.toasts.begin() + ptrdiff_t(i));
  }
}

void send_pos(Link& link, const Ship_State& ship, std::string_view fr, Vec3d off, const Pos_Body_Block& body) {
  if (!link.conn.ws.open) return;
  std::optional<std::string> text =
      client_msg_pos(m_from_mm(ship.position), ship.velocity, ship.orientation, fr, off, body);
  if (text) ws_send_frame(link.conn.ws, 1, *text);
}

// Stamps of view texts, shared by every link: a stamp names one text.
std::atomic<uint64_t> view_stamps{0};

}  // namespace

Link_View_Text& Link_View_Text::operator=(std::string text) {
  text_ = std::move(text);
  stamp_ = ++view_stamps;
  return *this;
}

void Link_View_Text::clear() { *this = std::string(); }

bool link_update(Link& link, double now, float dt, const Ship_State& ship, std::string_view fr, Vec3d off,
                 const Pos_Body_Block& body) {
  if (!link.conn.ws.active) {
    expire_toasts(link, now);
    return false;
  }
  bool closed;
  {
    std::lock_guard<std::mutex> hold(link.conn.ws.lock);
    closed = link.conn.ws.closed;
  }
  if (!closed) {
    // Output the socket could not take earlier goes first (or, stuck too
    // long, ends the link).
    ws_flush(link.conn.ws);
    if (link.conn.welcomed) {
      link.conn.pos_timer += dt;
      if (link.conn.pos_timer >= kPosInterval) {
        link.conn.pos_timer = 0;  // reset, not reduced: an overshoot is not carried over
        send_pos(link, ship, fr, off, body);
      }
    } else if (!link.conn.welcome_due) {
      link.conn.welcome_due = now + kLinkWelcomeLimitSeconds;
    }
  }

  bool entered = false;
  bool waiting = false;  // messages left for the next frame
  // (Read on the reader thread: what did not read is passed over.)
  for (Ws_Inbox_Entry& e : ws_take(link, &waiting)) {
    const bool welcome = e.read && e.msg.t == "welcome";
    if (e.read && link_apply_message(link, std::move(e.msg), now)) entered = true;
    if (welcome) link.conn.welcomed = true;
  }
  // A server that takes the hello, and even answers pings, but neither
  // welcomes nor refuses the pilot in time: the link ends with why, and the
  // loss is reported as any other (the connect status tells the login page).
  if (!closed && !waiting && !link.conn.welcomed && !link.conn.welcome_missed && link.conn.login_error.empty() &&
      link.conn.session_closed.empty() && link.conn.welcome_due && now >= *link.conn.welcome_due) {
    link.conn.welcome_missed = true;
    link.conn.ws.status = kLinkWelcomeTimedOut;
    ws_end(link.conn.ws, strprintf("no welcome from the server %.0f s after the hello", kLinkWelcomeLimitSeconds));
  }

  // The loss is reported once every message that came before it is applied
  // (a "session_closed" among them changes what is said).
  if (closed && !waiting && !link.conn.lost_reported) {
    const std::string reason = ws_end_reason(link.conn.ws);
    err_line("ws: link lost: " + (reason.empty() ? std::string("the connection ended") : reason));
    // The pilot is told, also when the link ended before it brought the game
    // into a system; a login refused or a session closed carries its own text.
    if (link.conn.session_closed.empty() && link.conn.login_error.empty())
      link_toast(link, now, kToastLinkLost, "LINK LOST");
    link.system.system_id.clear();
    link.conn.lost_reported = true;
  }
  link_ships_expire(link);
  expire_toasts(link, now);
  return entered;
}

std::vector<Ws_Inbox_Entry> ws_take(Link& link, bool* waiting) {
  Ws_Conn& c = link.conn.ws;
  std::vector<Ws_Inbox_Entry> out;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    size_t n = 0, bytes = 0;
    while (n < c.inbox.size() && n < kWsPollMaxMessages &&
           (n == 0 || bytes + c.inbox[n].bytes <= kWsPollMaxBytes)) {
      bytes += c.inbox[n].bytes;
      ++n;
    }
    out.assign(std::make_move_iterator(c.inbox.begin()), std::make_move_iterator(c.inbox.begin() + ptrdiff_t(n)));
    c.inbox.erase(c.inbox.begin(), c.inbox.begin() + ptrdiff_t(n));
    c.inbox_bytes = c.inbox_bytes > bytes ? c.inbox_bytes - bytes : 0;
    if (waiting) *waiting = !c.inbox.empty();
  }
  if (!out.empty()) c.room.notify_all();
  return out;
}

std::vector<std::string> ws_poll(Link& link, bool* waiting) {
  std::vector<std::string> out;
  for (Ws_Inbox_Entry& e : ws_take(link, waiting)) out.push_back(std::move(e.text));
  return out;
}

void link_say_cut(Link& link, Link_Cut what, std::string_view line) {
  const uint32_t bit = uint32_t(1) << uint32_t(what);
  if (link.conn.cuts_said & bit) return;
  link.conn.cuts_said |= bit;
  err_line(std::string(line));
}

void link_keep_name(Link& link, std::string& name, Link_Cut kind, const char* what) {
  if (name.size() <= kServerNameMax) return;
  const size_t was = name.size();
  name.resize(text_head(name, kServerNameMax).size());
  name.shrink_to_fit();
  link_say_cut(link, kind, strprintf("link: %s of %zu bytes is cut to %zu", what, was, kServerNameMax));
}

void link_toast(Link& link, double now, uint32_t colour, std::string_view text) {
  text = text_head(text, kToastTextMax);
  link.raised.toasts.push_back(Toast{std::string(text), colour, now + kToastSeconds});
  ++link.raised.toasts_raised;
  if (link.raised.toasts.size() > kToastsMax) link.raised.toasts.erase(link.raised.toasts.begin());
  link.raised.toast_log_index = (link.raised.toast_log_index + 1) % int64_t(kToastLogEntries);
  Toast_Log_Entry& e = link.raised.toast_log[size_t(link.raised.toast_log_index)];
  const size_t n = std::min(text.size(), kToastLogBytes);
  std::memset(e.text, 0, sizeof e.text);
  std::memcpy(e.text, text.data(), n);
  e.length = int64_t(n);
  e.colour = colour;
}

std::span<const Toast> link_new_toasts(const Link& link, uint64_t& seen) {
  const uint64_t raised = link.raised.toasts_raised - (link.raised.toasts_raised >= seen ? seen : 0);
  const size_t fresh = size_t(std::min<uint64_t>(raised, link.raised.toasts.size()));
  seen = link.raised.toasts_raised;
  return std::span<const Toast>(link.raised.toasts).last(fresh);
}

int64_t unix_ms_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + int64_t(ts.tv_nsec) / 1000000;
}

double link_game_seconds(const Link& link) {
  // Finer than the millisecond: two frames never read the same time while
  // the clock runs, so what divides by the clock interval sees it move.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double now_ms = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
  if (link.clock.game_ms == 0) return now_ms / 1000.0;
  const double scale = link.clock.clock_scale > 0 ? link.clock.clock_scale : 1.0;
  return (double(link.clock.game_ms) + scale * (now_ms - double(link.clock.clock_receipt_ms))) / 1000.0;
}

void link_clock_sync(Link& link, double now) {
  const double measured = now - double(link.clock.tick) * 0.5;
  if (!link.clock.clock_synced || std::fabs(measured - link.clock.clock_offset) > 2.0) {
    link.clock.clock_offset = measured;
    link.clock.clock_synced = true;
  } else {
    const double drift = link.clock.clock_offset + std::max(now - link.clock.clock_last_now, 0.0) * 0.005;
    link.clock.clock_offset = std::isnan(drift) ? measured : std::min(measured, drift);
  }
  link.clock.clock_last_now = now;
}

void link_destroy(Link& link) {
  ws_teardown(link.conn.ws);
  // Every owned text, list and lock goes with the old record; the new one is
  // the offline state. The reader has been joined, so nothing refers to it.
  std::destroy_at(&link);
  std::construct_at(&link);
}

void link_probes_clear(Link& link) { link.told.probes.clear(); }

void link_ground_clear(Link& link) {
  link.told.ground_names.clear();
  link.told.parked.clear();
}

void link_coverage_clear(Link& link) { link.told.coverage.clear(); }

void link_props_clear(Link& link) { link.told.props.clear(); }

void link_send_prop_update(Link& link, std::string_view token, const Link_Prop& prop) {
  if (std::optional<std::string> m =
          client_msg_prop_update(token, prop.id, m_from_mm(prop.position), prop.rotation, prop.scale)) {
    ws_send_text(link.conn.ws, *m);
  }
}
