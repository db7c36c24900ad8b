// The environment map: the cube's levels with and without generated mip maps, the fallback and
// the switch-off after failed creations, a pass that cannot begin, the six face views and the
// camera rotation a face leaves (null device); and on the OpenGL device a closed box of six
// coloured walls drawn through the six faces, each face of the cube holding its wall's colour.
#include "render/environment_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/fixed_math.h"
#include "core/system_block.h"
#include "platform/gpu_effect.h"
#include "platform/gpu_envmap.h"
#include "platform/gpu_math.h"
#include "platform/gpu_null.h"
#include "render/render_matrices.h"
#include "render/records/camera_records.h"
#include "render/records/scene_records.h"
#include "support/render_world.h"

namespace {

// The fixture enables a D24S8 auto depth stencil on the record. It points gRenderMatrices at its
// own matrices, so the face code writes into view_ and projection_. It gives the camera a set
// field of view and a 1:1 aspect.
class EnvironmentMap : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    record_.presentParameters.enableAutoDepthStencil = 1;
    record_.presentParameters.autoDepthStencilFormat = kGpuFmtD24S8;
    saved_ = gRenderMatrices;
    gRenderMatrices = RenderMatrixSet{&projection_, &screen_, &view_, &world_, &rotation_};
    camera_.fieldOfView = 0x4000;
    camera_.aspectWidth = camera_.aspectHeight = kFixedOne;
    GpuNullClearLog();
  }
  void TearDown() override {
    // The cube and renderer are globals. Releasing and nulling them keeps the next test from
    // seeing this test's map.
    if (gEnvCubeTexture) gEnvCubeTexture->Release();
    if (gEnvMapRenderer) gEnvMapRenderer->Release();
    gEnvCubeTexture = nullptr;
    gEnvMapRenderer = nullptr;
    // Restores the matrix set saved in SetUp, since it pointed at this fixture's members.
    gRenderMatrices = saved_;
    RenderWorld::TearDown();
  }
  bool Logged(const std::string& prefix) {
    // rfind(prefix, 0) == 0 tests whether the log line starts with the prefix.
    for (const std::string& line : GpuNullLog())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  RenderMatrixSet saved_{};
  GpuMatrix projection_{}, screen_{}, view_{}, world_{}, rotation_{};
  SceneRecord scene_{};
  CameraRecord camera_{};
};

// A device that cannot generate mip maps.
class EnvironmentMapWithoutAutoGen : public EnvironmentMap {
 protected:
  // The adapter model is set before the base SetUp, so the device that SetUp creates is built from
  // the model without the auto-generation capability.
  void SetUp() override {
    GpuAdapterModel model = GpuDefaultAdapterModel(16, true);
    model.caps.caps2 &= ~kGpuCaps2CanAutoGenMipmap;
    GpuSetAdapterModels({model});
    EnvironmentMap::SetUp();
  }
};

// EXPECT rather than ASSERT: if the call fails, the zeroed desc is returned and the caller's
// checks fail.
GpuSurfaceDesc TopLevel() {
  GpuSurfaceDesc desc{};
  EXPECT_EQ(gEnvCubeTexture->GetLevelDesc(0, &desc), kGpuOk);
  return desc;
}

TEST_F(EnvironmentMap, GeneratedMipMapsAreAskedForWithLinearFilter) {
  EnvMapCreate();
  ASSERT_NE(gEnvMapRenderer, nullptr);
  ASSERT_NE(gEnvCubeTexture, nullptr);
  EXPECT_EQ(TopLevel().usage, kGpuUsageRenderTarget | kGpuUsageAutoGenMipmap);
  EXPECT_EQ(TopLevel().width, 256u);
  EXPECT_EQ(gEnvCubeTexture->GetAutoGenFilterType(), kGpuTexFilterLinear);
  // The exact first creation call, with the whole mip chain (0 levels) at 256.
  EXPECT_TRUE(Logged("CreateCubeTexture(256, 0, 0x401, 0x16, 0)"));
  EXPECT_EQ(block_.d3dFlags2 & kD3D2NoEnvMap, 0u);
}

