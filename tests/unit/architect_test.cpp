// Architect mode against the link's prop list, online through a socket pair
// whose far end reads back every message: the keys, the mouse, the frame
// step (highlight, carry, wheel), the draws and the prompt, and a table of
// hostile prop lists.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "game_session.h"
#include "render/text_font.h"
#include "game/activity/architect.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game/game_loop.h"
#include "link_test_support.h"
#include "net/net_link.h"
#include "render/renderer.h"
#include "render/model.h"
#include "test_support.h"
#include "ui/ui_clay.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace architect_test {

using testing_support::Ws_Test_Peer;

namespace {

// An unusual string, so that a search for it in logs and messages cannot match anything else by
// chance.
const std::string kToken = "tk-5ecret-Q9";
const Vec3i kShip{1000000, -2000000, 3000000};  // mm; the nose looks along -z

// Kept outside the run because the sink is a plain function and has no object to write to. Each
// new run empties it.
std::vector<Ui_Cue> cues;
void record_cue(Ui_Cue c) { cues.push_back(c); }

// The offset is in metres from the ship's starting point and is turned into the millimetres that
// positions use. The rotation is the identity unless a test changes it.
Link_Prop prop(std::string id, Vec3d off_m, float scale = 1.0f, std::string model = "crystal") {
  Link_Prop p;
  p.id = std::move(id);
  p.model = std::move(model);
  p.position = kShip + mm_from_m(off_m);
  p.rotation = Quat{0, 0, 0, 1};
  p.scale = scale;
  return p;
}

// Metres ahead of the ship along its nose.
Vec3d ahead(double m, double side = 0) { return Vec3d{side, 0, -m}; }

// Three decimals, the form numbers take in the messages, so that expected texts can be compared
// character by character.
std::string f3(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

// One game in flight with a link whose far end the test reads. It sets up the state that the keys
// need, and its helpers pass the same arguments the game passes, so a test names only the action.
struct Architect_Run {
  Architect_Run(bool with_token = true) {
    app.architect = with_token ? kToken : "";
    g.settings = settings_defaults();
    // Attached before the records are created and before any key, so no message can go out unseen.
    peer.attach(g.session.connection.link);
    EXPECT_TRUE(game_create_records(g, app));
    // With the menu open the keys would go to it and not to the flight, so it is closed and the
    // game marked as running.
    shell_close(g.shell);
    g.shell.in_game = true;
    g.session.run.flight.ship.position = kShip;
    g.session.run.flight.ship.orientation = Quat{0, 0, 0, 1};
    ui_cue_sink = record_cue;
    // Emptied last, so that sounds from an earlier run or from the set-up do not count.
    cues.clear();
  }
  ~Architect_Run() { game_shutdown(g); }
  Architect_Run(const Architect_Run&) = delete;

  void key(SDL_Scancode sc, SDL_Keycode k) { key_command(g, uint32_t(sc), int32_t(k)); }
  // Switches the mode on and drops the toast that this raises, so tests that expect no toast start
  // from an empty list.
  void on() {
    key(SDL_SCANCODE_F9, SDLK_F9);
    g.session.run.events.clear();
  }
  // One frame's update. What is hovered is found only here, so a test that adds or moves a prop
  // has to step before it presses a key that acts on one.
  void step() {
    architect_step(g.architect, g.session.connection.link, g.session.run.flight.ship, architect_token(g.app), g.map_open, g.mouse.middle_down);
  }
  void button(uint8_t b, bool down) {
    architect_button(g.architect, g.session.connection.link, g.session.run.flight.ship, architect_token(g.app), g.map_open, g.shell.open, b, down);
  }
  // What the far end received since the last call, less the regular position reports, whose number
  // and timing are no concern of these tests.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (std::string& t : peer.texts())
      if (t.rfind(R"({"t":"pos")", 0) != 0) out.push_back(std::move(t));
    return out;
  }
  Architect_State& a() { return g.architect; }

  App app;
  Game g;
  Ws_Test_Peer peer;
};

// The font baked so that the prompt reaches the overlay's glyph list.
using Architect = testing_support::Game_Session_Font_Test;

// A single NaN or infinite element is enough to make a matrix unfit for drawing.
bool finite(const Mat4& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

TEST_F(Architect, F9TogglesWithItsToastsOnlyWithAToken) {
  {
    Architect_Run r;
    r.key(SDL_SCANCODE_F9, SDLK_F9);
    ASSERT_EQ(r.g.session.run.events.toasts.size(), 1u);
    EXPECT_EQ(r.g.session.run.events.toasts[0].text,
              "ARCHITECT MODE - tractor beam out: [ ] arm a model, LMB place, MMB hold moves, wheel scales, DEL "
              "deletes, F9 exit");
    EXPECT_EQ(r.g.session.run.events.toasts[0].colour, 0xff96dc96u);
    EXPECT_TRUE(r.a().architect_on);
    // Arms a model so that the mode is switched off with something pending, to show what the
    // switch leaves alone.
    r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
    r.key(SDL_SCANCODE_F9, SDLK_F9);
    EXPECT_EQ(r.g.session.run.events.toasts.back().text, "ARCHITECT MODE OFF");
    EXPECT_FALSE(r.a().architect_on);
    EXPECT_TRUE(r.a().place_pending);  // nothing else is reset
  }
  // With no token the same keys must do nothing whatever: no mode, no toast and no message.
  Architect_Run r(false);
  r.key(SDL_SCANCODE_F9, SDLK_F9);
  r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
  r.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_FALSE(r.a().architect_on);
  EXPECT_FALSE(r.a().place_pending);
  EXPECT_TRUE(r.g.session.run.events.toasts.empty());
  EXPECT_TRUE(r.sent().empty());
}

// The table of models wraps at both ends, while the scale stops at its bounds.
TEST_F(Architect, ModelCyclingAndScaleKeys) {
  struct Case {
    const char* what;
    SDL_Scancode sc;
    SDL_Keycode k;
    int presses;
    float scale_before;
    int model_after;
    float scale_after;
  };
  // Eight steps forward come back to model 0 and one step back from 0 gives 7, so there are eight
  // models. Twenty presses of minus would go far below 0.1, and three of equals from 400 pass 500;
  // both are held there.
  const Case cases[] = {
      {"] eight times", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, 8, 1.0f, 0, 1.0f},
      {"[ once", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, 1, 1.0f, 7, 1.0f},
      {"minus 20 times", SDL_SCANCODE_MINUS, SDLK_MINUS, 20, 1.0f, 0, 0.1f},
      {"equals from 400", SDL_SCANCODE_EQUALS, SDLK_EQUALS, 3, 400.0f, 0, 500.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Architect_Run r;
    r.on();
    r.a().place_scale = c.scale_before;
    for (int i = 0; i < c.presses; ++i) r.key(c.sc, c.k);
    EXPECT_EQ(r.a().place_model, c.model_after);
    EXPECT_FLOAT_EQ(r.a().place_scale, c.scale_after);
    // Choosing a model arms it. Changing the scale does not.
    const bool arming = c.sc == SDL_SCANCODE_LEFTBRACKET || c.sc == SDL_SCANCODE_RIGHTBRACKET;
    EXPECT_EQ(r.a().place_pending, arming);
  }
  EXPECT_EQ(kArchitectModels[7], "station_anchorage");
  EXPECT_EQ(kArchitectModels[0], "crystal");
}

// The point is taken along the nose, at the hovered prop's distance if there is one and otherwise
// at the reach. The ship is turned so that a mix-up of axes would show in the text.
TEST_F(Architect, PlacingSendsTheAimPointOnReturnOrALeftClick) {
  struct Case {
    const char* what;
    bool hovered;  // a prop 250 m ahead: placed at its distance
    bool click;
    bool armed;
    double along;  // m; 0: nothing sent
  };
  const Case cases[] = {
      {"return, nothing hovered", false, false, true, 400},
      {"click, nothing hovered", false, true, true, 400},
      {"return on a hovered prop", true, false, true, 250},
      {"click with nothing armed", false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Architect_Run r;
    r.on();
    // Turned a quarter about y: the nose looks along -x.
    r.g.session.run.flight.ship.orientation = normalize(Quat{0, std::sin(0.7853982f), 0, std::cos(0.7853982f)});
    if (c.hovered) r.g.session.connection.link.told.props.push_back(prop("p1", Vec3d{-250, 0, 0}));
    // One step from model 0, which is why the message names the second model in the table.
    if (c.armed) r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
    r.key(SDL_SCANCODE_RIGHT, SDLK_RIGHT);  // the next prop's yaw, with nothing hovered yet
    // Runs the highlight, so that the hovered prop and its distance are known before the placing.
    r.step();
    if (c.click) {
      r.button(SDL_BUTTON_LEFT, true);
      r.button(SDL_BUTTON_LEFT, false);
    } else {
      r.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
    }
    const std::vector<std::string> got = r.sent();
    if (c.along == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // (Along the nose as the highlight measured it.)
    const float along = c.hovered ? r.a().hover_along : r.a().place_reach;
    EXPECT_NEAR(along, c.along, 1e-3);
    const Vec3 nose = rotate(r.g.session.run.flight.ship.orientation, Vec3{0, 0, -1});
    // Repeats the arithmetic of the placing, float direction times double distance, because
    // positions are rounded to the millimetre and appear in the text with three decimals.
    const Vec3i at = kShip + mm_from_m(to_f64(nose) * double(along));
    // The single press of the right arrow made the yaw 0.2 and left the pitch at 0.
    const Quat q = quat_from_yaw_pitch(0.2f, 0.0f);
    const std::string want = R"({"t":"prop_place","token":")" + kToken + R"(","model":"console_body","p2":[)" +
                             f3(double(at.x) / 1000) + "," + f3(double(at.y) / 1000) + "," +
                             f3(double(at.z) / 1000) + R"(],"q2":[)" + f3(q.x) + "," + f3(q.y) + "," + f3(q.z) +
                             "," + f3(q.w) + R"(],"scale":1.000})";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], want);
    // Placing disarms, so a second press would not drop another copy.
    EXPECT_FALSE(r.a().place_pending);
  }
}

TEST_F(Architect, HighlightCases) {
  struct Case {
    const char* what;
    Vec3d off;
    float scale;
    float reach;
    bool hovered;
  };
  // The cases come in pairs on either side of a limit: between 4 and 6 m for the nearest distance,
  // the reach for the farthest, and about 60 m and 80 m aside for the two scales tried.
  const Case cases[] = {
      {"4 m ahead", ahead(4), 1, 400, false},
      {"6 m ahead", ahead(6), 1, 400, true},
      {"450 m at reach 400", ahead(450), 1, 400, false},
      {"450 m at reach 500", ahead(450), 1, 500, true},
      {"behind", ahead(-100), 1, 400, false},
      {"scale 0.1 at 1000 m, 59 m aside", ahead(1000, 59), 0.1f, 2000, true},
      {"scale 0.1 at 1000 m, 61 m aside", ahead(1000, 61), 0.1f, 2000, false},
      {"scale 2 at 100 m, 79 m aside", ahead(100, 79), 2, 400, true},
      {"scale 2 at 100 m, 81 m aside", ahead(100, 81), 2, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Link_Prop> props = {prop("x", c.off, c.scale)};
    const Architect_Hover h = architect_highlight(props, kShip, Vec3d{0, 0, -1}, c.reach);
    EXPECT_EQ(h.index, c.hovered ? 0 : -1);
    // When nothing is hit the distance is the reach itself, so callers can use it as the beam's
    // length without asking which case it was.
    EXPECT_FLOAT_EQ(h.along, c.hovered ? float(-c.off.z) : c.reach);
  }
  // The nearest along the nose wins, whatever the list order.
  const std::vector<Link_Prop> props = {prop("far", ahead(300)), prop("near", ahead(120, 3)), prop("off", ahead(50, 500))};
  const Architect_Hover h = architect_highlight(props, kShip, Vec3d{0, 0, -1}, 400);
  EXPECT_EQ(h.index, 1);
  EXPECT_FLOAT_EQ(h.along, 120);
}

// One wheel serves three purposes, and what is armed or hovered decides which: an armed model
// first, then a hovered prop, then the reach.
TEST_F(Architect, TheWheelTurnsIntoReachScaleOrTheHoveredPropsScale) {
  Architect_Run r;
  r.on();
  r.g.session.connection.link.told.props.push_back(prop("p1", ahead(450)));
  // At the starting reach of 400 the prop at 450 m lies just too far off to be hovered.
  r.step();
  EXPECT_EQ(r.a().hover_prop, -1);
  // One step multiplies the reach by 1.25, from 400 to 500.
  architect_wheel(r.a(), r.g.map_open, 1);
  r.step();  // the reach grows to 500 in this frame; the prop is found in the next
  EXPECT_FLOAT_EQ(r.a().place_reach, 500);
  // The steps stay until they are cleared, so without this the next frame would apply them again,
  // now to the prop that has come within reach.
  r.a().wheel_steps = 0;
  r.step();
  EXPECT_EQ(r.a().hover_prop, 0);
  EXPECT_TRUE(r.sent().empty());

  // A shrink below 0.1 stops at 0.1 and still reports.
  r.g.session.connection.link.told.props[0].scale = 0.105f;
  r.a().wheel_steps = -3;
  r.step();
  EXPECT_FLOAT_EQ(r.g.session.connection.link.told.props[0].scale, 0.1f);
  // Scaling leaves the prop where it is, yet the message carries the full place and rotation along
  // with the new scale.
  const Vec3i p = r.g.session.connection.link.told.props[0].position;
  const std::string want = R"({"t":"prop_update","token":")" + kToken + R"(","to":"p1","p2":[)" +
                           f3(double(p.x) / 1000) + "," + f3(double(p.y) / 1000) + "," + f3(double(p.z) / 1000) +
                           R"(],"q2":[0.000,0.000,0.000,1.000],"scale":0.100})";
  EXPECT_EQ(r.sent(), std::vector<std::string>{want});

  // Armed: the wheel scales the next prop.
  r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
  r.a().wheel_steps = 100;
  r.step();
  EXPECT_FLOAT_EQ(r.a().place_scale, 500);
  // The next prop exists only on this side, so changing its scale sends nothing.
  EXPECT_TRUE(r.sent().empty());

  // The reach's bounds.
  r.key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  // With a prop hovered the steps would go to its scale, so the list is emptied to leave the reach
  // as the only target.
  r.g.session.connection.link.told.props.clear();
  r.a().wheel_steps = -100;
  r.step();
  EXPECT_FLOAT_EQ(r.a().place_reach, 25);
  r.a().wheel_steps = 100;
  r.step();
  EXPECT_FLOAT_EQ(r.a().place_reach, 100000);
}

// Holding stores the prop's place in the ship's frame, each step puts it back there, and the far
// end is told once, at the release.
TEST_F(Architect, AHeldPropRidesWithTheShipAndIsReportedOnRelease) {
  Architect_Run r;
  r.on();
  r.g.session.connection.link.told.props.push_back(prop("held", ahead(200, 10)));
  r.step();
  ASSERT_EQ(r.a().hover_prop, 0);
  // Both are needed: the button event picks the prop up, and the step reads the state of the
  // button to go on carrying it.
  r.g.mouse.middle_down = true;
  r.button(SDL_BUTTON_MIDDLE, true);
  EXPECT_EQ(r.a().drag_prop_id, "held");
  // The ship moves 1 km and turns a quarter about y; the prop keeps its place
  // in the ship's frame. Wheel steps change nothing while it is held.
  r.g.session.run.flight.ship.position = kShip + Vec3i{1000000, 0, 0};
  r.g.session.run.flight.ship.orientation = normalize(Quat{0, std::sin(0.7853982f), 0, std::cos(0.7853982f)});
  const float reach = r.a().place_reach;
  r.a().wheel_steps = 2;
  r.step();
  EXPECT_FLOAT_EQ(r.a().place_reach, reach);
  EXPECT_FLOAT_EQ(r.g.session.connection.link.told.props[0].scale, 1.0f);
  EXPECT_EQ(r.a().hover_prop, -1);
  const Vec3d rel = m_between(r.g.session.run.flight.ship.position, r.g.session.connection.link.told.props[0].position);
  // The prop was held at 10 to the right and 200 ahead, (10, 0, -200). The quarter turn takes
  // ahead to -x and right to -z, which gives (-200, 0, -10) from the ship's new place.
  EXPECT_NEAR(rel.x, -200, 0.01);
  EXPECT_NEAR(rel.z, -10, 0.01);
  // Nothing goes out while it is carried, or each frame would send a message.
  EXPECT_TRUE(r.sent().empty());
  r.g.mouse.middle_down = false;
  r.button(SDL_BUTTON_MIDDLE, false);
  const std::vector<std::string> got = r.sent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(R"("t":"prop_update","token":")" + kToken + R"(","to":"held")"), std::string::npos);
  EXPECT_TRUE(r.a().drag_prop_id.empty());

  // A held prop gone from the list by release: no message, the id is freed.
  r.a().wheel_steps = 0;  // (as the next event step does)
  r.step();
  r.button(SDL_BUTTON_MIDDLE, true);
  ASSERT_EQ(r.a().drag_prop_id, "held");
  // The server may remove a prop at any time, so the release has to find it by id and accept that
  // it is gone.
  r.g.session.connection.link.told.props.clear();
  r.button(SDL_BUTTON_MIDDLE, false);
  EXPECT_TRUE(r.sent().empty());
  EXPECT_TRUE(r.a().drag_prop_id.empty());
}

TEST_F(Architect, ArrowsTurnTheHoveredPropAboutWorldAxesElseTheNextPlacement) {
  struct Case {
    SDL_Scancode sc;
    SDL_Keycode k;
    Quat q;
    float yaw, pitch;
  };
  // The sine and cosine of 0.1, half of the 0.2 rad that one press turns.
  const float s = 0.0998334f, c = 0.9950042f;
  const Case cases[] = {
      {SDL_SCANCODE_RIGHT, SDLK_RIGHT, {0, s, 0, c}, 0.2f, 0},
      {SDL_SCANCODE_LEFT, SDLK_LEFT, {0, -s, 0, c}, -0.2f, 0},
      {SDL_SCANCODE_DOWN, SDLK_DOWN, {-s, 0, 0, c}, 0, -0.2f},
      {SDL_SCANCODE_UP, SDLK_UP, {s, 0, 0, c}, 0, 0.2f},
  };
  for (const Case& k : cases) {
    Architect_Run r;
    r.on();
    // With no prop in the list yet, the press goes to the yaw or pitch of the next placement.
    r.key(k.sc, k.k);
    EXPECT_FLOAT_EQ(r.a().place_yaw, k.yaw);
    EXPECT_FLOAT_EQ(r.a().place_pitch, k.pitch);
    Link_Prop p = prop("t1", ahead(100));
    // A tilted start, because from the identity a turn about the world's axes and one about the
    // prop's own would give the same result.
    p.rotation = normalize(Quat{0.1f, 0.2f, 0.3f, 0.9f});
    const Quat before = p.rotation;
    r.g.session.connection.link.told.props.push_back(p);
    r.step();
    r.key(k.sc, k.k);
    // The turn stands on the left, which makes it a turn about the world axis. In the other order
    // it would follow the prop's own tilt.
    const Quat want = k.q * before;
    const Quat got = r.g.session.connection.link.told.props[0].rotation;
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
    EXPECT_FLOAT_EQ(got.w, want.w);
    const std::vector<std::string> sent = r.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("q2":[)" + f3(want.x) + "," + f3(want.y) + "," + f3(want.z) + "," + f3(want.w) + "]"),
              std::string::npos);
    EXPECT_FLOAT_EQ(r.a().place_yaw, k.yaw);  // unchanged by the turn of the prop
  }
}

// Delete acts only on a hovered prop. Backspace also takes the nearest one within 1000 m, and does
// so without a question when nothing is hovered or a model is armed.
TEST_F(Architect, DeletingByConfirmationOrAtOnce) {
  struct Case {
    const char* what;
    Vec3d off;       // the only prop
    SDL_Scancode sc;
    SDL_Keycode k;
    bool armed;      // a model armed before the key
    bool confirms;   // a confirmation opens
    bool at_once;    // prop_delete sent at once
    bool taken;      // the architect took the key
  };
  const Case cases[] = {
      {"backspace, hovered", ahead(300), SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, false, true, false, true},
      {"delete, hovered", ahead(300), SDL_SCANCODE_DELETE, SDLK_DELETE, false, true, false, true},
      {"backspace, 800 m aside", Vec3d{800, 0, 0}, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, false, false, true, true},
      {"backspace, 1200 m aside", Vec3d{1200, 0, 0}, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, false, false, false, true},
      {"delete, nothing hovered", Vec3d{800, 0, 0}, SDL_SCANCODE_DELETE, SDLK_DELETE, false, false, false, false},
      // Armed, the hovered prop is not asked about: the nearest within
      // 1000 m goes at once (here the hovered one itself).
      {"backspace, armed, hovered", ahead(300), SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true, false, true, true},
      {"backspace, armed, 800 m aside", Vec3d{800, 0, 0}, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true, false, true,
       true},
      {"backspace, armed, 1200 m aside", Vec3d{1200, 0, 0}, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true, false,
       false, true},
      {"delete, armed, hovered", ahead(300), SDL_SCANCODE_DELETE, SDLK_DELETE, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Architect_Run r;
    r.on();
    // The quote in the id must be escaped in the message; left bare it would end the JSON string
    // early.
    r.g.session.connection.link.told.props.push_back(prop("d\"1", c.off, 1, "station_anchorage"));
    r.step();
    // Set directly and not through a bracket key, so that the chosen model and the hover from the
    // step stay as they are.
    r.a().place_pending = c.armed;
    // Called directly, because the return value, which tells the caller whether to go on to the
    // ordinary handling, is not visible through the key helper.
    EXPECT_EQ(architect_keys(r.a(), r.g.session.connection.link, r.g.session.run.flight.ship, architect_token(r.g.app), uint32_t(c.sc), int32_t(c.k)),
              c.taken);
    if (!c.taken) r.key(c.sc, c.k);  // the ordinary handling, as key_command goes on
    EXPECT_EQ(r.a().delete_prop_id, c.confirms ? "d\"1" : "");
    const std::string del = R"({"t":"prop_delete","token":")" + kToken + R"(","to":"d\"1"})";
    EXPECT_EQ(r.sent(), c.at_once ? std::vector<std::string>{del} : std::vector<std::string>{});
    EXPECT_EQ(r.a().place_pending, c.armed);  // the model stays armed
    EXPECT_TRUE(r.g.session.run.events.toasts.empty());  // Delete's ordinary handling does nothing
    EXPECT_FALSE(r.g.shell.open);
    // The rest concerns the answer to an open question, so cases without one end here.
    if (!c.confirms) continue;
    EXPECT_EQ(r.a().delete_model, "station_anchorage");
    r.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
    // The message goes out only now, and it is the same as the one sent at once in the other
    // cases.
    EXPECT_EQ(r.sent(), std::vector<std::string>{del});
    EXPECT_EQ(cues, std::vector<Ui_Cue>{Ui_Cue::Click});
    EXPECT_TRUE(r.a().delete_prop_id.empty());
  }
}

TEST_F(Architect, AConfirmationSwallowsOtherKeysAndEscapeKeepsTheProp) {
  Architect_Run r;
  r.on();
  r.g.session.connection.link.told.props.push_back(prop("keep", ahead(300)));
  r.step();
  r.key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
  ASSERT_EQ(r.a().delete_prop_id, "keep");
  // G (dock), ] and a left click do nothing while the question is open.
  r.key(SDL_SCANCODE_G, SDLK_g);
  r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
  EXPECT_FALSE(r.a().place_pending);
  // Armed by hand, so that the click would place a prop if the question did not stop it. The
  // bracket key could not arm it, as just shown.
  r.a().place_pending = true;
  r.button(SDL_BUTTON_LEFT, true);
  r.a().place_pending = false;
  EXPECT_TRUE(r.sent().empty());
  EXPECT_FALSE(r.g.shell.open);
  // The prompt, centred, in the overlay.
  r.g.overlay.text.clear();
  architect_prompts(r.a(), r.g.shell.open, r.g.overlay);
  ASSERT_FALSE(r.g.overlay.text.empty());
  // The bounds start beyond any screen position, so the first glyph sets both.
  float lo = 1e9f, hi = -1e9f;
  for (const Text_Vertex& v : r.g.overlay.text) {
    lo = std::min(lo, v.pos[0]);
    hi = std::max(hi, v.pos[0]);
  }
  // The middle of the text, from its leftmost to its rightmost vertex. The margin allows for
  // glyphs that do not fill their advance.
  EXPECT_NEAR((lo + hi) / 2, 640, 12);
  r.key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  EXPECT_EQ(cues, std::vector<Ui_Cue>{Ui_Cue::Back});
  EXPECT_TRUE(r.a().delete_prop_id.empty());
  EXPECT_FALSE(r.g.shell.open);  // Escape ended the question, not the flight
  EXPECT_TRUE(r.sent().empty());
  EXPECT_EQ(r.g.session.connection.link.told.props.size(), 1u);
  // Emptied again, since the overlay is only added to and would still hold the first prompt.
  r.g.overlay.text.clear();
  architect_prompts(r.a(), r.g.shell.open, r.g.overlay);
  EXPECT_TRUE(r.g.overlay.text.empty());
}

TEST_F(Architect, ThePromptShowsOnlyPrintableBytes) {
  EXPECT_EQ(architect_delete_prompt("crystal"), "DELETE crystal?");
  // Each unprintable byte becomes one dash, so the accented letter, two bytes in UTF-8, gives two.
  // The length is passed explicitly to state that all six bytes belong to the text.
  EXPECT_EQ(architect_delete_prompt(std::string("a\x01\x7f\xc3\xa9z", 6)), "DELETE a----z?");
  EXPECT_EQ(architect_delete_prompt(""), "DELETE ?");
}

// Draws are only recorded in a list, so their matrices can be checked without a GPU. Their order
// is fixed: the beam, its end sphere, then the spheres round the hovered prop.
TEST_F(Architect, TheBeamItsEndAndTheHoverSpheres) {
  Architect_Run r;
  r.on();
  Camera cam;
  cam.position = kShip;
  cam.orientation = Quat{0, 0, 0, 1};
  Renderer ren;
  Render_Frame f;
  // Empty meshes will do, as only the transforms and tints of the recorded draws are looked at.
  const Mesh cube{}, sphere{};
  // Nothing hovered: the beam at reach 400 and the end sphere of scale 4.8.
  architect_draw_with(r.a(), r.g.session.connection.link.told.props, r.g.session.run.flight.ship, ren, f, cam, cube, sphere);
  ASSERT_EQ(ren.draws.size(), 2u);
  const Mat4& beam = ren.draws[0].model;
  EXPECT_FLOAT_EQ(beam.at(2, 2), -400);  // along the nose, the reach long
  // The length of the beam's first axis, squared. Its direction is left open, because any turn
  // about the beam itself is as good as another.
  EXPECT_FLOAT_EQ(beam.at(0, 0) * beam.at(0, 0) + beam.at(1, 0) * beam.at(1, 0), 0.35f * 0.35f);
  // The beam starts 4 m ahead of the ship, so with a reach of 400 its middle is at 4 + 200 and its
  // end at 404.
  EXPECT_FLOAT_EQ(beam.at(2, 3), -204);  // centred 4 m + reach / 2 ahead
  EXPECT_FLOAT_EQ(ren.draws[0].tint.x, 0.4f);
  EXPECT_FLOAT_EQ(ren.draws[0].emissive_strength, 3.0f);
  EXPECT_FLOAT_EQ(ren.draws[1].model.at(2, 3), -404);
  EXPECT_FLOAT_EQ(ren.draws[1].model.at(0, 0), 4.8f);
  EXPECT_FLOAT_EQ(ren.draws[1].emissive_strength, 3.2f);

  // A hovered prop of scale 2 at 150 m: the beam ends there, amber, and four
  // spheres stand 110 m round it.
  ren.draws.clear();
  r.g.session.connection.link.told.props.push_back(prop("h", ahead(150), 2));
  r.step();
  architect_draw_with(r.a(), r.g.session.connection.link.told.props, r.g.session.run.flight.ship, ren, f, cam, cube, sphere);
  // The beam, the end sphere and four spheres, two to the sides and two above and below.
  ASSERT_EQ(ren.draws.size(), 6u);
  EXPECT_FLOAT_EQ(ren.draws[0].model.at(2, 2), -150);
  EXPECT_FLOAT_EQ(ren.draws[0].tint.y, 0.75f);
  EXPECT_FLOAT_EQ(ren.draws[2].model.at(0, 3), 110);
  EXPECT_FLOAT_EQ(ren.draws[3].model.at(0, 3), -110);
  EXPECT_FLOAT_EQ(ren.draws[4].model.at(1, 3), 110);
  EXPECT_FLOAT_EQ(ren.draws[5].model.at(2, 3), -150);
  EXPECT_FLOAT_EQ(ren.draws[5].model.at(0, 0), 6.6f);

  // Armed: no end sphere (the armed model is the model code's).
  ren.draws.clear();
  r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
  architect_draw_with(r.a(), r.g.session.connection.link.told.props, r.g.session.run.flight.ship, ren, f, cam, cube, sphere);
  // One fewer than before: the hovered prop keeps its four spheres and only the end sphere is
  // gone.
  EXPECT_EQ(ren.draws.size(), 5u);

  // Off: nothing.
  ren.draws.clear();
  r.key(SDL_SCANCODE_F9, SDLK_F9);
  architect_draw_with(r.a(), r.g.session.connection.link.told.props, r.g.session.run.flight.ship, ren, f, cam, cube, sphere);
  EXPECT_TRUE(ren.draws.empty());
}

// Armed, the beam ends in the model as it would be placed: each of its meshes
// at the end point, turned by the yaw, scaled, in the green ghost tint times
// the mesh's own colour. A model that did not load leaves the end empty.
TEST_F(Architect, TheArmedModelStandsAtTheBeamsEnd) {
  Architect_Run r;
  r.on();
  r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
  ASSERT_TRUE(r.a().place_pending);
  r.a().place_scale = 2.5f;
  // A quarter turn, which moves the x axis wholly onto -z and so makes a wrong sign or order easy
  // to see.
  r.a().place_yaw = float(M_PI / 2);
  Camera cam;
  cam.position = kShip;
  cam.orientation = Quat{0, 0, 0, 1};
  Renderer ren;
  Render_Frame f;
  const Mesh cube{}, sphere{};
  // The first mesh keeps its default colour and so shows the ghost tint unchanged. The second has
  // its own colour, to show that the two are multiplied.
  std::vector<Model_Mesh> armed(2);
  armed[1].base_color[0] = 0.5f;
  armed[1].base_color[1] = 0.25f;
  armed[1].emissive_strength = 1.5f;

  architect_draw_with(r.a(), r.g.session.connection.link.told.props, r.g.session.run.flight.ship, ren, f, cam, cube, sphere, &armed);
  ASSERT_EQ(ren.draws.size(), 3u);  // the beam, then the two meshes
  for (size_t i = 1; i < 3; ++i) {
    const Mat4& m = ren.draws[i].model;
    EXPECT_NEAR(m.at(0, 3), 0, 1e-4f);
    EXPECT_NEAR(m.at(1, 3), 0, 1e-4f);
    // The default reach of 400 plus the 4 m at which the beam starts.
    EXPECT_NEAR(m.at(2, 3), -404, 1e-3f);
    // A quarter turn about y: the model's x axis along -z, 2.5 long.
    EXPECT_NEAR(m.at(2, 0), -2.5f, 1e-4f);
    EXPECT_NEAR(m.at(0, 0), 0, 1e-4f);
    EXPECT_NEAR(m.at(1, 1), 2.5f, 1e-4f);
  }
  EXPECT_FLOAT_EQ(ren.draws[1].tint.x, 0.5f);
  EXPECT_FLOAT_EQ(ren.draws[1].tint.y, 1.2f);
  EXPECT_FLOAT_EQ(ren.draws[1].tint.z, 0.7f);
  // The ghost's 0.5 times the mesh's 0.5, and below it 1.2 times 0.25, which is 0.3.
  EXPECT_FLOAT_EQ(ren.draws[2].tint.x, 0.25f);
  EXPECT_FLOAT_EQ(ren.draws[2].tint.y, 0.3f);
  EXPECT_FLOAT_EQ(ren.draws[2].emissive_strength, 1.5f);

  ren.draws.clear();
  // No meshes at all, as for a model that failed to load. The end sphere does not come back in its
  // place, so the beam is the only draw.
  architect_draw_with(r.a(), r.g.session.connection.link.told.props, r.g.session.run.flight.ship, ren, f, cam, cube, sphere, nullptr);
  EXPECT_EQ(ren.draws.size(), 1u);
}

// The props come from the server and may hold anything. After each action of the mode the draws,
// the kept state and the messages must all still hold finite numbers.
TEST_F(Architect, HostilePropListsNeitherCrashNorDrawNonFiniteVertices) {
  // The distance from one end of the range to the other does not fit in 64 bits, so subtracting
  // such positions as integers would overflow.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Takes the position as it is in millimetres. The helper used elsewhere adds an offset to the
  // ship's place and could not reach the ends of the range.
  auto raw = [](std::string id, Vec3i at, float scale, std::string model = "m") {
    Link_Prop p;
    p.id = std::move(id);
    p.model = std::move(model);
    p.position = at;
    p.rotation = Quat{0, 0, 0, 1};
    p.scale = scale;
    return p;
  };
  struct Case {
    const char* what;
    std::vector<Link_Prop> props;
    Vec3i ship;
  };
  std::vector<Link_Prop> many;
  // Spread over 10 to 909 m ahead and up to 6 m aside, so that a great many of them compete for
  // the highlight.
  for (int i = 0; i < 10000; ++i) many.push_back(prop("n" + std::to_string(i), ahead(10 + i % 900, i % 7), 0.5f));
  Link_Prop bad_rot = prop("rot", ahead(100));
  // A NaN in a rotation spreads through each product it enters, so it must be stopped before the
  // matrices and the messages.
  bad_rot.rotation = Quat{nan, 0, 0, 0};
  const std::vector<Case> cases = {
      {"ends of the range", {raw("hi", {kMax, kMax, kMax}, 1), raw("lo", {kMin, kMin, kMin}, 1)}, kShip},
      {"ship at the end of the range", {raw("lo", {kMin, kMin, kMin}, 1), raw("z", {kMax, 0, kMin}, 1)},
       {kMax, kMax, kMax}},
      {"prop at the range's end straight ahead", {raw("edge", {0, 0, kMin}, 1)}, {0, 0, kMax}},
      {"nan and zero scale", {prop("bad", ahead(100), nan), prop("zero", ahead(200), 0)}, kShip},
      {"infinite scale", {prop("big", ahead(100), std::numeric_limits<float>::infinity())}, kShip},
      {"empty and duplicate ids", {prop("", ahead(100)), prop("dup", ahead(200)), prop("dup", ahead(300))}, kShip},
      {"control and non-ASCII names", {prop("\x01\"\\", ahead(100), 1, std::string("\x1b[2J\xff\x00", 7))}, kShip},
      {"a turned prop of bad rotation", {bad_rot}, kShip},
      {"10,000 props", many, kShip},
  };
  // Opened outside the loop, so the search for the token covers the lines of all cases together.
  testing_support::Log_Capture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Architect_Run r;
    r.on();
    r.g.session.run.flight.ship.position = c.ship;
    r.g.session.connection.link.told.props = c.props;
    Camera cam;
    cam.position = c.ship;
    Renderer ren;
    Render_Frame f;
    // Every action the mode has, on whatever is hovered.
    for (int round = 0; round < 2; ++round) {
      r.step();
      r.button(SDL_BUTTON_MIDDLE, true);
      // The state is set after the press and cleared before the release, so that the step between
      // them carries the prop as a held one.
      r.g.mouse.middle_down = true;
      r.step();
      r.g.mouse.middle_down = false;
      r.button(SDL_BUTTON_MIDDLE, false);
      r.step();
      // The first round shrinks far past the lower bound and the second grows from whatever the
      // first left behind.
      r.a().wheel_steps = round == 0 ? -40.0f : 3.0f;
      r.step();
      r.a().wheel_steps = 0;
      r.key(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
      r.key(SDL_SCANCODE_UP, SDLK_UP);
      r.key(SDL_SCANCODE_DELETE, SDLK_DELETE);
      architect_prompts(r.a(), r.g.shell.open, r.g.overlay);
      // Ends the question if Delete opened one, so that Backspace and Return below can go through
      // a fresh one to the deletion.
      r.key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
      r.key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
      r.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
      // Arms a model, so that the Return after it sends a placement at whatever distance the
      // hostile list has produced.
      r.key(SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
      r.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
      architect_draw_with(r.a(), r.g.session.connection.link.told.props, r.g.session.run.flight.ship, ren, f, cam, Mesh{}, Mesh{});
    }
    // The list is not cleared between the rounds, and each round draws at least the beam.
    EXPECT_GE(ren.draws.size(), 2u);
    for (const Mesh_Draw& d : ren.draws) EXPECT_TRUE(finite(d.model));
    EXPECT_TRUE(std::isfinite(r.a().hover_along));
    EXPECT_TRUE(std::isfinite(r.a().place_reach));
    EXPECT_TRUE(std::isfinite(r.a().place_scale));
    for (const std::string& m : r.sent()) {
      // Printing a NaN or an infinity as a number would leave these words in the text, and JSON
      // has no such numbers, so the message could not be read.
      EXPECT_EQ(m.find("nan"), std::string::npos) << m;
      EXPECT_EQ(m.find("inf"), std::string::npos) << m;
    }
  }
  // The token is a secret: in no log line, and in no toast.
  for (const auto& e : logs.logs()) EXPECT_EQ(e.text.find(kToken), std::string::npos) << e.text;
  for (const std::string& l : logs.stderr_lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
  for (const std::string& l : logs.stdout_lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
}

}  // namespace architect_test
}  // namespace
