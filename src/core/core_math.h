// Small vector, quaternion and matrix types used across the game.
//
// World positions are 64-bit integer millimetres (Vec3i). Everything handed
// to the GPU is camera-relative 32-bit float metres (Vec3). Quaternions are
// Hamilton quaternions stored (x, y, z, w). Matrices are 4 x 4 floats,
// column-major, applied to column vectors: m[col * 4 + row].
#pragma once

#include <cmath>
#include <cstdint>

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.14159265358979323846f;

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
struct Vec3d {
  double x = 0, y = 0, z = 0;
};
struct Vec3i {
  int64_t x = 0, y = 0, z = 0;
};
struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};
struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
};
struct Quatd {
  double x = 0, y = 0, z = 0, w = 1;
};
struct Mat4 {
  float m[16] = {};  // column-major
  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }
};

// ---- f32 vectors
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
inline Vec3& operator-=(Vec3& a, Vec3 b) { return a = a - b; }
inline Vec3& operator*=(Vec3& a, float s) { return a = a * s; }
inline bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// Unit vector; a zero, tiny or non-finite vector gives `fallback` so no NaN
// ever leaves a normalisation.
Vec3 normalize_or(Vec3 a, Vec3 fallback);
inline Vec3 normalize(Vec3 a) { return normalize_or(a, Vec3{0, 0, 0}); }

// ---- f64 vectors
inline Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator-(Vec3d a) { return {-a.x, -a.y, -a.z}; }
inline Vec3d operator*(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3d operator*(double s, Vec3d a) { return a * s; }
inline Vec3d operator/(Vec3d a, double s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3d& operator+=(Vec3d& a, Vec3d b) { return a = a + b; }
inline Vec3d& operator-=(Vec3d& a, Vec3d b) { return a = a - b; }
inline Vec3d& operator*=(Vec3d& a, double s) { return a = a * s; }
inline bool operator==(Vec3d a, Vec3d b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline double dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d cross(Vec3d a, Vec3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3d a) { return std::sqrt(dot(a, a)); }
Vec3d normalize_or(Vec3d a, Vec3d fallback);
inline Vec3d normalize(Vec3d a) { return normalize_or(a, Vec3d{0, 0, 0}); }

inline Vec3 to_f32(Vec3d a) { return {float(a.x), float(a.y), float(a.z)}; }
inline Vec3d to_f64(Vec3 a) { return {a.x, a.y, a.z}; }

// ---- integer millimetre positions
// Sums and differences saturate at the ends of the range instead of
// overflowing: outside input (a server's cruise cap, a manifest's orbits) can
// carry a position there, and every later step must stay defined.
inline int64_t i64_add_sat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
inline int64_t i64_sub_sat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? INT64_MAX : INT64_MIN;
}
inline Vec3i operator+(Vec3i a, Vec3i b) { return {i64_add_sat(a.x, b.x), i64_add_sat(a.y, b.y), i64_add_sat(a.z, b.z)}; }
inline Vec3i operator-(Vec3i a, Vec3i b) { return {i64_sub_sat(a.x, b.x), i64_sub_sat(a.y, b.y), i64_sub_sat(a.z, b.z)}; }
inline bool operator==(Vec3i a, Vec3i b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(Vec3i a, Vec3i b) { return !(a == b); }

// Float to signed 64-bit integer, truncating toward zero, with every value
// defined: NaN gives 0, values beyond the range saturate to its ends. (A plain
// cast of such values is undefined behaviour in C++.)
int64_t i64_trunc_sat(double v);
// Same for 32-bit.
int32_t i32_trunc_sat(double v);
// floor() then saturating conversion (lattice and cell indices).
int64_t i64_floor_sat(double v);

// Metres to whole millimetres: trunc(metres x 1000), saturating as above.
inline int64_t mm_from_m(double metres) { return i64_trunc_sat(metres * 1000.0); }
inline Vec3i mm_from_m(Vec3d metres) { return {mm_from_m(metres.x), mm_from_m(metres.y), mm_from_m(metres.z)}; }
// Millimetre offset (b - a) in metres, formed in integers first so that
// positions far from the origin lose nothing before the subtraction.
inline Vec3d m_between(Vec3i a, Vec3i b) {
  const Vec3i d = b - a;
  return {double(d.x) * 0.001, double(d.y) * 0.001, double(d.z) * 0.001};
}
inline Vec3d m_from_mm(Vec3i a) { return {double(a.x) * 0.001, double(a.y) * 0.001, double(a.z) * 0.001}; }

// ---- quaternions (Hamilton product, unit quaternions rotate vectors)
Quat operator*(Quat a, Quat b);
Quatd operator*(Quatd a, Quatd b);
inline Quat conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
inline Quatd conjugate(Quatd q) { return {-q.x, -q.y, -q.z, q.w}; }
// Normalised; a zero or non-finite quaternion gives the identity.
Quat normalize(Quat q);
Quatd normalize(Quatd q);
Quat quat_axis_angle(Vec3 axis, float angle);  // axis need not be unit
Quatd quat_axis_angle(Vec3d axis, double angle);
Vec3 rotate(Quat q, Vec3 v);
Vec3d rotate(Quatd q, Vec3d v);
// Shortest-arc spherical interpolation; plain linear interpolation (then
// normalised) when |a . b| exceeds `linear_above`.
Quat slerp(Quat a, Quat b, float t, float linear_above = 0.9995f);
inline Quat to_f32(Quatd q) { return {float(q.x), float(q.y), float(q.z), float(q.w)}; }
inline Quatd to_f64(Quat q) { return {q.x, q.y, q.z, q.w}; }

// The rotation whose columns are c0, c1, c2 (an orthonormal basis), taken
// from the largest of the trace and the diagonal so no division is by a small
// number; normalised.
Quatd quat_from_columns(Vec3d c0, Vec3d c1, Vec3d c2);

// q_yaw x q_pitch: yaw about +y, then pitch about +x, normalised.
Quat quat_from_yaw_pitch(float yaw, float pitch);

// ---- matrices
Mat4 mat4_identity();
Mat4 operator*(const Mat4& a, const Mat4& b);
Vec4 operator*(const Mat4& m, Vec4 v);
Mat4 mat4_translation(Vec3 t);
Mat4 mat4_scale(Vec3 s);
Mat4 mat4_from_quat(Quat q);
Vec3 mat4_transform_point(const Mat4& m, Vec3 p);
Vec3 mat4_transform_dir(const Mat4& m, Vec3 d);
// General inverse; a singular matrix gives the identity.
Mat4 mat4_inverse(const Mat4& m);

struct Trs {
  Vec3 translation{0, 0, 0};
  Quat rotation{0, 0, 0, 1};
  Vec3 scale{1, 1, 1};
};
Mat4 mat4_from_trs(const Trs& trs);