TEST_F(EnvironmentMapWithoutAutoGen, WithoutTheCapabilityTheCubeHasOneLevel) {
  EnvMapCreate();
  ASSERT_NE(gEnvCubeTexture, nullptr);
  EXPECT_EQ(gEnvCubeTexture->GetLevelCount(), 1u);
  EXPECT_EQ(TopLevel().usage, kGpuUsageRenderTarget);
  // Without the capability, the full-chain creation is never attempted.
  EXPECT_FALSE(Logged("CreateCubeTexture(256, 0,"));
}

TEST_F(EnvironmentMap, TwoFailedAutoGenAttemptsFallBackToOneLevel) {
  // Both auto-generation attempts fail. The single-level creation that follows succeeds.
  GpuInjectResult("CreateCubeTexture", kGpuErrOutOfVideoMemory, 2);
  EnvMapCreate();
  ASSERT_NE(gEnvCubeTexture, nullptr);
  EXPECT_EQ(gEnvCubeTexture->GetLevelCount(), 1u);
  EXPECT_EQ(TopLevel().usage, kGpuUsageRenderTarget);
}

TEST_F(EnvironmentMap, FailedCreationSwitchesEnvironmentMapsOffAndPassesAreSkipped) {
  // Four failures leave no creation that succeeds.
  GpuInjectResult("CreateCubeTexture", kGpuErrOutOfVideoMemory, 4);
  EnvMapCreate();
  EXPECT_EQ(gEnvMapRenderer, nullptr);
  EXPECT_EQ(gEnvCubeTexture, nullptr);
  EXPECT_EQ(block_.d3dFlags2 & kD3D2NoEnvMap, kD3D2NoEnvMap);
  // 1 from EnvMapBegin means no cube is drawn, while 0 means the pass began.
  EXPECT_EQ(EnvMapBegin(), 1);
  GpuNullClearLog();
  EnvMapEnd();
  EXPECT_FALSE(Logged("SetRenderTarget"));
  EXPECT_FALSE(Logged("SetDepthStencilSurface"));
  // The targets are not touched, but the end still resets the render states.
  EXPECT_TRUE(Logged("SetRenderState")) << "the end still resets the render states";
}

TEST_F(EnvironmentMap, ACubeThatCannotBeginSkipsTheFaces) {
  EnvMapCreate();
  EXPECT_EQ(EnvMapBegin(), 0);
  // The renderer refuses a second begin before the end.
  EXPECT_EQ(EnvMapBegin(), 1);
  EnvMapEnd();
}

