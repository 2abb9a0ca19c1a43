/*
 * Does the arithmetic behind the vector, quaternion and matrix types, in float and, for vectors
 * and quaternions, partly in double. The functions are pure: they share no state and return new
 * values. Degenerate input is settled where it would divide by zero or overflow a cast, by a
 * fallback, the identity or a saturated integer. Quaternion builders lean on the normalisers,
 * while rotate and the matrix builder take the quaternion as given, so callers must hand those a
 * unit one.
 */
#include "core/core_math.h"

#include <limits>

Vec3 normalize_or(Vec3 a, Vec3 fallback) {
  float len = length(a);
  // Written as !(len > ...) so that a NaN length fails the test too. Large input can also land
  // here: (1e20, 0, 0) squares to 1e40, past the float range, so its length is infinite and the
  // fallback is returned, as given and not normalised.
  if (!(len > 1e-20f) || !std::isfinite(len)) return fallback;
  return a / len;
}

Vec3d normalize_or(Vec3d a, Vec3d fallback) {
  double len = length(a);
  // Squares underflow first: a vector shorter than about 1e-162 already has length 0 here.
  if (!(len > 1e-300) || !std::isfinite(len)) return fallback;
  return a / len;
}

int64_t i64_trunc_sat(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // -2^63 is itself a valid int64_t, so including it in the test changes nothing.
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int32_t i32_trunc_sat(double v) {
  if (std::isnan(v)) return 0;
  // Both 32-bit ends are exact in a double, so 2147483647.5 gives the maximum, the same as
  // truncating it would.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Rounds down rather than toward zero, so cells keep one width across the origin: -0.5 gives -1
// and 0.5 gives 0, where truncation would put both in cell 0.
int64_t i64_floor_sat(double v) {
  if (std::isnan(v)) return 0;
  return i64_trunc_sat(std::floor(v));
}

// The order matters: rotating by a * b applies b first, then a. With a = (1, 0, 0, 0) and b = (0,
// 1, 0, 0) the product is (0, 0, 1, 0); swapped, z is -1. The result is not normalised, so
// rounding builds up over long chains.
Quat operator*(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
          a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quatd operator*(Quatd a, Quatd b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
          a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat normalize(Quat q) {
  float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A default Quat has w = 1, so this is the identity and not a zero quaternion.
  if (!(len > 1e-20f) || !std::isfinite(len)) return Quat{};
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

Quatd normalize(Quatd q) {
  double len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(len > 1e-300) || !std::isfinite(len)) return Quatd{};
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// Uses the half angle because a quaternion acts twice on a vector. Axis (0, 2, 0) with angle pi
// gives about (0, 1, 0, 0). A zero axis still turns by the angle, about +y.
Quat quat_axis_angle(Vec3 axis, float angle) {
  Vec3 n = normalize_or(axis, Vec3{0, 1, 0});
  float s = std::sin(angle * 0.5f);
  return {n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f)};
}

Quatd quat_axis_angle(Vec3d axis, double angle) {
  Vec3d n = normalize_or(axis, Vec3d{0, 1, 0});
  double s = std::sin(angle * 0.5);
  return {n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5)};
}

Vec3 rotate(Quat q, Vec3 v) {
  // v + 2w(u x v) + 2u x (u x v), u the vector part
  Vec3 u{q.x, q.y, q.z};
  // With t = 2(u x v) the formula needs just two cross products. For a quarter turn about +y, u =
  // (0, 0.7071, 0) and v = (0, 0, 1) give t = (1.4142, 0, 0), and the sum is (1, 0, 0). A non-unit
  // q would distort the length, since nothing divides by it.
  Vec3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

Vec3d rotate(Quatd q, Vec3d v) {
  Vec3d u{q.x, q.y, q.z};
  Vec3d t = cross(u, v) * 2.0;
  return v + t * q.w + cross(u, t);
}

Quat slerp(Quat a, Quat b, float t, float linear_above) {
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation, so flipping b when the dot product is negative takes the
  // shorter way round.
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // Near-equal inputs make sin(theta) close to 0, and rounding can push d above 1, where acos
  // gives NaN. Keeping linear_above below 1 sends both cases here; 0.9995 means an angle of about
  // 0.032 radians.
  if (d > linear_above) {
    Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    return normalize(r);
  }
  float theta = std::acos(d);
  float s = std::sin(theta);
  // The weights are 1 and 0 at t = 0. At t = 0.5 with theta = pi/2 both are about 0.7071.
  float wa = std::sin((1 - t) * theta) / s;
  float wb = std::sin(t * theta) / s;
  return normalize(Quat{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb});
}

Quatd quat_from_columns(Vec3d c0, Vec3d c1, Vec3d c2) {
  const double m00 = c0.x, m10 = c0.y, m20 = c0.z;
  const double m01 = c1.x, m11 = c1.y, m21 = c1.z;
  const double m02 = c2.x, m12 = c2.y, m22 = c2.z;
  const double tr = m00 + m11 + m22;
  Quatd q;
  // In each branch s is four times the component being solved for. The identity has trace 3, so s
  // = 4 and w = 1; a half turn about x has trace -1 and m00 = 1, so the next branch gives s = 4
  // and x = 1.
  if (tr > 0) {
    const double s = std::sqrt(tr + 1.0) * 2;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25 * s};
  } else if (m00 > m11 && m00 > m22) {
    const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2;
    q = {0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2;
    q = {(m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s};
  }
  return normalize(q);
}

Quat quat_from_yaw_pitch(float yaw, float pitch) {
  float cy = std::cos(yaw * 0.5f), sy = std::sin(yaw * 0.5f);
  float cp = std::cos(pitch * 0.5f), sp = std::sin(pitch * 0.5f);
  // The product of (0, sy, 0, cy) and (sp, 0, 0, cp) with its zero terms dropped. Normalising also
  // turns a non-finite angle into the identity.
  return normalize(Quat{cy * sp, sy * cp, -sy * sp, cy * cp});
}

Mat4 mat4_identity() {
  Mat4 r;
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
  return r;
}

// Applied to a vector, the product does b first, then a. The sum goes into a separate matrix, so
// an operand may also be the target of the assignment.
Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(row, k) * b.at(k, c);
      r.at(row, c) = s;
    }
  return r;
}

Vec4 operator*(const Mat4& m, Vec4 v) {
  return {m.at(0, 0) * v.x + m.at(0, 1) * v.y + m.at(0, 2) * v.z + m.at(0, 3) * v.w,
          m.at(1, 0) * v.x + m.at(1, 1) * v.y + m.at(1, 2) * v.z + m.at(1, 3) * v.w,
          m.at(2, 0) * v.x + m.at(2, 1) * v.y + m.at(2, 2) * v.z + m.at(2, 3) * v.w,
          m.at(3, 0) * v.x + m.at(3, 1) * v.y + m.at(3, 2) * v.z + m.at(3, 3) * v.w};
}

Mat4 mat4_translation(Vec3 t) {
  Mat4 r = mat4_identity();
  // Elements 12 to 14 are the top three rows of the last column, which w = 1 adds to a point.
  r.m[12] = t.x;
  r.m[13] = t.y;
  r.m[14] = t.z;
  return r;
}

Mat4 mat4_scale(Vec3 s) {
  Mat4 r;
  r.m[0] = s.x;
  r.m[5] = s.y;
  r.m[10] = s.z;
  r.m[15] = 1;
  return r;
}

Mat4 mat4_from_quat(Quat q) { return mat4_from_trs(Trs{{0, 0, 0}, q, {1, 1, 1}}); }

// The resulting w is dropped without dividing by it, so this suits affine matrices and not
// perspective ones.
Vec3 mat4_transform_point(const Mat4& m, Vec3 p) {
  Vec4 r = m * Vec4{p.x, p.y, p.z, 1};
  return {r.x, r.y, r.z};
}

// With w = 0 the translation drops out, but scale still changes the length.
Vec3 mat4_transform_dir(const Mat4& m, Vec3 d) {
  Vec4 r = m * Vec4{d.x, d.y, d.z, 0};
  return {r.x, r.y, r.z};
}

// Builds the transposed cofactors, then divides them by the determinant. For a scale of (2, 1, 1),
// inv[0] = 1, inv[5] = 2 and det = 2, giving 0.5 and 1 on the diagonal.
Mat4 mat4_inverse(const Mat4& mat) {
  const float* m = mat.m;
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // The first row of the cofactor table times the first column of the matrix, reusing values
  // already worked out.
  float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Just an exact zero counts as singular; a tiny determinant is still divided by.
  if (det == 0 || !std::isfinite(det)) return mat4_identity();
  Mat4 r;
  for (int i = 0; i < 16; ++i) r.m[i] = inv[i] / det;
  return r;
}

// Scales first, then rotates, then translates, by multiplying each rotation column by its axis
// scale. With a quarter turn about z and sx = 2, the first column is about (0, 2, 0), so +x lands
// on +y at twice the length.
Mat4 mat4_from_trs(const Trs& t) {
  float x = t.rotation.x, y = t.rotation.y, z = t.rotation.z, w = t.rotation.w;
  float sx = t.scale.x, sy = t.scale.y, sz = t.scale.z;
  Mat4 r;
  r.m[0] = sx * (1 - 2 * (y * y + z * z));
  r.m[1] = sx * (2 * (x * y + z * w));
  r.m[2] = sx * (2 * (x * z - y * w));
  r.m[3] = 0;
  r.m[4] = sy * (2 * (x * y - z * w));
  r.m[5] = sy * (1 - 2 * (x * x + z * z));
  r.m[6] = sy * (2 * (y * z + x * w));
  r.m[7] = 0;
  r.m[8] = sz * (2 * (x * z + y * w));
  r.m[9] = sz * (2 * (y * z - x * w));
  r.m[10] = sz * (1 - 2 * (x * x + y * y));
  r.m[11] = 0;
  r.m[12] = t.translation.x;
  r.m[13] = t.translation.y;
  r.m[14] = t.translation.z;
  r.m[15] = 1;
  return r;
}
