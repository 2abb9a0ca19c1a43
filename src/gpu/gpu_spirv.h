// SPIR-V rewriting done by the gpu layer when it creates a shader module.
// CPU-only.
#pragma once

#include <cstdint>
#include <vector>

// Turns every uniform block of the module (variables of storage class
// Uniform) into a read-only storage buffer with the same layout: the storage
// class becomes StorageBuffer (with its extension declared for modules older
// than SPIR-V 1.3) and each such variable is decorated NonWritable. Images and
// samplers (UniformConstant) are untouched. False, leaving `words` as they
// were, when the words do not read as a SPIR-V module.
bool spirv_uniform_blocks_to_storage(std::vector<uint32_t>& words);

// Why `words` is not laid out as a SPIR-V module (null when it is): the
// five-word header with the magic number, then instructions whose word counts
// cover the rest exactly. Handing anything else to the driver is undefined.
const char* spirv_layout_error(const std::vector<uint32_t>& words);
