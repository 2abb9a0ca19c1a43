#include "render/model_loader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_assets.h"
#include "platform/fs.h"
#include "render/anim_model.h"
#include "render/model.h"

namespace {

// One file's load: what the caches lack, the loader thread's reading, then
// the frames' uploads.
struct Model_Load {
  std::string name;
  std::string path;
  bool want_anim = false;    // the animated cache has no entry of the name
  bool want_static = false;  // nor the static one (taken when the animated model has no clip)

  // Read on the loader thread. Each model's meshes go up from its groups.
  Anim_Model anim;
  std::vector<Model_Group> anim_groups;
  Model model;
  std::vector<Model_Group> static_groups;
  bool static_taken = false;       // the static model joins its cache
  std::vector<Gltf_Image> images;  // per material, decoded once (empty: none)

  // Uploaded by the frames: the groups in order, the animated model's first.
  size_t next = 0;
  std::vector<Model_Mesh> uploaded;
};

// The reading, as anim_model_get and then model_get would do it, but on one
// read and one open of the file: the animated model, and the static one when
// that has no clip.
void read_load(Model_Load& load) {
  load.anim.name = load.model.name = load.name;
  load.static_taken = load.want_static;
  const std::optional<std::string> bytes =
      model_file_read(load.path, load.want_anim ? "glTF anim: cannot read " : "glTF: cannot read ");
  if (!bytes) return;
  Gltf_Doc doc;
  if (!gltf_open(*bytes, doc, load.path)) return;
  if (load.want_anim) {
    load.anim.ok = gltf_parse_anim(doc, load.anim, load.anim_groups);
    if (!load.anim.ok) load.anim_groups.clear();
    load.static_taken = load.want_static && !(load.anim.ok && !load.anim.clips.empty());
  }
  if (load.static_taken) load.model.ok = gltf_parse_model(doc, load.static_groups);
  // The images the groups name, each decoded once; then nothing points into
  // the file's bytes any more.
  load.images.resize(gltf_parse_materials(doc).size());
  std::vector<bool> tried(load.images.size(), false);
  for (std::vector<Model_Group>* groups : {&load.anim_groups, &load.static_groups}) {
    for (Model_Group& g : *groups) {
      const int64_t k = g.material_index;
      if (k >= 0 && size_t(k) < load.images.size() && !tried[size_t(k)]) {
        tried[size_t(k)] = true;
        if (!model_group_image(g, load.path, load.images[size_t(k)])) load.images[size_t(k)] = Gltf_Image{};
      }
      g.material.image = {};
    }
  }
}

Model_Group& group_at(Model_Load& load, size_t k) {
  const size_t anim = load.anim_groups.size();
  return k < anim ? load.anim_groups[k] : load.static_groups[k - anim];
}

const Gltf_Image* image_of(const Model_Load& load, const Model_Group& g) {
  const int64_t k = g.material_index;
  if (k < 0 || size_t(k) >= load.images.size() || load.images[size_t(k)].rgba.empty()) return nullptr;
  return &load.images[size_t(k)];
}

// What a group's upload costs of a step: its bytes, each buffer pair and
// texture counted as at least kModelUploadItemBytes.
uint64_t group_bytes(const Model_Load& load, const Model_Group& g) {
  uint64_t bytes = std::max<uint64_t>(
      uint64_t(g.vertices.size()) * sizeof(Mesh_Vertex) + uint64_t(g.indices.size()) * sizeof(uint32_t),
      kModelUploadItemBytes);
  if (const Gltf_Image* image = image_of(load, g)) bytes += std::max<uint64_t>(image->rgba.size(), kModelUploadItemBytes);
  return bytes;
}

// Uploads the load's next groups while the step's bytes stay within
// `max_bytes` (the step's first group goes up whatever its size), the
// meshes in one batch; true once all of them are up.
bool upload_share(Gpu_Device* device, Model_Load& load, uint64_t max_bytes, uint64_t& spent, bool& any) {
  const size_t total = load.anim_groups.size() + load.static_groups.size();
  size_t end = load.next;
  while (end < total) {
    const uint64_t more = group_bytes(load, group_at(load, end));
    if (any && spent + more > max_bytes) break;
    spent += more;
    any = true;
    ++end;
  }
  std::vector<Mesh_Source> sources;
  for (size_t k = load.next; k < end; ++k) sources.push_back({&group_at(load, k).vertices, &group_at(load, k).indices});
  const std::vector<Mesh> meshes = mesh_upload_batch(device, sources);
  for (size_t k = load.next; k < end; ++k) {
    Model_Group& g = group_at(load, k);
    Gpu_Texture* texture = nullptr;
    if (const Gltf_Image* image = image_of(load, g))
      texture = texture_create_rgba8(device, image->rgba.data(), image->width, image->height);
    load.uploaded.push_back(model_mesh_of(g.material, meshes[k - load.next], texture));
    g.vertices = {};
    g.indices = {};
  }
  load.next = end;
  return end == total;
}

// The load's models join their caches.
void finish_load(Gpu_Device* device, Model_Load& load) {
  const auto split = load.uploaded.begin() + ptrdiff_t(load.anim_groups.size());
  if (load.want_anim) {
    load.anim.primitives.assign(load.uploaded.begin(), split);
    anim_cache_add(device, std::move(load.anim));
  }
  if (load.static_taken) {
    load.model.meshes.assign(split, load.uploaded.end());
    model_cache_add(device, std::move(load.model));
  }
}

struct Loader {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::unique_ptr<Model_Load>> to_read;  // under lock
  std::deque<std::unique_ptr<Model_Load>> read;     // under lock
  bool stopping = false;                            // under lock
  std::thread thread;

