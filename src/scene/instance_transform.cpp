// Instance transforms: position, rotation, scale and size setters, the cached subtree size, the
// world tree, camera-space coordinates and heading alignment. Called by the natives, jobs, takes
// and the frame driver's matrix pass. Every 16.16 product goes through 64 bits and every result
// that could leave 32 bits saturates, so large worlds never wrap.
#include <algorithm>

#include "render/device_lights.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "render/records/scene_records.h"

namespace {

// InstNearDistance multiplies the total size by kNearDistanceFactor and adds kNearDistanceBase.
constexpr int64_t kNearDistanceFactor = 6;
constexpr int64_t kNearDistanceBase = 37000;
// Angles are 16-bit: 65536 is a full turn, so 32768 is a half turn.
constexpr uint32_t kHalfTurn = 32768;
constexpr uint32_t kQuarterTurn = 16384;
constexpr uint32_t kThreeQuarterTurn = 49152;

// This multiplies two 16.16 values in 64 bits and rounds: 1.5 (0x18000) times 10 gives 15.
int64_t Round16(int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; }

// The rows of `matrix` dotted with (point - origin), each product rounded, as a vector.
FixedVector RotateInto(const FixedMatrix& matrix, const FixedVector& point, const FixedVector& origin) {
  // The differences are taken in 64 bits, so positions far apart do not wrap before the rotation.
  const int64_t d[3] = {int64_t{point.x} - origin.x, int64_t{point.y} - origin.y, int64_t{point.z} - origin.z};
  int32_t out[3];
  for (int row = 0; row < 3; ++row) {
    int64_t sum = 0;
    for (int c = 0; c < 3; ++c) sum += Round16(matrix.m[row][c], d[c]);
    out[row] = SaturateToInt32(sum);
  }
  return FixedVector{out[0], out[1], out[2], 0};
}

// scaledSize is the size times the largest scale component: size 100 with scale (1.0, 2.0, 0.5)
// gives 200. Children scaled with their parent get the same scale, and each instance touched has
// its cached total cleared.
void SetScaleOne(InstanceRecord* instance, int32_t x, int32_t y, int32_t z) {
  instance->scale = FixedVector{x, y, z, 0};
  instance->scaledSize = SaturateToInt32(Round16(instance->size, std::max({x, y, z})));
  instance->subtreeSize = -1;
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    if (child->flags & kInstScaledWithParent) SetScaleOne(child, x, y, z);
  }
}

// Every descendant's size is multiplied by size/oldSize, all with the same ratio: a child of 50,
// with the parent going from 100 to 200, becomes 100.
void ScaleChildSizes(InstanceRecord* instance, int32_t size, int32_t oldSize) {
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    child->size = MulDiv(child->size, size, oldSize);
    ScaleChildSizes(child, size, oldSize);
  }
}

// Angle16 of (x, y) from the arctangent table: 0 along +x, a quarter turn along +y.
uint32_t HeadingOf(int32_t x, int32_t y) {
  // A zero vector has no direction, and it is given heading 0.
  if (x == 0 && y == 0) return 0;
  const int64_t ax = x < 0 ? -int64_t{x} : x;
  const int64_t ay = y < 0 ? -int64_t{y} : y;
  const bool xMajor = ax >= ay;
  // The smaller component is divided by the larger one, so ratio runs from 0 to 65536 and the
  // table covers only the first eighth of a turn.
  const int64_t ratio = xMajor ? (ay << 16) / ax : (ax << 16) / ay;  // at most 1.0
  const uint32_t base = ArcTanTable[ratio];
  uint32_t angle;
  // The table angle is mirrored into the right octant. For example, x = -5, y = 3 is x-major with
  // negative x and y >= 0, so the heading is a half turn minus base.
  if (xMajor) {
    if (x > 0) angle = y >= 0 ? base : 0x10000 - base;
    else angle = y >= 0 ? kHalfTurn - base : kHalfTurn + base;
  } else {
    if (y > 0) angle = x >= 0 ? kQuarterTurn - base : kQuarterTurn + base;
    else angle = x < 0 ? kThreeQuarterTurn - base : kThreeQuarterTurn + base;
  }
  // The mask wraps 0x10000 to 0, which happens when x > 0, y < 0 and base is 0.
  return angle & 0xFFFF;
}

}  // namespace

void B3D_InstSetPos(InstanceRecord* instance, int32_t x, int32_t y, int32_t z) {
  instance->position.x = x;
  instance->position.y = y;
  instance->position.z = z;
}

