// A mine's large level read beside the frames for a dive offer, and its
// meshes going up a share at a time: the record the game keeps for it (the
// steps that fill it are game_dive.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "view/kvl_mesh.h"
#include "world/kvl.h"

// A level read aside (kDiveReadAsideVolumes) goes up in steps of
// kDiveUploadStepBytes, one or more a frame: steps follow each other while
// the frame has spent less than half the time the last frame took on them,
// within these bounds.
constexpr uint64_t kDiveUploadStepBytes = kKvlUploadStepBytes;
constexpr double kDiveUploadSecondsMin = 0.004;
constexpr double kDiveUploadSecondsMax = 0.25;

struct Dive_Level_Read {
  Kvl level;
  Kvl_Prepared meshes;  // planned: built a share at a time as they go up
  bool has_meshes = false;  // false when the cache holds the level's set already
};

// How far the read has gone: the level's rooms gone through for their
// meshes, of how many (both 0 while the file is read).
struct Dive_Read_Progress {
  std::atomic<uint32_t> rooms_done{0};
  std::atomic<uint32_t> rooms{0};
};

// The read for the offer the session set aside under `ticket` (0: none).
// When the session drops that offer the read is dropped: its meshes gone
// up are released, and its thread's result, still to come, is discarded
// when it comes (Dive_Reads_Dropped).
struct Dive_Reading {
  uint64_t ticket = 0;
  std::string file;
  std::future<Dive_Level_Read> job;  // valid while the file is read
  std::shared_ptr<Dive_Read_Progress> progress;  // shared with the job
  bool read = false;                 // read: `level` holds it, its meshes go up
  Kvl level;
  Kvl_Upload upload;
  size_t parts = 0;  // of the upload
};

// Reads dropped while their threads still run: each is discarded once its
// thread ends, without the frame waiting for it.
using Dive_Reads_Dropped = std::vector<std::future<Dive_Level_Read>>;
