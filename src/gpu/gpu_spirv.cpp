/*
 * Edits and checks SPIR-V code held as a vector of 32-bit words. Both entry points walk the
 * instructions from word 5, stepping by the length stored in each one. The rewrite only gathers
 * positions and ids on its walk, so a refusal comes before any word has changed; it then patches
 * storage classes in place and inserts new instructions. The layout check reads the header and the
 * lengths and looks at no operands.
 */
#include "gpu/gpu_spirv.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t kMagic = 0x07230203;
constexpr uint32_t kVersion13 = 0x00010300;

// Opcodes, storage classes and decorations used here.
constexpr uint32_t kOpExtension = 10;
constexpr uint32_t kOpCapability = 17;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpTypeForwardPointer = 39;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kStorageStorageBuffer = 12;
constexpr uint32_t kDecorationNonWritable = 24;
constexpr std::string_view kStorageBufferExtension = "SPV_KHR_storage_buffer_storage_class";

// SPIR-V keeps annotations together ahead of the types, so the end of the last one is a legal
// place for more decorations.
bool is_annotation(uint32_t op) {
  // OpDecorate .. OpGroupMemberDecorate, OpDecorateId, OpDecorateString, OpMemberDecorateString
  return (op >= 71 && op <= 75) || op == 332 || op == 5632 || op == 5633;
}

// The literal string starting at words[at] (nul-terminated, packed little end first).
std::string_view literal(const std::vector<uint32_t>& words, size_t at, size_t end) {
  const char* p = reinterpret_cast<const char*>(words.data() + at);
  // Bounded by the instruction's end, so a string without its nul does not read into what follows.
  const size_t max = (end - at) * 4;
  return std::string_view(p, strnlen(p, max));
}

}  // namespace

bool spirv_uniform_blocks_to_storage(std::vector<uint32_t>& words) {
  if (words.size() < 5 || words[0] != kMagic) return false;
  const bool needs_extension = words[1] < kVersion13;
  bool has_extension = false;
  size_t after_capabilities = 0, after_annotations = 0;
  std::vector<uint32_t> variables, non_writable;
  std::vector<size_t> storage_class_words;  // positions of Uniform storage-class operands
  for (size_t i = 5; i < words.size();) {
    // The first word packs length and opcode: 0x00040047 is four words of opcode 71, OpDecorate.
    const uint32_t count = words[i] >> 16, op = words[i] & 0xFFFFu;
    // A length of 0 would never advance the loop, and one too long would index past the vector.
    if (count == 0 || i + count > words.size()) return false;
    const size_t end = i + count;
    if (op == kOpCapability) after_capabilities = end;
    if (op == kOpExtension && count > 1 && literal(words, i + 1, end) == kStorageBufferExtension) has_extension = true;
    if (is_annotation(op)) after_annotations = end;
    if (op == kOpDecorate && count >= 3 && words[i + 2] == kDecorationNonWritable) non_writable.push_back(words[i + 1]);
    if ((op == kOpTypePointer || op == kOpTypeForwardPointer) && count >= 3 && words[i + 2] == kStorageUniform)
      storage_class_words.push_back(i + 2);
    // OpVariable holds result type, result id, then storage class, so the class sits one word
    // further on than in the pointer types.
    if (op == kOpVariable && count >= 4 && words[i + 3] == kStorageUniform) {
      storage_class_words.push_back(i + 3);
      variables.push_back(words[i + 2]);
    }
    i = end;
  }
  if (storage_class_words.empty()) return true;
  if (after_annotations == 0 || (needs_extension && after_capabilities == 0)) return false;

  for (size_t at : storage_class_words) words[at] = kStorageStorageBuffer;
  std::vector<uint32_t> decorations;
  for (uint32_t v : variables) {
    // Variables that already carry the decoration are skipped, so none gets it twice.
    if (std::find(non_writable.begin(), non_writable.end(), v) != non_writable.end()) continue;
    decorations.insert(decorations.end(), {(3u << 16) | kOpDecorate, v, kDecorationNonWritable});
  }
  // Later position first, so the earlier one stays where it was found.
  words.insert(words.begin() + static_cast<std::ptrdiff_t>(after_annotations), decorations.begin(), decorations.end());
  if (needs_extension && !has_extension) {
    // One word for the opcode, then the 36 characters and a nul rounded up to whole words: (36 +
    // 4) / 4 + 1 = 11. The zero fill supplies the nul.
    std::vector<uint32_t> ext((kStorageBufferExtension.size() + 4) / 4 + 1, 0);
    std::memcpy(ext.data() + 1, kStorageBufferExtension.data(), kStorageBufferExtension.size());
    ext[0] = (static_cast<uint32_t>(ext.size()) << 16) | kOpExtension;
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(after_capabilities), ext.begin(), ext.end());
  }
  return true;
}

const char* spirv_layout_error(const std::vector<uint32_t>& words) {
  if (words.size() < 5) return "SPIR-V code is shorter than its 5-word header";
  if (words[0] != kMagic) return "not SPIR-V code (wrong magic number)";
  if (words[3] == 0 || words[4] != 0) return "SPIR-V header is damaged (id bound 0 or schema not 0)";
  for (size_t i = 5; i < words.size();) {
    const size_t n = words[i] >> 16;
    if (n == 0) return "SPIR-V instruction with a word count of 0";
    // Compared with what is left instead of adding to i, so the sum cannot overflow.
    if (n > words.size() - i) return "SPIR-V instruction runs past the end of the code";
    i += n;
  }
  return nullptr;
}