void B3D_InstSetRot(InstanceRecord* instance, int32_t a, int32_t b, int32_t c) {
  // The signed angles are reinterpreted as unsigned, so -16384 acts as three quarters of a turn.
  MatrixFromAngles(&instance->matrix, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c));
}

// Only the rotation is copied; position, scale and size stay as they were.
void B3D_InstCopyRot(InstanceRecord* to, const InstanceRecord* from) { to->matrix = from->matrix; }

void B3D_InstSetScale(InstanceRecord* instance, int32_t x, int32_t y, int32_t z) { SetScaleOne(instance, x, y, z); }

// B3D_InstSetScale already reaches children scaled with their parent; this recursion covers the
// other children, so the whole tree gets the scale.
void InstSetScaleTree(InstanceRecord* instance, int32_t x, int32_t y, int32_t z) {
  B3D_InstSetScale(instance, x, y, z);
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    if (!(child->flags & kInstScaledWithParent)) InstSetScaleTree(child, x, y, z);
  }
}

bool B3D_InstSetSize(InstanceRecord* instance, int32_t size) {
  const bool hasChildren = !ListIsEmpty(&instance->children);
  if (hasChildren && instance->size == 0) return false;  // no ratio to rescale the children by
  // The children are rescaled while instance->size still holds the old size, because it is the
  // divisor of the ratio.
  if (hasChildren) ScaleChildSizes(instance, size, instance->size);
  instance->size = size;
  // Setting a size resets the scale to one and keeps w.
  instance->scale = FixedVector{kFixedOne, kFixedOne, kFixedOne, instance->scale.w};
  instance->scaledSize = size;
  instance->subtreeSize = -1;
  return true;
}

int32_t B3D_InstGetTotalSize(InstanceRecord* instance) {
  // A non-negative subtreeSize is a cached result; -1 means it must be worked out again.
  if (instance->subtreeSize >= 0) return instance->subtreeSize;
  int64_t total = instance->scaledSize;
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    const int64_t t = B3D_InstGetTotalSize(child);
    const int32_t position[3] = {child->position.x, child->position.y, child->position.z};
    for (int32_t p : position) {
      // Each axis is checked on its own, not as a Euclidean distance. With scaledSize 100 and a
      // child total of 30 at (200, -50, 0), the largest of 230, -170, 20, 80, 30 and 30 gives 230.
      // Scaled children have their position multiplied by the parent's size first.
      const int64_t offset = (child->flags & kInstScaledWithParent) ? Round16(p, instance->size) : p;
      total = std::max({total, t + offset, t - offset});
    }
  }
  instance->subtreeSize = SaturateToInt32(total);
  return instance->subtreeSize;
}

int32_t InstNearDistance(InstanceRecord* instance) {
  // Example: a total size of 1000 gives 1000 × 6 + 37000 = 43000.
  return SaturateToInt32(int64_t{B3D_InstGetTotalSize(instance)} * kNearDistanceFactor + kNearDistanceBase);
}

void InstInvalidateSize(InstanceRecord* instance) { instance->subtreeSize = -1; }

void GetInstanceAbsMatrix(const InstanceRecord* instance, FixedMatrix* out) {
  *out = instance->matrix;
  // The own matrix is combined with each ancestor's matrix in turn, nearest first. The product
  // goes into a separate matrix, so the call never writes into an input it is reading.
  for (const InstanceRecord* a = instance->parent; a; a = a->parent) {
    FixedMatrix product = *out;
    MatrixMultiply(&product, out, &a->matrix);
    *out = product;
  }
}

void GetInstanceAbsPos(const InstanceRecord* instance, FixedVector* out) {
  *out = instance->position;
  for (const InstanceRecord* a = instance->parent; a; a = a->parent) {
    FixedVector rotated = *out;
    // Each ancestor rotates the point into its own frame and then adds its position; the sums
    // saturate instead of wrapping.
    MatrixMulVector(&rotated, &a->matrix, out);
    out->x = SaturateToInt32(int64_t{rotated.x} + a->position.x);
    out->y = SaturateToInt32(int64_t{rotated.y} + a->position.y);
    out->z = SaturateToInt32(int64_t{rotated.z} + a->position.z);
  }
}