TEST_F(EnvironmentMap, FacesLookAlongTheirAxesWithTheirUpVectors) {
  struct Case {
    GpuVector3 at;
    GpuVector3 up;
  };
  // Faces in order: +x, -x, +y, -y, +z, -z, each with the up vector its view expects.
  const Case kFaces[6] = {{{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
                          {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}}};
  for (uint32_t face = 0; face < 6; ++face) {
    const GpuMatrix view = CubeFaceViewMatrix(face);
    GpuVector4 forward, up;
    GpuxVec3Transform(&forward, &kFaces[face].at, &view);
    GpuxVec3Transform(&up, &kFaces[face].up, &view);
    EXPECT_NEAR(forward.x, 0, 1e-6) << face;
    EXPECT_NEAR(forward.y, 0, 1e-6) << face;
    EXPECT_NEAR(forward.z, 1, 1e-6) << face;
    EXPECT_NEAR(up.x, 0, 1e-6) << face;
    EXPECT_NEAR(up.y, 1, 1e-6) << face;
    EXPECT_NEAR(up.z, 0, 1e-6) << face;
  }
}

// Face 2 is +Y. The field of view is changed after EnvMapBegin to show that EnvMapBeginFace takes
// it from the camera into gRenderFieldOfView.
TEST_F(EnvironmentMap, AFaceGivesTheCameraItsRotationAndTheTargetsViewport) {
  EnvMapCreate();
  ASSERT_EQ(EnvMapBegin(), 0);
  ASSERT_EQ(gEnvMapRenderer->Face(2, 1), kGpuOk);
  camera_.fieldOfView = 0x2000;
  GpuNullClearLog();
  ASSERT_TRUE(EnvMapBeginFace(&scene_, &camera_, 2));
  // Face +Y: the camera looks up the y axis (its third row) with -z as its up (its second row).
  const FixedMatrix& r = camera_.instance.worldMatrix;
  // Rows are in fixed point, so kFixedOne stands for 1.0.
  const int32_t kRows[3][4] = {{kFixedOne, 0, 0, 0}, {0, 0, -kFixedOne, 0}, {0, kFixedOne, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r.m[i][j], kRows[i][j]) << i << "," << j;
  // The camera's own view is now the face's.
  const GpuMatrix again = CameraViewMatrix(&camera_, 0.01f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(again.m[i][j], view_.m[i][j], 1e-6) << i << "," << j;
  EXPECT_EQ(gRenderFieldOfView, 0x2000u);
  // The viewport covers the whole 256 x 256 face.
  EXPECT_TRUE(Logged("SetViewport(0, 0, 256, 256"));
  EnvMapEnd();
}

// The device's targets are fetched into the record first, because the end restores from there. The
// extra references are released afterwards.
TEST_F(EnvironmentMap, AFailedEndGivesTheDeviceItsOwnTargetsBack) {
  EnvMapCreate();
  ASSERT_EQ(device_->GetBackBuffer(0, 0, kGpuBackBufferTypeMono, &record_.backBuffer), kGpuOk);
  ASSERT_EQ(device_->GetDepthStencilSurface(&record_.depthStencil), kGpuOk);
  GpuNullClearLog();
  EnvMapEnd();  // not begun: the renderer refuses to end
  EXPECT_TRUE(Logged("SetRenderTarget(0, backbuffer)"));
  EXPECT_TRUE(Logged("SetDepthStencilSurface("));
  record_.backBuffer->Release();
  record_.depthStencil->Release();
}

// ---- On the OpenGL device -----------------------------------------------------------------------

const char kWallEffect[] = R"(param float4x4 g_mWorldViewProjection
param float4 g_Color = 1 1 1 1
technique T
pass P
state CullMode = NONE
state ZEnable = TRUE
vertex
layout(location = GPU_ATTR_POSITION) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0) * g_mWorldViewProjection; }
end
fragment
void main() { gpu_FragColor = g_Color; }
end
)";

class EnvironmentMapOnGl : public EnvironmentMap {
 public:
  // The backend is chosen in the constructor, before SetUp runs and creates the device.
  EnvironmentMapOnGl() { backend_ = kGpuBackendOpenGl; }
};

