// The headless bot: the game program without window, renderer or sound,
// logging in to a game server over the link, flying a scripted path and
// ending with an exit code that says whether the server behaved. The plain
// bot flies a circle and asks to dock; the race bot joins a race and flies
// its rings over the race channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "net/net_race.h"

struct Link;

// What the bot takes from the command line.
struct Bot_Options {
  std::string server;  // "--connect=", host:port
  std::string player;  // "--player=", player id and name
  std::string mode;    // "--mode="
  bool race = false;   // "--bot-race"
  Vec3d at;            // "--at=", world metres
};

// Exit codes.
constexpr int kBotOk = 0;
constexpr int kBotFailed = 1;
constexpr int kBotUsage = 2;

// The whole run: 0 success, 1 failure, 2 no server address.
int bot_run(const Bot_Options& options);

// The race part of bot_run, on a link that has connected; the link is
// destroyed before it returns.
int bot_race_loop(const Bot_Options& options, Link& link);

// ---------------------------------------------------------------------------
// The pieces of the race run, open to tests.

// Where the race bot is in the ring list: the next ring, and whether it has
// reached that ring's approach point and now heads for the exit point.
struct Bot_Ring_Course {
  size_t next = 0;
  bool exiting = false;
};

constexpr double kBotRingLead = 25.0;  // m before and beyond each ring
constexpr double kBotRaceStep = 40.0;  // m flown per tick

// One tick of ring flying: `offset` (metres from the race origin) moves
// straight toward the current target by 40 m, or onto it when it is 40 m
// away or less. True when that tick completed a ring (its exit point was
// reached). Nothing when every ring is done.
bool bot_ring_step(const std::vector<Race_Ring>& rings, Bot_Ring_Course& course, Vec3d& offset);

// Applies and empties the link's race events: roster entries are stored and
// a result is printed ("bot <player>: RESULT <payload>"). True when a result
// came; entries after it in the same batch are still applied.
bool bot_race_events(Link& link, Race& race, const std::string& player);
