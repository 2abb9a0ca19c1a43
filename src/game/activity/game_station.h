// The station window's side of docking: its choices of the frame turned
// into loop state (the dock tab, the bay, the selected slot) and requests
// to the server. The loop calls docked_actions after the interface and
// LAUNCH (step 28). Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct Game;
struct Ui_Actions;
struct Bay_State;

// The station window's choices of this frame, in their fixed order: the
// dock tab, the bay, the selected slot, a list's new place, and the
// requests to the server.
void docked_actions(Game& g, const Ui_Actions& a);

// Before the interface: a new docking starts the window's lists at their
// tops, another selected slot its option lists.
void station_lists_step(Game& g);

// Before the interface: the views of the tab the window shows (or of the
// bay) that were not asked for in this docking are asked for now, so a tab
// kept from an earlier docking or session shows its view, or that it waits
// for it.
void station_views_ask(Game& g);

// The bay socket with this id (the last when several have it), -1 none.
int64_t bay_socket_index(const Bay_State& bay, const std::string& id);
