// The face table of a KVL volume: outward normal, the two tangents and the
// corner quad of each face in the volume's own frame.
#include "world/kvl.h"

namespace {
const Kvl_Face_Axes kFaceAxes[kKvlFaceCount] = {
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 3, 7, 5}},   // RIGHT
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 4, 6, 2}},   // LEFT
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {2, 6, 7, 3}},   // TOP
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 5, 4}},   // BOTTOM
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {4, 5, 7, 6}},    // FRONT
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0, 2, 3, 1}},  // BACK
};
}  // namespace

const Kvl_Face_Axes* kvl_face_axes(Kvl_Face face) {
  return kvl_face_valid(face) ? &kFaceAxes[uint8_t(face)] : nullptr;
}
