// A mine's large level read beside the frames for a dive offer, and its
// meshes going up a share at a time: the record the game keeps for it (the
// steps that fill it are game_dive.h).
#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "view/kvl_mesh.h"
#include "world/kvl.h"

// A level read aside (kDiveReadAsideVolumes) goes up at most
// kDiveUploadStepBytes a frame.
constexpr uint64_t kDiveUploadStepBytes = uint64_t(8) << 20;

struct Dive_Level_Read {
  Kvl level;
  Kvl_Prepared meshes;
  bool has_meshes = false;  // false when the cache holds the level's set already
};

struct Dive_Reading {
  std::string offer;  // the offer text that named the file
  std::string file;
  std::future<Dive_Level_Read> job;  // valid while the file is read
  bool read = false;                 // read: `level` holds it, its meshes go up
  Kvl level;
  Kvl_Upload upload;
};
