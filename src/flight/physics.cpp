#include "flight/physics.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/core_log.h"

Physics_Fault physics_fault_for_tests = Physics_Fault::None;

namespace {

// Collision layers: rocks are static and collide only with moving bodies;
// rocks never collide with rocks.
constexpr int kLayerStatic = 1 << 0;
constexpr int kLayerMoving = 1 << 1;

constexpr float kShipConvexRadius = 0.05f;
constexpr float kShipRestitution = 0.35f;
// Every body's own friction; pairs combine as the geometric mean.
constexpr float kBodyFriction = 0.2f;

bool g_initialised = false;

// Contact materials combine the way the race's tuning assumes: the livelier
// restitution of the two wins (so the ship's 0.35 bounces off a rock that has
// none), and friction is the geometric mean.
btScalar combine_restitution(const btCollisionObject* a, const btCollisionObject* b) {
  return std::max(a->getRestitution(), b->getRestitution());
}
btScalar combine_friction(const btCollisionObject* a, const btCollisionObject* b) {
  return std::sqrt(a->getFriction() * b->getFriction());
}

btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 vec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace

struct Physics_World {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;  // rocks first, the ship last
  btRigidBody* ship = nullptr;                       // borrowed from `bodies`

  ~Physics_World() {
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }
};

Race_Physics::Race_Physics() = default;
Race_Physics::~Race_Physics() = default;
Race_Physics::Race_Physics(Race_Physics&&) noexcept = default;
Race_Physics& Race_Physics::operator=(Race_Physics&&) noexcept = default;

bool physics_global_init() {
  // A test fault stands for the library refusing, whatever happened before.
  if (physics_fault_for_tests == Physics_Fault::Global_Init) {
    physics_fault_for_tests = Physics_Fault::None;
    return false;
  }
  if (g_initialised) return true;
  gCalculateCombinedRestitutionCallback = combine_restitution;
  gCalculateCombinedFrictionCallback = combine_friction;
  g_initialised = true;
  return true;
}

void race_physics_destroy(Race_Physics& rp) {
  rp.world.reset();
  rp.ship_body = 0;
  rp.force_scale = 0;
  rp.ready = false;
}

int64_t race_physics_body_count(const Race_Physics& rp) {
  return rp.world ? int64_t(rp.world->bodies.size()) : 0;
}

static std::unique_ptr<Physics_World> make_world() {
  if (physics_fault_for_tests == Physics_Fault::World_Create) {
    physics_fault_for_tests = Physics_Fault::None;
    return nullptr;
  }
  // The library reports running out of memory by throwing; nothing else in
  // the game unwinds, so it becomes the ordinary failure here.
  try {
    return std::make_unique<Physics_World>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool race_physics_init(Race_Physics& rp, const Ship_Def& def, const Ship_State& ship, Vec3i origin_mm,
                       std::span<const Physics_Rock> rocks) {
  race_physics_destroy(rp);
  if (!physics_global_init()) {
    LOG_WARN("physics: global init failed — instance physics disabled");
    return false;
  }
  std::unique_ptr<Physics_World> w = make_world();
  if (!w) {
    LOG_WARN("physics: physics system create failed");
    return false;
  }
  w->world.setGravity(btVector3(0, 0, 0));

  // The ship must always get its body, so rocks past the body limit stay out.
  size_t rock_count = rocks.size();
  if (rock_count > size_t(kPhysicsMaxBodies - 1)) {
    LOG_WARN("physics: {} rocks over the body limit left out", rock_count - size_t(kPhysicsMaxBodies - 1));
    rock_count = size_t(kPhysicsMaxBodies - 1);
  }
  w->shapes.reserve(rock_count + 1);
  w->bodies.reserve(rock_count + 1);
  for (size_t i = 0; i < rock_count; ++i) {
    const Physics_Rock& r = rocks[i];
    auto shape = std::make_unique<btSphereShape>(float(r.radius_m));
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shape.get());
    info.m_startWorldTransform.setOrigin(bt(to_f32(r.pos_m)));
    info.m_friction = kBodyFriction;
    auto body = std::make_unique<btRigidBody>(info);
    w->world.addRigidBody(body.get(), kLayerStatic, kLayerMoving);
    w->shapes.push_back(std::move(shape));
    w->bodies.push_back(std::move(body));
  }

  const Vec3 half = def.size * 0.5f;
  auto box = std::make_unique<btBoxShape>(bt(half));
  box->setMargin(kShipConvexRadius);
  // Mass at the density of water, as the force scale below assumes.
  const float volume = def.size.x * def.size.y * def.size.z;
  const float body_mass = volume * 1000.0f;
  btVector3 inertia(0, 0, 0);
  box->calculateLocalInertia(body_mass, inertia);
  btRigidBody::btRigidBodyConstructionInfo info(body_mass, nullptr, box.get(), inertia);
  const Quat q = ship.orientation;
  Vec3 rel = to_f32(m_between(origin_mm, ship.position));
  info.m_startWorldTransform = btTransform(btQuaternion(q.x, q.y, q.z, q.w), bt(rel));
  info.m_linearDamping = 0;
  info.m_angularDamping = 0;
  info.m_friction = kBodyFriction;
  info.m_restitution = kShipRestitution;
  auto body = std::make_unique<btRigidBody>(info);
  body->setLinearVelocity(bt(ship.velocity));
  body->setAngularVelocity(bt(rotate(q, ship.angular_velocity)));
  // Applied forces do not wake a sleeping body: the ship never sleeps.
  body->setActivationState(DISABLE_DEACTIVATION);
  w->world.addRigidBody(body.get(), kLayerMoving, kLayerStatic | kLayerMoving);
  w->ship = body.get();
  w->shapes.push_back(std::move(box));
  w->bodies.push_back(std::move(body));

  rp.world = std::move(w);
  rp.ship_body = int64_t(rp.world->bodies.size());  // 1-based: 0 means none
  rp.force_scale = volume * 1000.0f / def.mass;
  rp.ready = true;
  return true;
}

void race_physics_step(Race_Physics& rp, Ship_Def& def, Ship_State& ship, const Flight_Tuning& tuning,
                       const Flight_Input& input, Vec3i origin_mm) {
  if (!rp.ready || !rp.world) return;
  btRigidBody* body = rp.world->ship;
  Thrust_Sum thrust = allocate_thrust(def, ship, tuning, input);
  Vec3 force = rotate(ship.orientation, thrust.force) * rp.force_scale;
  Vec3 torque = rotate(ship.orientation, thrust.torque) * rp.force_scale;
  body->applyCentralForce(bt(force));
  body->applyTorque(bt(torque));
  // Exactly one step of 1/60 s (no sub-stepping, no interpolation).
  rp.world->world.stepSimulation(kFixedStep, 0, kFixedStep);

  const btTransform& t = body->getWorldTransform();
  const btVector3& p = t.getOrigin();
  ship.position = origin_mm + Vec3i{i64_trunc_sat(double(p.x() * 1000.0f)), i64_trunc_sat(double(p.y() * 1000.0f)),
                                    i64_trunc_sat(double(p.z() * 1000.0f))};
  ship.remainder = {};
  btQuaternion r = t.getRotation();
  ship.orientation = normalize(Quat{r.x(), r.y(), r.z(), r.w()});
  ship.velocity = vec(body->getLinearVelocity());
  ship.angular_velocity = rotate(conjugate(ship.orientation), vec(body->getAngularVelocity()));
}