  // The frame thread's own.
  std::deque<std::unique_ptr<Model_Load>> uploading;
  std::unordered_set<std::string, Model_Name_Hash, std::equal_to<>> pending;

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> hold(lock);
    stopping = false;
  }
  // (A program that never stopped it still ends cleanly.)
  ~Loader() { stop(); }
};

Loader& loader() {
  static Loader l;
  return l;
}

void loader_main(Loader* l) {
  std::unique_lock<std::mutex> hold(l->lock);
  for (;;) {
    l->wake.wait(hold, [l] { return l->stopping || !l->to_read.empty(); });
    if (l->stopping) return;
    std::unique_ptr<Model_Load> load = std::move(l->to_read.front());
    l->to_read.pop_front();
    hold.unlock();
      read_load(*load);
      hold.lock();
    l->read.push_back(std::move(load));
  }
}

void start_load(Loader& l, std::string_view name, std::string path, bool want_anim, bool want_static) {
  auto load = std::make_unique<Model_Load>();
  load->name = std::string(name);
  load->path = std::move(path);
  load->want_anim = want_anim;
  load->want_static = want_static;
  l.pending.insert(load->name);
  {
    std::lock_guard<std::mutex> hold(l.lock);
    l.to_read.push_back(std::move(load));
  }
  if (!l.thread.joinable()) l.thread = std::thread(loader_main, &l);
  l.wake.notify_one();
}

}  // namespace

bool model_loader_ready(std::string_view name) {
  if (!model_name_valid(name)) return true;
  Loader& l = loader();
  if (l.pending.contains(name)) return false;
  const Anim_Model* anim = anim_model_find(name);
  if (anim && anim->ok && !anim->clips.empty()) return true;
  const bool have_static = model_find(name) != nullptr;
  if (anim && have_static) return true;
  std::string path = asset_path("assets/models/" + std::string(name) + ".glb");
  const std::optional<uint64_t> size = fs_util::regular_file_size(path);
  if (!size || *size <= kModelLoadInFrameBytes) return true;
  start_load(l, name, std::move(path), !anim, !have_static);
  return false;
}

void model_loader_step(Gpu_Device* device, uint64_t max_bytes) {
  Loader& l = loader();
  if (l.pending.empty()) return;
  {
    std::lock_guard<std::mutex> hold(l.lock);
    while (!l.read.empty()) {
      l.uploading.push_back(std::move(l.read.front()));
      l.read.pop_front();
    }
  }
  uint64_t spent = 0;
  bool any = false;
  while (!l.uploading.empty()) {
    Model_Load& load = *l.uploading.front();
    if (!upload_share(device, load, max_bytes, spent, any)) return;
    finish_load(device, load);
    l.pending.erase(load.name);
    l.uploading.pop_front();
  }
}

size_t model_loader_pending() { return loader().pending.size(); }

void model_loader_stop(Gpu_Device* device) {
  Loader& l = loader();
  l.stop();
  std::lock_guard<std::mutex> hold(l.lock);
  for (auto* list : {&l.to_read, &l.read, &l.uploading}) {
    for (std::unique_ptr<Model_Load>& load : *list) model_meshes_release(device, load->uploaded);
    list->clear();
  }
  l.pending.clear();
}
