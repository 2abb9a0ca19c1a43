// Filing the survey with the game server's registry when the ship docks.
#pragma once

struct Link;
struct System_Scene;

// Sends every record's unfiled cells as "file_coverage" messages of at most
// 1500 cells, with the link's system id and the body's frame code. A chunk
// leaves the unfiled list only once its frame was sent; from the first chunk
// that could not go (link not active, open and unclosed, or a failed write)
// the cells stay for the next docking. A record whose body is not in the
// scene keeps its cells.
void link_coverage_message(System_Scene& scene, Link& link);

// When the link holds a registry list not yet folded: clears that flag and
// folds the lists into the scene's records.
void coverage_fold_registry(System_Scene& scene, Link& link);
