/*
 * Lets a builder place, carry, turn, scale and delete props along a beam from the ship's nose.
 * architect_step finds the prop under the beam and stores its index, which the key, button and
 * drawing code use until the next step. Turning and scaling a prop change the local list entry and
 * then send it, while placing and deleting only send a message. An armed model takes precedence
 * over the hovered prop, and an open delete question holds back the other keys and new clicks.
 */
#include "game/activity/architect.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/core_colour.h"
#include "flight/flight_ship.h"
#include "game/app.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "render/model.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "ui/ui_clay.h"
#include "view/scene_demo.h"
#include "view/scene_gpu.h"

namespace {

constexpr uint32_t kToastColour = rgba_pack(150, 220, 150);
constexpr uint32_t kPromptColour = rgba_pack(255, 190, 90);
constexpr uint32_t kPromptHintColour = rgba_pack(200, 200, 210);
constexpr float kPromptSize = 2.0f;

// One press of an arrow turns by 0.2 rad; sin and cos of the half angle.
constexpr float kSinTurn = 0.0998334f;
// Has to change together with the 0.2f given to arrow, or hovered props and new placements would
// turn by different amounts.
constexpr float kCosTurn = 0.9950042f;

// Raised to the power of the wheel steps: two steps up multiply by about 1.25, and two down undo
// that unless a limit was reached.
constexpr float kScaleStep = 1.12f;  // a wheel step on a scale
constexpr float kReachStep = 1.25f;  // a wheel step on the reach

// Within [lo, hi]; a NaN comes back as `lo`, so a wheel step on a prop of
// bad scale sends a usable one.
float clamp_finite(float v, float lo, float hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

Vec3d nose_of(Quat q) { return to_f64(rotate(q, Vec3{0, 0, -1})); }

// Millimetres from a metre offset, truncated, added with saturation.
Vec3i offset_mm(Vec3i base, Vec3d metres) { return base + mm_from_m(metres); }

// What a step works on: the mode, the link (its props and socket), the ship
// the beam leaves from, and the token every message carries.
struct Beam {
  // References and a view, not copies, so a Beam is built afresh in each handler and must not
  // outlive the call.
  Architect_State& a;
  Link& link;
  const Ship_State& ship;
  std::string_view token;
};

// An empty optional sends nothing, and the caller is not told.
void send(Beam& b, const std::optional<std::string>& msg) {
  if (msg) ws_send_text(b.link.conn.ws, *msg);
}

// Stored indexes can outlive the list they were taken from, so both ends are checked here; -1 for
// "none" also comes back as null.
template <typename Prop>
Prop* prop_at(std::span<Prop> props, int64_t index) {
  if (index < 0 || size_t(index) >= props.size()) return nullptr;
  return &props[size_t(index)];
}

// A drag is followed by id because an index could point to another prop once the server's next
// view has replaced the list.
Link_Prop* prop_named(Beam& b, const std::string& id) {
  for (Link_Prop& p : b.link.told.props)
    if (p.id == id) return &p;
  return nullptr;
}

Link_Prop* hovered(Beam& b) { return prop_at(std::span<Link_Prop>(b.link.told.props), b.a.hover_prop); }

std::string_view armed_model(const Architect_State& a) {
  return kArchitectModels[size_t(std::clamp(a.place_model, 0, int(kArchitectModels.size()) - 1))];
}

// "prop_place" of the armed model at the aim point; the model is disarmed.
void place(Beam& b) {
  Architect_State& a = b.a;
  const Ship_State& s = b.ship;
  // With a prop under the beam the new one goes to that prop's distance along the nose, not to its
  // centre; otherwise it goes to the full reach.
  const float d = a.hover_prop >= 0 ? a.hover_along : a.place_reach;
  const Vec3i at = offset_mm(s.position, nose_of(s.orientation) * double(d));
  const std::string_view model = armed_model(a);
  send(b, client_msg_prop_place(b.token, model, m_from_mm(at), quat_from_yaw_pitch(a.place_yaw, a.place_pitch),
                                a.place_scale));
  // Scale and angles are kept, so the next model armed starts from the same pose.
  a.place_pending = false;
}

// A non-empty delete_prop_id is what marks the question as open.
void confirm_delete(Architect_State& a, const Link_Prop& p) {
  a.delete_prop_id = p.id;
  a.delete_model = p.model;
}

// The prop nearest to the ship within the delete range, deleted at once.
void delete_nearest(Beam& b) {
  const Link_Prop* best = nullptr;
  double best_d = 0;
  for (const Link_Prop& p : b.link.told.props) {
    const double d = length(m_between(b.ship.position, p.position));
    if (!(d <= kArchitectDeleteRange)) continue;
    // At equal distance the earlier prop in the list stays chosen.
    if (!best || d < best_d) {
      best = &p;
      best_d = d;
    }
  }
  if (best) send(b, client_msg_prop_delete(b.token, best->id));
}

// An arrow on the hovered prop: turned about a world axis, before its own
// rotation, and reported.
void turn_hovered(Beam& b, Link_Prop& p, Quat q) {
  // Changed first, so that the prop handed to the send already has its new rotation.
  p.rotation = q * p.rotation;
  link_send_prop_update(b.link, b.token, p);
}

// Returns true for any key, so nothing typed while the question is open gets past the mode. Return
// deletes by the stored id and therefore does not depend on what the beam points at by then.
bool confirmation_key(Beam& b, int32_t keycode) {
  Architect_State& a = b.a;
  if (keycode == SDLK_RETURN) {
    send(b, client_msg_prop_delete(b.token, a.delete_prop_id));
    ui_play_cue(Ui_Cue::Click);
  } else if (keycode == SDLK_ESCAPE) {
    ui_play_cue(Ui_Cue::Back);
  } else {
    return true;  // swallowed while the question is open
  }
  a.delete_prop_id.clear();
  a.delete_model.clear();
  return true;
}

// An arrow: the hovered prop turns, else the next placement's angles.
void arrow(Beam& b, Quat q, float& angle, float by) {
  // With a model armed the arrows leave the hovered prop alone. With neither a model nor a prop
  // they still change the angles, which the next placement uses.
  Link_Prop* p = b.a.place_pending ? nullptr : hovered(b);
  if (p) turn_hovered(b, *p, q);
  else angle += by;
}

}  // namespace

Architect_Hover architect_highlight(std::span<const Link_Prop> props, Vec3i ship, Vec3d forward, float reach) {
  Architect_Hover h;
  h.along = reach;
  const double far = 4.0 * double(reach);
  for (size_t i = 0; i < props.size(); ++i) {
    const Link_Prop& p = props[i];
    const Vec3d d = m_between(ship, p.position);
    const double t = dot(d, forward);
    // Written as a negation so that a NaN distance is dropped too, along with props behind the
    // ship or less than 5 m ahead.
    if (!(t >= 5.0) || t > far) continue;
    // h.along starts at the reach and shrinks with each prop accepted, so this one test both
    // enforces the reach and keeps the nearest. Equal distances keep the earlier prop.
    if (!(t < double(h.along))) continue;
    // The part of d square to the nose, which is right only while forward has unit length.
    const Vec3d off = d - forward * t;
    // The allowed distance from the beam's axis. At 300 m along, scale 1 gives max(40, 18) = 40 m
    // and scale 0.1 gives max(4, 18) = 18 m, so small props far away can still be picked.
    const double scale_term = 40.0 * double(p.scale);
    // A non-finite scale leaves only the distance term. (Compared squared:
    // the limit is above 0 since t is.)
    const double limit = std::isfinite(scale_term) ? std::max(scale_term, 0.06 * t) : 0.06 * t;
    if (dot(off, off) < limit * limit) {
      h.index = int64_t(i);
      h.along = float(t);
    }
  }
  return h;
}

// The view points into the app's own data and must not be kept past a change of it.
std::string_view architect_token(const App* app) { return app ? std::string_view(app->architect) : std::string_view(); }

// Flips only the flag: an armed model, the placement values and an open delete question stay
// stored and apply again when the mode comes back on.
void architect_toggle(Architect_State& a, Flight_Events& events) {
  a.architect_on = !a.architect_on;
  events.toast(a.architect_on ? "ARCHITECT MODE - tractor beam out: [ ] arm a model, LMB place, MMB hold moves, "
                                  "wheel scales, DEL deletes, F9 exit"
                                : "ARCHITECT MODE OFF",
                 kToastColour);
}

bool architect_keys(Architect_State& a, Link& link, const Ship_State& ship, std::string_view token, uint32_t scancode,
                    int32_t keycode) {
  if (!a.architect_on) return false;
  Beam b{a, link, ship, token};
  // Comes before the switch so that Return and Escape answer the question and no other key can arm
  // a model meanwhile.
  if (!a.delete_prop_id.empty()) return confirmation_key(b, keycode);
  switch (scancode) {
    case SDL_SCANCODE_RETURN:
      if (!a.place_pending) return false;
      place(b);
      return true;
    case SDL_SCANCODE_ESCAPE:
      if (!a.place_pending) return false;
      a.place_pending = false;
      return true;
    case SDL_SCANCODE_BACKSPACE:
      // A hovered prop asks first; otherwise (also with a model armed) the
      // nearest prop goes at once.
      if (const Link_Prop* p = a.place_pending ? nullptr : hovered(b)) confirm_delete(a, *p);
      else delete_nearest(b);
      return true;
    // Has no nearest-prop fallback as Backspace does; with nothing to ask about, the key is left
    // to the caller.
    case SDL_SCANCODE_DELETE: {
      const Link_Prop* p = a.place_pending ? nullptr : hovered(b);
      if (!p) return false;
      confirm_delete(a, *p);
      return true;
    }
    // Sets the scale of the next placement even while a prop is hovered. The factors 0.8 and 1.25
    // are reciprocal, so one press of each cancels out between the limits.
    case SDL_SCANCODE_MINUS: a.place_scale = std::max(a.place_scale * 0.8f, kArchitectScaleMin); return true;
    case SDL_SCANCODE_EQUALS: a.place_scale = std::min(a.place_scale * 1.25f, kArchitectScaleMax); return true;
    case SDL_SCANCODE_LEFTBRACKET:
      // Adding 7 modulo 8 steps back by one without going negative: 0 becomes 7 and 3 becomes 2.
      // Both brackets rely on kArchitectModels having 8 entries.
      a.place_model = (a.place_model + 7) % 8;
      a.place_pending = true;
      return true;
    case SDL_SCANCODE_RIGHTBRACKET:
      a.place_model = (a.place_model + 1) % 8;
      a.place_pending = true;
      return true;
    // Yaw turns about y and pitch about x; the sign of the quaternion term has to match that of
    // the angle step so props and placements turn the same way.
    case SDL_SCANCODE_RIGHT: arrow(b, Quat{0, kSinTurn, 0, kCosTurn}, a.place_yaw, 0.2f); return true;
    case SDL_SCANCODE_LEFT: arrow(b, Quat{0, -kSinTurn, 0, kCosTurn}, a.place_yaw, -0.2f); return true;
    case SDL_SCANCODE_DOWN: arrow(b, Quat{-kSinTurn, 0, 0, kCosTurn}, a.place_pitch, -0.2f); return true;
    case SDL_SCANCODE_UP: arrow(b, Quat{kSinTurn, 0, 0, kCosTurn}, a.place_pitch, 0.2f); return true;
    default: return false;
  }
}

void architect_button(Architect_State& a, Link& link, const Ship_State& s, std::string_view token, bool map_open,
                      bool shell_open, uint8_t button, bool down) {
  Beam b{a, link, s, token};
  // Clicks on the menu belong to the menu.
  const bool usable = a.architect_on && !map_open && !shell_open && a.delete_prop_id.empty();
  if (button == SDL_BUTTON_LEFT && down) {
    if (usable && a.place_pending) place(b);
  } else if (button == SDL_BUTTON_MIDDLE && down) {
    const Link_Prop* p = usable && !a.place_pending ? hovered(b) : nullptr;
    if (!p) return;
    a.drag_prop_id = p->id;
    // The conjugate takes the offset into ship axes; architect_step rotates it back with the
    // current orientation, so the prop swings round with the nose.
    a.hold_offset = to_f32(rotate(conjugate(to_f64(s.orientation)), m_between(s.position, p->position)));
  } else if (button == SDL_BUTTON_MIDDLE && !down) {
    // Not tied to usable, so a drag also ends when the map or menu was opened, or the mode left,
    // during it.
    if (a.drag_prop_id.empty()) return;
    // The carried position is sent once, here; during the drag only the local entry moves. If the
    // prop has gone from the list nothing is sent, but the drag still ends.
    if (const Link_Prop* p = prop_named(b, a.drag_prop_id)) link_send_prop_update(link, token, *p);
    a.drag_prop_id.clear();
  }
}

// Only summed here, because what the wheel acts on depends on the hover that architect_step finds
// later.
void architect_wheel(Architect_State& a, bool map_open, float steps) {
  if (a.architect_on && !map_open) a.wheel_steps += steps;
}

void architect_event(Architect_State& a, Link& link, const Ship_State& ship, std::string_view token, bool map_open,
                     bool shell_open, const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      architect_button(a, link, ship, token, map_open, shell_open, e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEWHEEL: architect_wheel(a, map_open, float(e.wheel.y)); break;
    default: break;
  }
}

void architect_step(Architect_State& a, Link& link, const Ship_State& s, std::string_view token, bool map_open,
                    bool middle_down) {
  // Cleared before the early return, so an open map or a mode switched off leaves no old prop
  // selected.
  a.hover_prop = -1;
  a.hover_along = a.place_reach;
  if (map_open || !a.architect_on) return;
  Beam b{a, link, s, token};
  const Vec3d f = nose_of(s.orientation);

  // A held prop rides with the ship; nothing else this frame.
  if (!a.drag_prop_id.empty() && middle_down) {
    if (Link_Prop* p = prop_named(b, a.drag_prop_id)) {
      // An offset of (0, 0, -50) keeps the prop 50 m ahead whichever way the ship turns.
      p->position = offset_mm(s.position, to_f64(rotate(s.orientation, a.hold_offset)));
      return;
    }
  }

  const Architect_Hover h = architect_highlight(link.told.props, s.position, f, a.place_reach);
  a.hover_prop = h.index;
  a.hover_along = h.along;

  const float w = a.wheel_steps;
  // Without this a hovered prop would be sent to the server every frame.
  if (w == 0) return;
  if (a.place_pending) {
    a.place_scale = clamp_finite(a.place_scale * std::pow(kScaleStep, w), kArchitectScaleMin, kArchitectScaleMax);
  } else if (Link_Prop* p = hovered(b)) {
    p->scale = clamp_finite(p->scale * std::pow(kScaleStep, w), kArchitectScaleMin, kArchitectScaleMax);
    link_send_prop_update(link, token, *p);
  } else {
    // One step up takes a reach of 400 m to 500 m.
    a.place_reach = clamp_finite(a.place_reach * std::pow(kReachStep, w), kArchitectReachMin, kArchitectReachMax);
  }
}

std::string architect_delete_prompt(std::string_view model) {
  std::string s = "DELETE ";
  // Holds for signed and unsigned char alike, as bytes above 126 are then negative or too large. A
  // character of several bytes becomes several dashes.
  for (char c : model) s += (c >= 32 && c <= 126) ? c : '-';
  s += '?';
  return s;
}

void architect_prompts(const Architect_State& a, bool shell_open, Overlay_Batch& overlay) {
  if (shell_open || !a.architect_on || a.delete_prop_id.empty()) return;
  // Centred a little above the middle of the canvas, clear of the nose.
  const std::string ask = architect_delete_prompt(a.delete_model);
  // Passed to %s through data() below, which needs the view to cover a whole null-terminated
  // literal.
  const std::string_view hint = "ENTER delete forever   ESC keep it";
  // At size 2 a character takes 12 units, so the 15 characters of "DELETE crystal?" span 180 and
  // start at 550.
  const float advance = 6.0f * kPromptSize;
  text_printf(overlay, 640.0f - advance * float(ask.size()) / 2, 250.0f, kPromptSize, kPromptColour, "%s",
              ask.c_str());
  text_printf(overlay, 640.0f - advance * float(hint.size()) / 2, 280.0f, kPromptSize, kPromptHintColour, "%s",
              hint.data());
}

void architect_draw_with(const Architect_State& a, std::span<const Link_Prop> props, const Ship_State& s,
                         Renderer& renderer, Render_Frame& frame, const Camera& camera, const Mesh& cube,
                         const Mesh& sphere, const std::vector<Model_Mesh>* armed) {
  if (!a.architect_on) return;
  const Vec3 f = rotate(s.orientation, Vec3{0, 0, -1});
  const Link_Prop* hover = prop_at(props, a.hover_prop);
  const float reach = hover ? a.hover_along : a.place_reach;
  // Green while a prop is held, amber over a hovered one, light blue otherwise.
  const Vec3 colour = !a.drag_prop_id.empty() ? Vec3{0.35f, 1.0f, 0.55f}
                      : hover                 ? Vec3{1.0f, 0.75f, 0.25f}
                                              : Vec3{0.4f, 0.9f, 1.0f};
  const Vec4 tint{colour.x, colour.y, colour.z, 1.0f};
  // Subtracted in world units before the conversion to float, which keeps precision far from the
  // origin.
  const Vec3 ship = to_f32(m_between(camera.position, s.position));
  auto draw = [&](const Mesh& mesh, const Mat4& model, float emissive) {
    draw_mesh_lit(renderer, frame, mesh, model, tint, 0.0f, 1.0f, emissive, nullptr, Vec3{0, 0, 0}, false, 0,
                  Vec4{0, 0, 0, 0}, 0.0f);
  };
  auto ball = [&](Vec3 at, float scale, float emissive) {
    Trs t;
    t.translation = at;
    t.scale = Vec3{scale, scale, scale};
    draw(sphere, mat4_from_trs(t), emissive);
  };

  // The beam: 0.35 m across, `reach` long, starting 4 m ahead of the ship.
  Vec3 across = cross(f, rotate(s.orientation, Vec3{0, 1, 0}));
  // Nose and up are square to each other, so the length is about 1 unless the orientation is
  // degenerate; the fallback keeps the beam visible then.
  if (length(across) < 0.5f) across = Vec3{1, 0, 0};
  across = normalize_or(across, Vec3{1, 0, 0});
  const Vec3 across2 = normalize_or(cross(f, across), Vec3{0, 1, 0});
  // A reach of 400 m puts the middle at 204 m, so the beam spans 4 m to 404 m.
  const Vec3 mid = ship + f * (4.0f + reach / 2);
  Mat4 beam{};
  // The cube's x and y axes become the beam's thickness and its z axis the length.
  const Vec3 cols[3] = {across * 0.35f, across2 * 0.35f, f * reach};
  for (int c = 0; c < 3; ++c) {
    beam.at(0, c) = cols[c].x;
    beam.at(1, c) = cols[c].y;
    beam.at(2, c) = cols[c].z;
  }
  beam.at(0, 3) = mid.x;
  beam.at(1, 3) = mid.y;
  beam.at(2, 3) = mid.z;
  beam.at(3, 3) = 1.0f;
  draw(cube, beam, 3.0f);

  // Its end: the armed model, turned and scaled as it would be placed, in a
  // green ghost tint; else a sphere.
  const Vec3 end = ship + f * (4.0f + reach);
  if (a.place_pending) {
    if (armed) {
      Trs t;
      t.translation = end;
      t.rotation = quat_from_yaw_pitch(a.place_yaw, a.place_pitch);
      t.scale = Vec3{a.place_scale, a.place_scale, a.place_scale};
      model_draw(renderer, frame, *armed, mat4_from_trs(t), Vec4{0.5f, 1.2f, 0.7f, 1.0f});
    }
  } else {
    // 4.8 m at a reach of 400 m; the 2 m minimum applies below about 167 m.
    ball(end, std::max(2.0f, 0.012f * reach), 3.2f);
  }

  // Four spheres round the hovered prop, square to the view.
  if (hover) {
    const float ps = std::isfinite(hover->scale) ? hover->scale : 0.0f;
    // Scale 1 gives a ring of 55 m with balls of 3.3 m; a non-finite scale counts as 0 and gives
    // the 25 m minimum.
    const float r = std::max(25.0f, 55.0f * ps);
    const Vec3 at = to_f32(m_between(camera.position, hover->position));
    const Vec3 dirs[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (const Vec3& v : dirs) ball(at + rotate(camera.orientation, v) * r, std::max(1.5f, 0.06f * r), 3.0f);
  }
}

void architect_draw(const Architect_State& a, const Link& link, const Ship_State& ship, bool online,
                    Gpu_Device* device, const Scene_Gpu* live, const Demo_Scene* demo, Renderer& renderer,
                    Render_Frame& frame, const Camera& camera) {
  if (!a.architect_on || !online) return;
  const std::vector<Model_Mesh>* armed = nullptr;
  if (a.place_pending) {
    const Model& m = model_get(device, armed_model(a));
    // If the model is not ok, armed stays null and the beam is drawn with nothing at its end.
    if (m.ok) armed = &m.meshes;
  }
  if (live) {
    architect_draw_with(a, link.told.props, ship, renderer, frame, camera, live->cube_mesh, live->small_sphere_mesh,
                        armed);
  } else if (demo) {
    architect_draw_with(a, link.told.props, ship, renderer, frame, camera, demo->cube_mesh, demo->sphere_mesh, armed);
  }
}
