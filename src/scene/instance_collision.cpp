// Instance collision and vertex queries. Collision models belong to bodies and are made once per
// body from one mesh's faces (or as a stand-in shape); instance trees are tested pairwise with a
// box pre-test before the models are compared. Called by the lens flares, the natives, the save
// reader, replay and the universe model. The tree walks follow child lists only, never a parent
// link, so they end on any tree the membership code allows; no face index is read unchecked.
#include "scene/instance_collision.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_math.h"
#include "core/memory.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "scene/collision_model.h"
#include "render/records/engine_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/scene_update.h"

namespace {

// Body vertices: 1.0 = 16384 for the model, and four world units per vertex unit.
constexpr float kVertexToModel = 1.0f / 16384.0f;
constexpr int32_t kVertexToWorld = 4;
constexpr float kFixedToFloat = 1.0f / 65536.0f;
constexpr int32_t kNoNearest = 0x7FFFFFFF;
constexpr int32_t kTreeFlags = kContactFirst;
constexpr int32_t kTreeContactLimit = 1;
constexpr int32_t kBodyTreeFlags = kContactNearest | kContactWithinLimit;
constexpr int32_t kBodyTreeContactLimit = 8;

// Picks the mesh for a detail level; a negative level or one past the end falls back to the last
// mesh, so with three meshes level 5 gives index 2.
BodyMesh* MeshAtLevel(BodyRecord* body, int32_t level) {
  if (!body || body->meshCount <= 0 || !body->meshes) return nullptr;
  const int32_t index = level >= 0 && level < body->meshCount ? level : body->meshCount - 1;
  return body->meshes[index];
}

// A null part never collides, and neither does a part carrying either no-collision render flag.
bool PartCollides(const BodyPart* part) { return part && !(part->flags & kPartNoCollision); }
// Bit 0 of blended marks a group that takes no part in collision models.
bool GroupCollides(const FaceGroup& group) { return !(group.blended & 1); }

// Answers true at the first colliding group that holds a triangle, so B3D_InstMakeRapidBox never
// builds a model with no faces in it.
bool HasCollidingFace(const BodyMesh* mesh) {
  for (int16_t p = 0; p < mesh->partCount; ++p) {
    const BodyPart* part = mesh->parts[p];
    if (!PartCollides(part)) continue;
    for (int16_t g = 0; g < part->groupCount; ++g) {
      if (GroupCollides(part->groups[g]) && part->groups[g].triangleCount > 0) return true;
    }
  }
  return false;
}

// A vertex coordinate of 16384 becomes 1.0 in model units, and 8192 becomes 0.5.
void VertexToModel(const BodyVertex& v, float out[3]) {
  out[0] = static_cast<float>(v.x) * kVertexToModel;
  out[1] = static_cast<float>(v.y) * kVertexToModel;
  out[2] = static_cast<float>(v.z) * kVertexToModel;
}

// Adds the faces of the mesh (every one when allFaces, else only colliding groups) with a running
// index. A face naming a vertex the mesh lacks is left out.
void AddMeshFaces(CollisionModel* model, const BodyMesh* mesh, bool allFaces) {
  // The index counts only faces that were added, so skipped faces leave no gaps: the model's
  // triangle ids run from 0 up.
  int32_t index = 0;
  for (int16_t p = 0; p < mesh->partCount; ++p) {
    const BodyPart* part = mesh->parts[p];
    if (!part || (!allFaces && !PartCollides(part))) continue;
    for (int16_t g = 0; g < part->groupCount; ++g) {
      const FaceGroup& group = part->groups[g];
      if (!allFaces && !GroupCollides(group)) continue;
      for (int32_t t = 0; t < group.triangleCount; ++t) {
        const BodyTriangle& face = group.triangles[t];
        float corners[3][3];
        bool valid = true;
        for (int k = 0; k < 3; ++k) {
          if (face.v[k] < 0 || face.v[k] >= mesh->vertexCount) {
            valid = false;
            break;
          }
          VertexToModel(mesh->vertices[face.v[k]], corners[k]);
        }
        if (valid) CollisionModelAddTriangle(model, corners[0], corners[1], corners[2], index++);
      }
    }
  }
}

// Finishes a new model, or drops it when it could not be built.
CollisionModel* FinishOrDrop(CollisionModel* model) {
  // Null comes back both when there was no model and when CollisionModelFinish reports anything
  // but kCollideDone, so callers only ever store a finished model.
  if (model && CollisionModelFinish(model) == kCollideDone) return model;
  FreeCollisionModel(model);
  return nullptr;
}

// The differences are taken in 64 bits, so opposite extremes such as INT32_MAX and INT32_MIN do
// not wrap. For example, worlds (10, -300, 50) and (110, 0, 0) give max(100, 300, 50) = 300.
int64_t LargestAxisDistance(const FixedVector& a, const FixedVector& b) {
  return std::max({std::llabs(int64_t{a.x} - b.x), std::llabs(int64_t{a.y} - b.y), std::llabs(int64_t{a.z} - b.z)});
}

// The instance's body, loaded again when a sweep freed it. A reloaded body comes without the
// model the instance had made for it, so that model is made again from what the instance kept:
// a swept body must not stop its instances colliding.
BodyRecord* CollisionBody(InstanceRecord* instance) {
  // A negative bodyId means the instance has no body, so it can never collide.
  if (instance->bodyId < 0) return nullptr;
  BodyRecord* body = LoadBody(instance->bodyId);
  // A rebuild happens only when the body loaded, has lost its model, and this instance had made
  // one before; in every other case the body comes back as it is.
  if (!body || body->collision || !(instance->flags & kInstCollisionMade)) return body;
  const int32_t* size = instance->collisionShapeSize;
  // The shape and sizes kept by KeepShape pick the maker that is called again. Each maker loads
  // the body itself and builds only while body->collision is still null.
  switch (instance->collisionShape) {
    case kCollisionShapeTwoTriangles: InstMakeTwoTriangleCollision(instance, size[0], size[1], size[2]); break;
    case kCollisionShapeOctahedron: InstMakeOctahedronCollision(instance, size[0], size[1], size[2]); break;
    default: B3D_InstMakeRapidBox(instance, instance->collisionLevel); break;
  }
  return body;
}

// Both the instance flags and a loadable body are needed. Calling CollisionBody here may rebuild a
// model that a sweep dropped.
bool CanCollide(InstanceRecord* instance) {
  return (instance->flags & kInstCollisionMade) && !(instance->flags & kInstNoSweepHit) &&
         CollisionBody(instance) != nullptr;
}

// The shape is recorded on the instance because the model lives on the body; CollisionBody needs
// it to rebuild the model after the body is reloaded.
void KeepShape(InstanceRecord* instance, uint8_t shape, int32_t x, int32_t y, int32_t z) {
  instance->collisionShape = shape;
  instance->collisionShapeSize[0] = x;
  instance->collisionShapeSize[1] = y;
  instance->collisionShapeSize[2] = z;
}

int32_t RoundToInt(float value) { return TruncateToInt32(std::nearbyint(static_cast<double>(value))); }

// Model units times the instance's size are world units in the instance's own frame, the frame
// its children's positions are in.
float ModelScale(const InstanceRecord* instance) { return static_cast<float>(instance->size); }

// The contact from gCollisionTest is in model units. Multiplying by the instance's size moves it
// into the instance's frame: 0.5 with size 200 gives 100.
void StoreContact(InstanceRecord* instance, const float point[3]) {
  const float scale = ModelScale(instance);
  instance->contact.x = RoundToInt(point[0] * scale);
  instance->contact.y = RoundToInt(point[1] * scale);
  instance->contact.z = RoundToInt(point[2] * scale);
}

// A contact point found on a child, moved into its parent's frame.
void ContactIntoParent(const InstanceRecord* child, InstanceRecord* parent) {
  // The child's own matrix is applied only to children scaled with their parent. The child's
  // position is then added, so the point ends up in the parent's frame.
  FixedVector point = child->contact;
  if (child->flags & kInstScaledWithParent) {
    FixedVector turned;
    MatrixMulVector(&turned, &child->matrix, &point);
    point.x = turned.x;
    point.y = turned.y;
    point.z = turned.z;
  }
  parent->contact.x = point.x + child->position.x;
  parent->contact.y = point.y + child->position.y;
  parent->contact.z = point.z + child->position.z;
}

// Partners and points are reset before each test, so a miss never leaves the result of an earlier
// test in place.
void ClearContacts(InstanceRecord* a, InstanceRecord* b) {
  a->contactPartner.Clear();
  b->contactPartner.Clear();
  a->contact = FixedVector{};
  b->contact = FixedVector{};
}

// ---------------------------------------------------------------------------------------------
// Vertex queries.

bool TakesPartInVertexQueries(const InstanceRecord* instance) {
  // A bodyId of 0 is left out here, even though the collision code accepts it.
  return instance->bodyId > 0 && !(instance->flags & kInstVertexSkip) && !(instance->flags2 & kInst2VertexSkip) &&
         !(instance->pathWord & kPathVertexSkip);
}

// The mesh vertex queries use: the third when the body has three or more, else the last.
const BodyMesh* QueryMesh(const InstanceRecord* instance) {
  // The body is loaded here, so a swept body is brought back for the query.
  BodyRecord* body = LoadBody(instance->bodyId);
  if (!body || body->meshCount <= 0 || !body->meshes) return nullptr;
  const BodyMesh* mesh = body->meshes[body->meshCount >= 3 ? 2 : body->meshCount - 1];
  return mesh && mesh->vertices && mesh->vertexCount > 0 ? mesh : nullptr;
}

// The root-frame point in the instance's own frame (the root's own frame for the root).
void PointInFrame(const InstanceRecord* root, const InstanceRecord* instance, const FixedVector& point, double out[3]) {
  // The root's frame is turned into world space with the root's world matrix. The world point is
  // then made relative to the instance's world position and multiplied by the instance's world
  // matrix with the indices swapped, which turns world space back into the instance's frame.
  const double p[3] = {double(point.x), double(point.y), double(point.z)};
  if (instance == root) {
    for (int i = 0; i < 3; ++i) out[i] = p[i];
    return;
  }
  const double rootWorld[3] = {double(root->world.x), double(root->world.y), double(root->world.z)};
  const double world[3] = {double(instance->world.x), double(instance->world.y), double(instance->world.z)};
  double w[3];
  for (int c = 0; c < 3; ++c) {
    w[c] = rootWorld[c];
    for (int r = 0; r < 3; ++r) w[c] += p[r] * root->worldMatrix.m[r][c] / 65536.0;
  }
  for (int r = 0; r < 3; ++r) {
    out[r] = 0;
    for (int c = 0; c < 3; ++c) out[r] += (w[c] - world[c]) * instance->worldMatrix.m[r][c] / 65536.0;
  }
}

// Vertices are scaled into world units before the difference is taken: vertex (1, 0, 0) against
// point (0, 0, 0) gives 4 squared, which is 16.
double SquaredDistance(const BodyVertex& v, const double p[3]) {
  const double d[3] = {double(v.x) * kVertexToWorld - p[0], double(v.y) * kVertexToWorld - p[1],
                       double(v.z) * kVertexToWorld - p[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// Visits each instance of the subtree that takes part, root first, children in order; stops when
// the visitor answers false.
template <typename Visit>
bool WalkQueryTree(InstanceRecord* root, InstanceRecord* instance, Visit& visit) {
  // An instance that is left out, or that has no usable mesh, is skipped, but its children are
  // still walked.
  if (TakesPartInVertexQueries(instance)) {
    if (const BodyMesh* mesh = QueryMesh(instance)) {
      if (!visit(instance, mesh)) return false;
    }
  }
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    if (!WalkQueryTree(root, child, visit)) return false;
  }
  return true;
}

// The candidates of the random pick with their entry counts, in walk order.
struct Candidate {
  InstanceRecord* instance;
  uint64_t entries;
};

// With exclude set, a match means no mask shares a bit with its word. Without it, each nonzero
// mask must share at least one bit, and zero masks are ignored. For example, flagMask 0x4 with the
// other masks 0 matches flags 0x6.
bool MasksMatch(const InstanceRecord* instance, uint32_t flagMask, uint32_t flag2Mask, uint32_t pathMask,
                bool exclude) {
  const bool shares[3] = {(instance->flags & flagMask) != 0, (instance->flags2 & flag2Mask) != 0,
                          (instance->pathWord & pathMask) != 0};
  const uint32_t masks[3] = {flagMask, flag2Mask, pathMask};
  for (int i = 0; i < 3; ++i) {
    if (exclude ? shares[i] : (masks[i] != 0 && !shares[i])) return false;
  }
  return true;
}

void GatherCandidates(InstanceRecord* instance, int64_t rootTotal, uint32_t flagMask, uint32_t flag2Mask,
                      uint32_t pathMask, bool exclude, std::vector<Candidate>* out) {
  // Each candidate gets entries equal to its percentage of the root's total size, and never fewer
  // than 1. A root of 1000 with a candidate of 250 gives 25 entries; when the root's total is 0,
  // every candidate gets 1.
  if (instance->bodyId > 0 && MasksMatch(instance, flagMask, flag2Mask, pathMask, exclude)) {
    uint64_t entries = 1;
    if (rootTotal > 0) {
      const int64_t size = std::max<int64_t>(0, B3D_InstGetTotalSize(instance));
      entries = std::max<uint64_t>(1, static_cast<uint64_t>(size * 100 / rootTotal));
    }
    out->push_back({instance, entries});
  }
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    GatherCandidates(child, rootTotal, flagMask, flag2Mask, pathMask, exclude, out);
  }
}

// count x rand / 32768: an index below count.
uint64_t DrawBelow(uint64_t count) {
  // Only the low 15 bits of GameRand are used. With count 10 and r 16384, the index is 5.
  const uint64_t r = static_cast<uint64_t>(GameRand() & 0x7FFF);
  // count is far below 2^49 (entries are at most 2^31 x 100 each, candidates a few thousand), so
  // the product fits.
  return count * r / 32768;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Making models.

void B3D_InstMakeRapidBox(InstanceRecord* instance, int32_t level) {
  // Null instances, bodyless instances and instances marked kInstNoSweepHit are left untouched,
  // and so is an instance whose body fails to load.
  if (!instance || instance->bodyId < 0 || (instance->flags & kInstNoSweepHit)) return;
  BodyRecord* body = LoadBody(instance->bodyId);
  if (!body) return;
  // When the body has no BodyData row the setting is 0, and the test below then forces level 0.
  const int32_t row = BodyDataRowIndex(instance->bodyId);
  BodyDataRow* dataRow = row >= 0 ? &gEngine3D->bodyDataRows[row] : nullptr;
  const int32_t setting = dataRow ? dataRow->value1 : 0;
  if (setting == kCollisionSettingNone) return;
  // The low byte replaces the asked-for level: a setting of 0x102 gives level 2 and also takes
  // every face.
  if (setting >= 0) level = setting & 0xFF;
  BodyMesh* mesh = MeshAtLevel(body, level);
  if (!mesh) return;
  // The model belongs to the body and is built only once. Later instances reuse it whatever level
  // they ask for, and body->collisionLevel keeps the level that built it.
  if (!body->collision) {
    const bool allFaces = (setting >= 0 && (setting & kCollisionSettingAllFaces)) || (mesh->flags & kMeshCollisionModel);
    // When no face collides, the row is set to none so that every later instance of the body skips
    // straight away. Without a row, only this instance is marked.
    if (!allFaces && !HasCollidingFace(mesh)) {
      if (dataRow) dataRow->value1 = kCollisionSettingNone;
      else instance->flags |= kInstNoSweepHit;
      return;
    }
    CollisionModel* model = NewCollisionModel();
    if (!model) return;
    AddMeshFaces(model, mesh, allFaces);
    body->collision = FinishOrDrop(model);
    // After a failed build the instance gets no kInstCollisionMade flag, so a later call tries
    // again.
    if (!body->collision) return;
    body->collisionLevel = level;
  }
  instance->flags |= kInstCollisionMade;
  instance->collisionLevel = level;
  KeepShape(instance, kCollisionShapeBodyFaces, 0, 0, 0);
}

void InstMakeTwoTriangleCollision(InstanceRecord* instance, int32_t x, int32_t y, int32_t z) {
  if (!instance) return;
  // The body is loaded only to hold the model. Even with no body, the instance still gets the flag
  // and the kept shape.
  BodyRecord* body = instance->bodyId >= 0 ? LoadBody(instance->bodyId) : nullptr;
  if (body && !body->collision) {
    // The sizes are 16.16: x = 0x10000 puts the side corners at ±1.0 model units.
    const float fx = float(x) * kFixedToFloat, fy = float(y) * kFixedToFloat, fz = float(z) * kFixedToFloat;
    const float tip[3] = {0, 0, -fz};
    const float left[3] = {-fx, 0, 0}, right[3] = {fx, 0, 0};
    const float down[3] = {0, -fy, 0}, up[3] = {0, fy, 0};
    CollisionModel* model = NewCollisionModel();
    if (model) {
      // One triangle lies in the x-z plane and one in the y-z plane; they meet at the tip on -z,
      // so together they cross like a pointed fin.
      CollisionModelAddTriangle(model, left, right, tip, 0);
      CollisionModelAddTriangle(model, down, up, tip, 1);
    }
    body->collision = FinishOrDrop(model);
  }
  // The flag is set even when no model was built. CanCollide then sees a body without a model, and
  // CollisionBody tries to build it again.
  instance->flags |= kInstCollisionMade;
  KeepShape(instance, kCollisionShapeTwoTriangles, x, y, z);
}

void InstMakeOctahedronCollision(InstanceRecord* instance, int32_t x, int32_t y, int32_t z) {
  if (!instance) return;
  BodyRecord* body = instance->bodyId >= 0 ? LoadBody(instance->bodyId) : nullptr;
  if (body && !body->collision) {
    const float h[3] = {float(x) * kFixedToFloat, float(y) * kFixedToFloat, float(z) * kFixedToFloat};
    CollisionModel* model = NewCollisionModel();
    int32_t index = 0;
    // One face per octant: the three tips on the octant's side of each axis.
    for (int octant = 0; model && octant < 8; ++octant) {
      // Bits 0, 1 and 2 of the octant make the x, y and z tips negative. Octant 5 takes (-x, 0,
      // 0), (0, y, 0) and (0, 0, -z).
      const float sx = (octant & 1) ? -h[0] : h[0], sy = (octant & 2) ? -h[1] : h[1], sz = (octant & 4) ? -h[2] : h[2];
      const float px[3] = {sx, 0, 0}, py[3] = {0, sy, 0}, pz[3] = {0, 0, sz};
      CollisionModelAddTriangle(model, px, py, pz, index++);
    }
    // A null model from NewCollisionModel skips the loop and leaves body->collision null.
    body->collision = FinishOrDrop(model);
  }
  instance->flags |= kInstCollisionMade;
  KeepShape(instance, kCollisionShapeOctahedron, x, y, z);
}

// ---------------------------------------------------------------------------------------------
// Tree tests.

int32_t InstTreeCollide(InstanceRecord* a, InstanceRecord* b, int32_t sizeA, int32_t sizeB,
                        RecordRef<InstanceRecord>* outA, RecordRef<InstanceRecord>* outB) {
  // A size below 1 means the subtree's cached total size, so recursive calls pass 0 for any side
  // that moves down a level.
  if (!a || !b) return 0;
  const int64_t reachA = sizeA < 1 ? B3D_InstGetTotalSize(a) : sizeA;
  const int64_t reachB = sizeB < 1 ? B3D_InstGetTotalSize(b) : sizeB;
  // This is the box pre-test: when the two reaches together are no more than the largest axis
  // distance between the world positions, the subtrees cannot touch and the models are never
  // compared. Reaches 100 and 50 against a distance of 200 give 0.
  if (reachA + reachB <= LargestAxisDistance(a->world, b->world)) return 0;
  // kTreeFlags with a contact limit of 1 means only whether the models touch, and one contact
  // pair, is needed.
  if (CanCollide(a) && CanCollide(b) &&
      BodyCollideModels(a, b, kTreeFlags, kTreeContactLimit, 0.0f, nullptr) > 0) {
    StoreContact(a, gCollisionTest.contact1);
    StoreContact(b, gCollisionTest.contact2);
    if (outA) *outA = a;
    if (outB) *outB = b;
    return 1;
  }
  // The children of b are tried before the children of a. The first hit ends the whole search, and
  // each level adds the contact into its parent on the way back, so the top pair ends up with
  // points in their own frames.
  for (InstanceRecord* child = InstFirstChild(b); child; child = InstNextSibling(child)) {
    const int32_t count = InstTreeCollide(a, child, sizeA, 0, outA, outB);
    if (count > 0) {
      ContactIntoParent(child, b);
      return count;
    }
  }
  for (InstanceRecord* child = InstFirstChild(a); child; child = InstNextSibling(child)) {
    const int32_t count = InstTreeCollide(child, b, 0, sizeB, outA, outB);
    if (count > 0) {
      ContactIntoParent(child, a);
      return count;
    }
  }
  return 0;
}

int32_t InstCollideWith(InstanceRecord* a, InstanceRecord* b, int32_t sizeA, int32_t sizeB) {
  if (!a || !b) return 0;
  // The outputs are the contactPartner fields of a and b, so after a hit they name the subtree
  // instances that actually touched.
  ClearContacts(a, b);
  return InstTreeCollide(a, b, sizeA, sizeB, &a->contactPartner, &b->contactPartner);
}

bool InstCollide(InstanceRecord* a, InstanceRecord* b, int32_t p, int32_t q) {
  if (!a || !b) return false;
  ClearContacts(a, b);
  // Only a's own model is used against b's tree; none of a's children are tested.
  BodyRecord* body = (a->flags & kInstCollisionMade) ? CollisionBody(a) : nullptr;
  if (!body) return false;
  // The third contact word starts at kNoNearest, so the first contact InstBodyTreeCollide finds
  // counts as the nearest.
  a->contact.z = kNoNearest;
  InstanceRecord* hit = InstBodyTreeCollide(a, body, b, p, q);
  if (!hit) return false;
  // a names itself, and b names the instance in its tree that was hit last.
  a->contactPartner = a;
  b->contactPartner = hit;
  return true;
}

InstanceRecord* InstBodyTreeCollide(InstanceRecord* a, BodyRecord* body, InstanceRecord* b, int32_t p, int32_t q) {
  if (!a || !body || !b) return nullptr;
  // p is both a's reach in the box test and the contact distance limit; q works like sizeB in
  // InstTreeCollide.
  const int64_t reachB = q < 1 ? B3D_InstGetTotalSize(b) : q;
  if (int64_t{p} + reachB <= LargestAxisDistance(a->world, b->world)) return nullptr;
  InstanceRecord* result = nullptr;
  if (CanCollide(b)) {
    // The limit and the nearest depth are in a's model units; a's third contact word keeps the
    // depth in world units.
    const float scale = a->size != 0 ? ModelScale(a) : 1.0f;
    const float limit = float(p) / scale;
    float nearest = float(a->contact.z) / scale;
    // nearest is passed in and out, so each later instance in the walk has to beat the depth found
    // so far before it counts.
    if (BodyCollideModels(a, b, kBodyTreeFlags, kBodyTreeContactLimit, limit, &nearest) > 0) {
      a->contact.z = RoundToInt(nearest * scale);
      StoreContact(b, gCollisionTest.contact2);
      result = b;
    }
  }
  // Unlike InstTreeCollide, every child is walked. The result ends as the last instance that
  // reported a contact, and each hit child's contact is moved into b's frame.
  for (InstanceRecord* child = InstFirstChild(b); child; child = InstNextSibling(child)) {
    if (InstanceRecord* hit = InstBodyTreeCollide(a, body, child, p, 0)) {
      ContactIntoParent(child, b);
      result = hit;
    }
  }
  return result;
}

bool InstSweepCollide(InstanceRecord* mover, const FixedVector* newPosition, InstanceRecord* target, bool forced) {
  if (!mover || !newPosition || !target) return false;
  // Targets marked kInstNoSweepHit are ignored unless the test is forced.
  if ((target->flags & kInstNoSweepHit) && !forced) return false;
  const double targetSize = B3D_InstGetTotalSize(target);
  const double from[3] = {double(mover->world.x), double(mover->world.y), double(mover->world.z)};
  const double to[3] = {double(newPosition->x), double(newPosition->y), double(newPosition->z)};
  const double centre[3] = {double(target->world.x), double(target->world.y), double(target->world.z)};
  double step[3], toCentre[3], stepSquared = 0, along = 0;
  for (int i = 0; i < 3; ++i) {
    step[i] = to[i] - from[i];
    toCentre[i] = centre[i] - from[i];
    stepSquared += step[i] * step[i];
    along += step[i] * toCentre[i];
  }
  const double startSquared = toCentre[0] * toCentre[0] + toCentre[1] * toCentre[1] + toCentre[2] * toCentre[2];
  // When the mover starts inside the target's size, an unforced test reports no hit.
  if (!forced && startSquared < targetSize * targetSize) return false;
  // The nearest point of the path segment to the target's centre.
  const double f = stepSquared > 0 ? std::clamp(along / stepSquared, 0.0, 1.0) : 0.0;
  double gapSquared = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = toCentre[i] - f * step[i];
    gapSquared += d * d;
  }
  if (gapSquared >= targetSize * targetSize) return false;
  // Raising the size to 1 keeps toModel from dividing by zero. The change stays on the mover after
  // the call.
  if (mover->size < 1) mover->size = 1;
  // One world unit across and half the step long, in the mover's model units (16.16).
  auto toModel = [mover](double world) {
    return static_cast<int32_t>(std::clamp(world * 65536.0 / mover->size, 1.0, double(INT32_MAX)));
  };
  const double halfStep = std::sqrt(stepSquared) * 0.5;
  // If the mover's body already has a model, it keeps that model, and only the kept shape and
  // sizes change.
  InstMakeTwoTriangleCollision(mover, toModel(1.0), toModel(1.0), toModel(halfStep));
  return InstCollideWith(mover, target, 0, 0) > 0;
}

// ---------------------------------------------------------------------------------------------
// Vertex queries.

int32_t CollectVerticesInRadius(InstanceRecord* root, const FixedVector* point, int32_t radius,
                                InstanceRecord** outInstances, int32_t* outIndices, int32_t* outDistances) {
  if (!root || !point) return 0;
  // The radius is squared in double so that large radii do not overflow.
  const double radiusSquared = double(radius) * double(radius);
  int32_t count = 0;
  auto visit = [&](InstanceRecord* instance, const BodyMesh* mesh) {
    double p[3];
    PointInFrame(root, instance, *point, p);
    for (int32_t i = 0; i < mesh->vertexCount; ++i) {
      const double d = SquaredDistance(mesh->vertices[i], p);
      // d > 0 leaves out a vertex that lies exactly on the point.
      if (!(d > 0 && d <= radiusSquared)) continue;
      if (outInstances) outInstances[count] = instance;
      if (outIndices) outIndices[count] = i;
      if (outDistances) outDistances[count] = static_cast<int32_t>(std::sqrt(d));
      // The arrays that are not null must have room for kMaxVertexRecords entries; when the count
      // reaches that, the visitor answers false and the walk stops.
      if (++count >= kMaxVertexRecords) return false;
    }
    return true;
  };
  WalkQueryTree(root, root, visit);
  return count;
}

bool FindNearestVertexInTree(InstanceRecord* root, const FixedVector* point, InstanceRecord** outInstance,
                             int32_t* outIndex) {
  if (!root || !point) return false;
  bool found = false;
  double best = 0;
  auto visit = [&](InstanceRecord* instance, const BodyMesh* mesh) {
    double p[3];
    PointInFrame(root, instance, *point, p);
    for (int32_t i = 0; i < mesh->vertexCount; ++i) {
      const double d = SquaredDistance(mesh->vertices[i], p);
      // Only a strictly nearer vertex replaces the best, so in a tie the first one in walk order
      // wins.
      if (found && !(d < best)) continue;
      found = true;
      best = d;
      if (outInstance) *outInstance = instance;
      if (outIndex) *outIndex = i;
    }
    return true;
  };
  WalkQueryTree(root, root, visit);
  return found;
}

int32_t B3D_InstDistanceToNearestVertex(InstanceRecord* instance, const FixedVector* point) {
  // A bodyId of 0 gives -1, as does a body with no usable query mesh.
  if (!instance || !point || instance->bodyId <= 0) return -1;
  const BodyMesh* mesh = QueryMesh(instance);
  if (!mesh) return -1;
  const double p[3] = {double(point->x), double(point->y), double(point->z)};
  // QueryMesh guarantees at least one vertex, so vertex 0 is always there to seed the minimum.
  double best = SquaredDistance(mesh->vertices[0], p);
  for (int32_t i = 1; i < mesh->vertexCount; ++i) best = std::min(best, SquaredDistance(mesh->vertices[i], p));
  return TruncateToInt32(std::sqrt(best));
}

bool PickRandomInstancePoint(InstanceRecord* root, uint32_t flagMask, uint32_t flag2Mask, uint32_t pathMask,
                             bool exclude, int32_t level, InstanceRecord** outInstance, int32_t* outIndex,
                             FixedVector* outPoint) {
  if (!root) return false;
  std::vector<Candidate> candidates;
  GatherCandidates(root, B3D_InstGetTotalSize(root), flagMask, flag2Mask, pathMask, exclude, &candidates);
  if (candidates.empty()) return false;
  // The entries are counted, not stored: a candidate far larger than the root's total size adds a
  // large weight, never a large table.
  uint64_t total = 0;
  for (const Candidate& c : candidates) total += c.entries;
  // Example: entries 25 and 75 give a total of 100. A draw of 30 is not below 25, so it becomes 5,
  // and 5 falls in the second candidate.
  uint64_t entry = DrawBelow(total);
  // The last candidate is a fallback; a draw below the total always stops the loop first.
  InstanceRecord* chosen = candidates.back().instance;
  for (const Candidate& c : candidates) {
    if (entry < c.entries) {
      chosen = c.instance;
      break;
    }
    entry -= c.entries;
  }
  // The chosen level's mesh is used here, unlike the third-mesh rule of the other queries.
  const BodyMesh* mesh = MeshAtLevel(LoadBody(chosen->bodyId), level);
  if (!mesh || !mesh->vertices || mesh->vertexCount <= 0) return false;
  const int32_t index = static_cast<int32_t>(DrawBelow(static_cast<uint64_t>(mesh->vertexCount)));
  if (outInstance) *outInstance = chosen;
  if (outIndex) *outIndex = index;
  if (outPoint) {
    const BodyVertex& v = mesh->vertices[index];
    // The vertex is returned in world units, four per vertex unit, in the chosen instance's frame.
    outPoint->x = v.x * kVertexToWorld;
    outPoint->y = v.y * kVertexToWorld;
    outPoint->z = v.z * kVertexToWorld;
    outPoint->w = 0;
  }
  return true;
}