// The parent's world position and world matrix must already be current. Children are done before
// their own children, so each recursive call finds its parent ready.
void InstUpdateWorldTree(InstanceRecord* parent) {
  const int32_t sizeVector[3] = {parent->size, parent->sizeVector[0], parent->sizeVector[1]};
  const int32_t scale[3] = {parent->scale.x, parent->scale.y, parent->scale.z};
  const int32_t parentWorld[3] = {parent->world.x, parent->world.y, parent->world.z};
  for (InstanceRecord* child = InstFirstChild(parent); child; child = InstNextSibling(child)) {
    MatrixMulVector(&child->world, &parent->worldMatrix, &child->position);
    int32_t* world[3] = {&child->world.x, &child->world.y, &child->world.z};
    for (int a = 0; a < 3; ++a) {
      int64_t w = *world[a];
      // The parent's scale applies unless the parent carries kInstNoChildScale. Children scaled
      // with their parent are also multiplied by the parent's size, its size vector's first
      // component or its second, for x, y and z in that order.
      if (!(parent->flags & kInstNoChildScale)) w = Round16(w, scale[a]);
      if (child->flags & kInstScaledWithParent) w = Round16(w, sizeVector[a]);
      *world[a] = SaturateToInt32(w + parentWorld[a]);
    }
    // Children carrying any kInstOwnMatrixBits bit take their own matrix as their world matrix,
    // ignoring the parent's rotation.
    if (child->flags & kInstOwnMatrixBits) child->worldMatrix = child->matrix;
    else MatrixMultiply(&child->worldMatrix, &parent->worldMatrix, &child->matrix);
    InstUpdateWorldTree(child);
  }
}

void InstUpdateCameraCoords(InstanceRecord* instance, const InstanceRecord* camera) {
  // Instances with kInst2WorldFromCamera are placed at their position relative to the camera
  // before being transformed.
  if (instance->flags2 & kInst2WorldFromCamera) {
    instance->world.x = SaturateToInt32(int64_t{instance->position.x} + camera->position.x);
    instance->world.y = SaturateToInt32(int64_t{instance->position.y} + camera->position.y);
    instance->world.z = SaturateToInt32(int64_t{instance->position.z} + camera->position.z);
  }
  instance->flags |= kInstCameraCoordsDone;
  // The camera-space position is the camera's matrix rows dotted with the world position minus the
  // camera position.
  const FixedVector cameraPos = RotateInto(camera->matrix, instance->world, camera->position);
  instance->cameraPos.x = cameraPos.x;
  instance->cameraPos.y = cameraPos.y;
  instance->cameraPos.z = cameraPos.z;
  // Camera-space velocity is worked out only for instances with a sound sample.
  if (instance->soundSample > 0) {
    const FixedVector v = RotateInto(camera->matrix, instance->velocity, camera->velocity);
    instance->cameraVelocity.x = v.x;
    instance->cameraVelocity.y = v.y;
    instance->cameraVelocity.z = v.z;
  }
  if (instance->flags & kInstLight) LightUpdateD3DPosition(instance);
  // Only components above kInstFarDistance count, so a large negative component does not set
  // kInst2Far.
  const bool far = cameraPos.x > kInstFarDistance || cameraPos.y > kInstFarDistance || cameraPos.z > kInstFarDistance;
  if (far) instance->flags2 |= kInst2Far;
  else instance->flags2 &= ~kInst2Far;
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    InstUpdateCameraCoords(child, camera);
  }
}

void WorldToInstanceLocal(InstanceRecord* record, const InstanceRecord* instance) {
  // This uses the instance's own matrix and position, not its world ones, and writes the result
  // into record's cameraPos.
  const FixedVector local = RotateInto(instance->matrix, record->world, instance->position);
  record->cameraPos.x = local.x;
  record->cameraPos.y = local.y;
  record->cameraPos.z = local.z;
}

void InstAlignHeading(InstanceRecord* instance) {
  // next is read before each visit, so the walk does not rely on a node's link after that node has
  // been processed. Children are aligned before their parent.
  for (ListNode *node = ListFirst(&instance->children), *next; node; node = next) {
    next = ListNext(node);
    InstAlignHeading(InstanceOfNode(node));
  }
  // Only instances with kInstHeadingFollows and a parent that has a scene are turned.
  if (!(instance->flags & kInstHeadingFollows) || !instance->parent || !instance->parent->scene) return;
  // Only the heading comes from the x and y of cameraPos; the other two angles are reset to 0.
  MatrixFromAngles(&instance->matrix, 0, 0, HeadingOf(instance->cameraPos.x, instance->cameraPos.y));
}

void SceneAlignHeadings(SceneRecord* scene) {
  if (!scene) return;
  for (ListNode *node = ListFirst(&scene->members), *next; node; node = next) {
    next = ListNext(node);
    InstAlignHeading(InstanceOfNode(node));
  }
}

// Each descendant takes the scene from its parent, top down, so the whole subtree ends up with
// this instance's scene.
void InstInheritScene(InstanceRecord* instance) {
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    child->scene = instance->scene;
    InstInheritScene(child);
  }
}
