/*
 * Moves survey cells both ways between the scene's records and the server: unfiled cells go out in
 * chunks and leave the list as they are sent, and a newly received registry list is folded back in
 * once.
 */
#include "net/net_coverage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "world/scene_coverage.h"
#include "world/scene_frames.h"
#include "world/scene_system.h"

void link_coverage_message(System_Scene& scene, Link& link) {
  for (auto& [key, record] : scene.coverage) {
    if (record.unfiled.empty()) continue;
    const int64_t body = coverage_body_of(scene, key);
    if (body < 0) continue;
    const std::vector<std::string> chunks =
        client_msg_file_coverage(link.system.system_id, body_frame_code(scene.bodies[size_t(body)]), record.unfiled);
    size_t filed = 0;
    for (const std::string& chunk : chunks) {
      if (!ws_try_send_text(link.conn.ws, chunk)) break;
      // The cap matters for a short last chunk: of 3200 cells, three sent chunks count as 3200,
      // not 4500, which keeps the erase inside the list.
      filed = std::min(record.unfiled.size(), filed + kCoverageChunkCells);
    }
    record.unfiled.erase(record.unfiled.begin(), record.unfiled.begin() + std::ptrdiff_t(filed));
  }
}

void coverage_fold_registry(System_Scene& scene, Link& link) {
  if (!link.raised.coverage_new) return;
  link.raised.coverage_new = false;
  coverage_fold_registry(scene, std::span<const Coverage_Registry_Entry>(link.told.coverage));
}