TEST_F(EnvironmentMapOnGl, SixColouredWallsFillTheirCubeFaces) {
  EnvMapCreate();
  ASSERT_NE(gEnvCubeTexture, nullptr);
  GpuxEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(GpuxCreateEffect(device_, kWallEffect, sizeof kWallEffect - 1, "walls", &effect, &errors), kGpuOk)
      << errors;
  // One float3 position stream, matching the 12-byte stride of each corner passed to
  // DrawPrimitiveUP.
  const GpuVertexElement elements[] = {{0, 0, kGpuDeclTypeFloat3, 0, kGpuDeclUsagePosition, 0}, kGpuDeclEnd};
  GpuVertexDeclaration* declaration = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), kGpuOk);
  // A closed box 10 units out on every axis (beyond the projection's near plane at 6); wall n
  // faces cube face n.
  const float kColours[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
  // The low 24 bits of an X8R8G8B8 pixel for each colour in kColours, as red, green, blue.
  const uint32_t kExpected[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
  struct Wall {
    int axis;
    float sign;
  };
  // Wall n sits on the face-n axis with face n's sign, so cube face n sees wall n straight ahead.
  const Wall kWalls[6] = {{0, 1}, {0, -1}, {1, 1}, {1, -1}, {2, 1}, {2, -1}};
  ASSERT_EQ(EnvMapBegin(), 0);
  for (uint32_t face = 0; face < 6; ++face) {
    ASSERT_EQ(gEnvMapRenderer->Face(face, 1), kGpuOk);
    // Each face starts from a cleared colour and depth, so only this face's draws decide its
    // pixels.
    device_->Clear(0, nullptr, kGpuClearTarget | kGpuClearZBuffer, 0, 1.0f, 0);
    ASSERT_TRUE(EnvMapBeginFace(&scene_, &camera_, face));
    GpuMatrix vp;
    // Built from the view and projection that EnvMapBeginFace has just written through
    // gRenderMatrices. The shader multiplies the vector on the left, so the order is view then
    // projection.
    GpuxMatrixMultiply(&vp, gRenderMatrices.view, gRenderMatrices.projection);
    effect->SetMatrix(effect->GetParameterByName(0, "g_mWorldViewProjection"), &vp);
    device_->SetVertexDeclaration(declaration);
    for (int w = 0; w < 6; ++w) {
      float corners[4][3];
      // b and c are the two other axes. The corner signs (-,-), (+,-), (-,+), (+,+) in strip order
      // give two triangles covering the whole wall. Culling is off in the effect, so the winding
      // does not matter.
      const int a = kWalls[w].axis, b = (a + 1) % 3, c = (a + 2) % 3;
      const float kSigns[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      for (int k = 0; k < 4; ++k) {
        corners[k][a] = 10.0f * kWalls[w].sign;
        corners[k][b] = 10.0f * kSigns[k][0];
        corners[k][c] = 10.0f * kSigns[k][1];
      }
      const GpuVector4 colour{kColours[w][0], kColours[w][1], kColours[w][2], kColours[w][3]};
      effect->SetVector(effect->GetParameterByName(0, "g_Color"), &colour);
      uint32_t passes = 0;
      ASSERT_EQ(effect->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
      effect->BeginPass(0);
      device_->DrawPrimitiveUP(kGpuPtTriangleStrip, 2, corners, sizeof corners[0]);
      effect->EndPass();
      effect->End();
    }
  }
  EnvMapEnd();
  // Each face's top level is copied into a system-memory surface, locked and sampled. A pixel sits
  // at y * pitch + x * 4 bytes.
  for (uint32_t face = 0; face < 6; ++face) {
    GpuSurface* surface = nullptr;
    ASSERT_EQ(gEnvCubeTexture->GetCubeMapSurface(face, 0, &surface), kGpuOk);
    GpuSurface* copy = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(256, 256, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &copy), kGpuOk);
    ASSERT_EQ(device_->GetRenderTargetData(surface, copy), kGpuOk);
    GpuLockedRect locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, kGpuLockReadOnly), kGpuOk);
    // The centre and three points near the corners, so the face must be filled by its wall and not
    // just hit at the centre.
    const int kPoints[][2] = {{128, 128}, {20, 20}, {235, 30}, {40, 230}};
    for (const auto& p : kPoints) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, static_cast<const uint8_t*>(locked.bits) + p[1] * locked.pitch + p[0] * 4, 4);
      EXPECT_EQ(pixel & 0xFFFFFF, kExpected[face]) << "face " << face << " at " << p[0] << "," << p[1];
    }
    copy->UnlockRect();
    copy->Release();
    surface->Release();
  }
  declaration->Release();
  effect->Release();
}

}  // namespace
