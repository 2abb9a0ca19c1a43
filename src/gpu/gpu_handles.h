// Opaque handles of the gpu layer (see gpu/gpu.h for the operations).
#pragma once

struct Gpu_Device;
struct Gpu_Buffer;
struct Gpu_Texture;
struct Gpu_Sampler;
struct Gpu_Shader;
struct Gpu_Pipeline;
struct Gpu_Command_Buffer;
struct Gpu_Transfer_Buffer;
