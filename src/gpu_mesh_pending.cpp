// Until the gpu layer lands, meshes and textures are never created: every
// caller sees what it sees with no device.
#include "gpu_mesh.h"

Mesh mesh_upload(Gpu_Device*, const std::vector<Mesh_Vertex>&, const std::vector<uint32_t>&) { return Mesh{}; }
void mesh_release(Gpu_Device*, Mesh& mesh) { mesh = Mesh{}; }
Gpu_Texture* texture_create_rgba8(Gpu_Device*, const uint8_t*, int, int) { return nullptr; }
void texture_release(Gpu_Device*, Gpu_Texture*) {}
