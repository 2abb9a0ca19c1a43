// Models a server names mid-run (the props), loaded beside the frames.
//
// A file of the installation up to kModelLoadInFrameBytes loads where it is
// first asked for, as model_get and anim_model_get load it (every model the
// game ships is a few kilobytes, and a prop naming one is drawn in the frame
// that meets it). A larger file would hold that frame for seconds: it is
// read, opened, flattened and its PNGs decoded on the loader thread while
// the frames go on, then uploaded by the frames a share at a time, and it
// joins the two caches with its last share just as the two loaders would
// have left them. Until then the prop is not drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct Gpu_Device;

constexpr uint64_t kModelLoadInFrameBytes = 64 * 1024;

// What one frame's step uploads at most: vertices, indices and texels. Each
// mesh and texture counts as at least kModelUploadItemBytes, for what its
// buffers and submission cost beside its bytes: a model of many small parts
// goes up at most 128 of them a frame.
constexpr uint64_t kModelUploadStepBytes = uint64_t(8) << 20;
constexpr uint64_t kModelUploadItemBytes = 64 * 1024;

// Whether the caches hold what drawing `name` as a prop takes: the animated
// model, and the static one when that has no clip. True also for a name
// whose file is small, missing or refused: the caller's anim_model_get and
// model_get then load or refuse it at once. False while a larger file loads;
// the first such call starts its load.
bool model_loader_ready(std::string_view name);

// Once a frame: the models the loader thread has read go up, at most
// `max_bytes` a call (a step's first mesh or texture whatever its size), each
// joining the caches with its last share.
void model_loader_step(Gpu_Device* device, uint64_t max_bytes);

// Loads started and not yet in the caches.
size_t model_loader_pending();

// Ends the loader thread (once the file in hand is read) and drops every load
// not yet in the caches, releasing what of it went up. Called before the
// caches are destroyed; a later load starts the thread again.
void model_loader_stop(Gpu_Device* device);
