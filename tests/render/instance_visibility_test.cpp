// The visibility test of instances: untested passes for screen-space and always-drawn instances,
// failures without a body, and the bounding sphere against a camera at the origin looking along
// +z with a 90-degree field of view; and the view-volume operations the test culls with.
#include "render/instance_visibility.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "render/records/instance_records.h"

namespace {

// 0x10000 is the fixed-point one used for matrices, scales and sizes.
constexpr int32_t kOne = 0x10000;

class InstanceVisibility : public ::testing::Test {
 protected:
  // The camera sits at the origin with an identity rotation, a 0x4000 field of view and a 4:3
  // aspect. The instance's only body part hangs off a chain of one-element pointer lists: body,
  // then mesh, then part.
  void SetUp() override {
    for (int i = 0; i < 3; ++i) camera_.instance.worldMatrix.m[i][i] = kOne;
    camera_.viewRight = camera_.viewBottom = kOne;
    camera_.fieldOfView = 0x4000;
    camera_.aspectWidth = kOne;
    camera_.aspectHeight = 3 * kOne / 4;
    for (int i = 0; i < 3; ++i) instance_.worldMatrix.m[i][i] = kOne;
    instance_.scale = FixedVector{kOne, kOne, kOne, 0};
    instance_.size = kOne;
    instance_.bodyId = 3;
    // The radius is the half extents' length, 10 × √3 ≈ 17.3.
    part_.boundsHalf = FixedVector{10, 10, 10, 0};  // radius about 17
    partList_ = &part_;
    mesh_.partCount = 1;
    mesh_.parts = &partList_;
    meshList_ = &mesh_;
    body_.meshes = &meshList_;
    body_.meshCount = 1;
  }
  CameraRecord camera_{};
  InstanceRecord instance_{};
  BodyPart part_{};
  BodyPart* partList_ = nullptr;
  BodyMesh mesh_{};
  BodyMesh* meshList_ = nullptr;
  BodyRecord body_{};
};

TEST_F(InstanceVisibility, TheBodySphereIsTestedAgainstTheViewVolume) {
  struct Case {
    const char* name;
    FixedVector world;
    int32_t halfExtent;
    bool visible;
  };
  // The side cases lie on the side plane x = z, 30 / √2 ≈ 21 units outside it. A half extent of 1
  // gives a radius of about 1.7, which stays outside. A half extent of 30 gives about 52, which
  // reaches in. A half extent of 100 (radius about 173) reaches the view from 20 units behind the
  // camera.
  const Case kCases[] = {
      {"straight ahead", {0, 0, 1000, 0}, 10, true},
      {"behind the camera", {0, 0, -1000, 0}, 10, false},
      {"far to the side", {100000, 0, 1000, 0}, 10, false},
      {"beyond the far plane", {0, 0, 2100000, 0}, 10, false},
      {"behind, but large enough to reach the view", {0, 0, -20, 0}, 100, true},
      {"just outside the side plane", {1030, 0, 1000, 0}, 1, false},
      {"just outside the side plane, reaching in", {1030, 0, 1000, 0}, 30, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    instance_.world = c.world;
    part_.boundsHalf = FixedVector{c.halfExtent, c.halfExtent, c.halfExtent, 0};
    EXPECT_EQ(InstProjectToScreen(&instance_, &camera_, 1.0f, &body_), c.visible);
  }
}

TEST_F(InstanceVisibility, UntestedInstancesPassAndBodilessOnesFail) {
  instance_.world = FixedVector{0, 0, -1000, 0};  // behind the camera
  struct Case {
    const char* name;
    uint32_t flags, flags2, cameraFlags;
    int32_t bodyId;
    bool withBody;
    bool visible;
  };
  // The untested cases pass without any body. Body id 0 fails even when a body is given, and a
  // null body fails even for a valid id.
  const Case kCases[] = {
      {"screen-space, no body", 0, kInst2ScreenSpace, 0, -1, false, true},
      {"instance flag 0x4", 0x4, 0, 0, 3, false, true},
      {"instance flag 0x80000", 0x80000, 0, 0, 3, false, true},
      {"camera draws everything", 0, 0, kCameraNoCulling, 3, false, true},
      {"body id 0", 0, 0, 0, 0, true, false},
      {"body not loaded", 0, 0, 0, 3, false, false},
      {"tested and behind", 0, 0, 0, 3, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    instance_.flags = c.flags, instance_.flags2 = c.flags2, instance_.bodyId = c.bodyId;
    camera_.cameraFlags = c.cameraFlags;
    EXPECT_EQ(InstProjectToScreen(&instance_, &camera_, 1.0f, c.withBody ? &body_ : nullptr), c.visible);
  }
}

}  // namespace

TEST(ViewVolume, ASphereIsInsideUnlessWhollyBehindAPlane) {
  float planes[6][4] = {};
  for (int i = 0; i < 6; ++i) {
    // Planes 0 and 1 hold +x and -x, 2 and 3 hold y, and 4 and 5 hold z. Each keeps a point whose
    // normal dot product plus 100 is not negative.
    planes[i][i / 2] = (i % 2) ? -1.0f : 1.0f;
    planes[i][3] = 100;  // a cube of half size 100
  }
  struct Case {
    float behind;  // distance behind the first plane (x >= -100)
    float radius;
    bool inside;
  };
  // A sphere counts as outside only when it is further behind a plane than its radius. Being
  // exactly the radius behind (2 and 2) still counts as inside.
  const Case kCases[] = {{1.5f, 2, true}, {2.5f, 2, false}, {-50, 2, true}, {2, 2, true}};
  for (const Case& c : kCases) {
    const float sphere[4] = {-100 - c.behind, 0, 0, c.radius};
    EXPECT_EQ(PointInsidePlanes(planes, sphere), c.inside) << c.behind;
  }
}

TEST(ViewVolume, FrustumOfIdentityIsTheUnitCube) {
  const float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  ViewVolume v{};
  FrustumFromMatrix(m, &v);
  // c4 - c1 = (-1, 0, 0, 1): x <= 1, its normal points down x.
  EXPECT_FLOAT_EQ(v.planes[0][0], -1);
  EXPECT_FLOAT_EQ(v.planes[0][3], 1);
  // These masks fit a bit k set for a negative k-th normal component: plane 0's -x gives 1, plane
  // 1's +x gives 0, and plane 4's -z gives 4.
  EXPECT_EQ(v.signMasks[0], 1);
  EXPECT_EQ(v.signMasks[1], 0);
  EXPECT_EQ(v.signMasks[4], 4);
  // The eight corners are the cube's vertices, so every coordinate has magnitude 1.
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(std::fabs(v.corners[i][k]), 1.0f) << i;
  }
  EXPECT_FLOAT_EQ(v.corners[0][0], -1);  // the sixth, fourth and second planes
  EXPECT_FLOAT_EQ(v.corners[7][2], 1);

  // Planes that meet in no point leave the corner as it was.
  const float flat[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  ViewVolume w{};
  w.corners[3][0] = 42;
  FrustumFromMatrix(flat, &w);
  EXPECT_FLOAT_EQ(w.corners[3][0], 42);
}
