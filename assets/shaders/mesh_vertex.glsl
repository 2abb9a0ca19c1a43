// The lit-mesh vertex stage shared by single and instanced draws:
// camera-relative positions, normals turned by the model's cofactor matrix
// (correct under non-uniform scale).
layout(location = 0) in vec3 in_pos;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;

layout(location = 0) out vec3 v_pos;     // camera-relative metres
layout(location = 1) out vec3 v_normal;  // world axes, not unit
layout(location = 2) out vec2 v_uv;
layout(location = 3) out float v_shade;  // the normal's own length: terrain carries its crater shading in it
layout(location = 4) flat out mat3 v_turn;  // rotation part of the model (terrain: body to world axes)
layout(location = 7) flat out vec4 v_instance;  // tint factor, added emission strength

void mesh_vertex(mat4 clip_from_model, mat4 model, vec4 instance) {
  v_pos = (model * vec4(in_pos, 1.0)).xyz;
  mat3 m = mat3(model);
  mat3 cof = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
  float det = dot(m[0], cof[0]);
  v_normal = cof * in_normal * (det < 0.0 ? -1.0 : 1.0);
  v_shade = length(in_normal);
  v_turn = m;
  v_uv = in_uv;
  v_instance = instance;
  gl_Position = clip_from_model * vec4(in_pos, 1.0);
}
