// Effects from ".fb" text: a file with two techniques (the first above the device's profile),
// every parameter type and a struct array of lights; lookups, set and read back, defaults and
// annotations, IsParameterUsed per technique, FindNextValidTechnique skipping the first;
// BeginPass sending the pass's states, textures, programs and constants to a recording state
// manager in order; each variant of a pass sending the values set since it last drew;
// parameter blocks replaying their calls; broken files failing with their
// line; and on the OpenGL device a pass drawing the colour its parameters give.
#include "platform/gpu_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/gpu_effect_file.h"
#include "support/gpu_fixture.h"

namespace {

// The effect every test opens unless it passes another text. HIGH comes first and asks for ps_3_0,
// DEFAULT second with ps_2_0, so a ps_2_0 device has to skip HIGH. Parameters are declared in the
// order their constants go out: g_AlphaValue comes before g_Color, so its register is sent first
// even though the fragment program names g_Color first. Each annotation line belongs to the
// parameter, technique or pass just above it.
const char kEffect[] = R"(# a test effect
param float4x4 g_mWorld
param float3x3 g_mRot
param float g_AlphaValue = 0.5
annotation string UIName = "Alpha"
annotation float UIMax = 2
param float2 g_Scale = 1, 2
param float3 g_Dir = 0 0 1
param float4 g_Color = 1 0 0 1
param int g_CullMode = 3
param bool g_ZEnable = true
param float g_SrcBlend = 5
param texture t_Diffuse
param texturecube t_Env
param string g_Name = "plain"
param struct g_LightPoint[10] { float3 pos, float4 color, float4 atten }
param float g_Unused = 7

technique HIGH ps_3_0
pass P0
state CullMode = g_CullMode
sampler 1 = t_Env
vertex
layout(location = GPU_ATTR_POSITION) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0) * g_mWorld; }
end
fragment
void main() { gpu_FragColor = g_LightPoint[2].color + texture(t_Env, g_Dir); }
end

technique DEFAULT ps_2_0
annotation string Kind = "base"
pass P0
annotation string RenderColorTarget0 = "t_SceneMap"
state ZEnable = g_ZEnable
state CullMode = g_CullMode
state SrcBlend = g_SrcBlend
state DestBlend = INVSRCALPHA
sampler 0 = t_Diffuse
samplerstate 0 MinFilter = LINEAR
vertex
layout(location = GPU_ATTR_POSITION) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0) * g_mWorld; }
end
fragment
void main() { gpu_FragColor = g_Color * texture(t_Diffuse, vec2(0.5)) * g_AlphaValue; }
end
)";

// Records every call as a line; constants as the first register's four values.
class RecordingManager final : public GpuEffectStateManager {
 public:
  // refs starts at 1 for the test's own hold. SetStateManager is expected to add one (2), and
  // clearing the manager gives it back (1).
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  GpuResult SetTransform(uint32_t state, const GpuMatrix*) override { return Log("SetTransform", state); }
  GpuResult SetMaterial(const GpuMaterial*) override { return Log("SetMaterial"); }
  GpuResult SetLight(uint32_t index, const GpuLight*) override { return Log("SetLight", index); }
  GpuResult LightEnable(uint32_t index, int32_t enable) override { return Log("LightEnable", index, enable); }
  GpuResult SetRenderState(uint32_t state, uint32_t value) override { return Log("SetRenderState", state, value); }
  // Only whether a texture was given is logged, as 1 or 0, so the lines compare equal from run to
  // run whatever the objects' addresses.
  GpuResult SetTexture(uint32_t stage, GpuBaseTexture* texture) override {
    return Log("SetTexture", stage, texture ? 1 : 0);
  }
  GpuResult SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
    return Log("SetTextureStageState", stage, type, value);
  }
  GpuResult SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override {
    return Log("SetSamplerState", sampler, type, value);
  }
  GpuResult SetNPatchMode(float) override { return Log("SetNPatchMode"); }
  GpuResult SetFVF(uint32_t fvf) override { return Log("SetFVF", fvf); }
  // As with textures, the line only says whether a program was bound; the object itself is not
  // logged.
  GpuResult SetVertexShader(GpuVertexShader* shader) override { return Log("SetVertexShader", shader ? 1 : 0); }
  // vs keeps all count * 4 floats of the latest call only; each call replaces what the one before
  // it left. Tests therefore read it right after the BeginPass or CommitChanges they check.
  GpuResult SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    vs.assign(data, data + count * 4);
    return Log("SetVertexShaderConstantF", start, count);
  }
  GpuResult SetVertexShaderConstantI(uint32_t start, const int32_t*, uint32_t count) override {
    return Log("SetVertexShaderConstantI", start, count);
  }
  GpuResult SetVertexShaderConstantB(uint32_t start, const int32_t*, uint32_t count) override {
    return Log("SetVertexShaderConstantB", start, count);
  }
  // The program object is kept so a test can tell which variant of the fragment program was bound
  // by comparing pointers.
  GpuResult SetPixelShader(GpuPixelShader* shader) override {
    pixelShader = shader;
    return Log("SetPixelShader", shader ? 1 : 0);
  }
  GpuResult SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    ps.assign(data, data + count * 4);
    return Log("SetPixelShaderConstantF", start, count);
  }
  GpuResult SetPixelShaderConstantI(uint32_t start, const int32_t*, uint32_t count) override {
    return Log("SetPixelShaderConstantI", start, count);
  }
  GpuResult SetPixelShaderConstantB(uint32_t start, const int32_t*, uint32_t count) override {
    return Log("SetPixelShaderConstantB", start, count);
  }

  // Log builds "Name(a, b)" with a fold over the comma operator. Each argument goes through
  // std::to_string and is joined by ", ", and the flag leaves the separator out before the first
  // argument. For example, Log("SetRenderState", 22u, 2u) gives "SetRenderState(22, 2)". Every
  // overridden call reports success.
  template <typename... Args>
  GpuResult Log(const char* name, Args... args) {
    // With counting on, each logged call also raises changes_, which the class inherits from
    // GpuEffectStateManager. The repeated-pass test still expects the effect to leave out what it
    // sent itself, so these counts must not look like another caller's changes.
    if (counting) ++changes_;
    std::string line = std::string(name) + "(";
    bool first = true;
    ((line += (first ? "" : ", ") + std::to_string(args), first = false), ...);
    lines.push_back(line + ")");
    return kGpuOk;
  }

  // Someone else set a state through the manager.
  void Touch() { ++changes_; }

  // Off by default, so in the other tests changes_ moves only through Touch.
  bool counting = false;  // counts every call as a change, as a manager that passes it on
  uint32_t refs = 1;
  std::vector<std::string> lines;
  std::vector<float> vs, ps;
  GpuPixelShader* pixelShader = nullptr;
};

// Opens a device through GpuDeviceFixture with a chosen pixel shader profile. It keeps at most one
// effect, which TearDown releases and checks.
class GpuEffectTest : public GpuDeviceFixture {
 public:
  // The adapter model carrying the profile is installed before Open. The first test closes and
  // reopens the device to change the profile, and that is what decides which techniques are valid.
  void OpenWithProfile(GpuBackend backend, const char* profile) {
    GpuAdapterModel model = GpuDefaultAdapterModel(16, false);
    model.pixelShaderProfile = profile;
    GpuSetAdapterModels({model});
    ASSERT_TRUE(Open(backend));
  }

  // Release must return 0, which checks that no reference to the effect is left besides the test's
  // own.
  void TearDown() override {
    if (effect_) {
      EXPECT_EQ(effect_->Release(), 0u);
    }
    effect_ = nullptr;
    GpuDeviceFixture::TearDown();
  }

  // Builds the effect under the name "test.fb", the name the parser's messages carry. If creation
  // fails, the parser's messages are printed.
  void Create(const char* text = kEffect) {
    std::string errors;
    ASSERT_EQ(GpuxCreateEffect(device_, text, std::strlen(text), "test.fb", &effect_, &errors), kGpuOk) << errors;
  }

  // With no parent handle the lookup is among top-level parameters. A member of a struct is found
  // by passing an element's handle instead (see GetParameterElement below).
  GpuxHandle Param(const char* name) { return effect_->GetParameterByName(kGpuxNoHandle, name); }

  GpuxEffect* effect_ = nullptr;
};

// On a ps_2_0 device HIGH is not valid. The search from no handle therefore lands on DEFAULT and
// also makes it current, and searching on from DEFAULT finds nothing and clears the out handle.
TEST_F(GpuEffectTest, FindNextValidTechniqueSkipsTechniquesAboveTheDeviceProfile) {
  OpenWithProfile(kGpuBackendNull, "ps_2_0");
  Create();
  GpuxHandle high = effect_->GetTechniqueByName("HIGH"), base = effect_->GetTechniqueByName("DEFAULT");
  ASSERT_NE(high, kGpuxNoHandle);
  ASSERT_NE(base, kGpuxNoHandle);
  EXPECT_EQ(effect_->GetTechniqueByName("LOW"), kGpuxNoHandle);
  GpuxHandle next = kGpuxNoHandle;
  EXPECT_EQ(effect_->FindNextValidTechnique(kGpuxNoHandle, &next), kGpuOk);
  EXPECT_EQ(next, base);
  EXPECT_EQ(effect_->GetCurrentTechnique(), base);
  EXPECT_EQ(effect_->FindNextValidTechnique(base, &next), kGpuErrInvalidCall);
  EXPECT_EQ(next, kGpuxNoHandle);
  EXPECT_EQ(effect_->ValidateTechnique(high), kGpuErrInvalidCall);
  // SetTechnique accepts a technique the device cannot run; only Begin refuses it.
  ASSERT_EQ(effect_->SetTechnique(high), kGpuOk);
  uint32_t passes = 0;
  EXPECT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuErrInvalidCall);

  // Released by hand and set to null so TearDown does not release it a second time. Close lets the
  // fixture open the device again with the higher profile.
  effect_->Release();
  effect_ = nullptr;
  Close();
  OpenWithProfile(kGpuBackendNull, "ps_3_0");
  Create();
  // With ps_3_0 the first technique in file order is valid and is taken.
  EXPECT_EQ(effect_->FindNextValidTechnique(kGpuxNoHandle, &next), kGpuOk);
  EXPECT_EQ(next, effect_->GetTechniqueByName("HIGH"));
}

TEST_F(GpuEffectTest, ParametersSetAndReadBackByType) {
  OpenWithProfile(kGpuBackendNull, "ps_3_0");
  Create();
  int32_t i = 0;
  float f = 0;
  GpuVector4 v{};
  GpuMatrix m{};
  const char* text = nullptr;
  // Defaults.
  EXPECT_EQ(effect_->GetFloat(Param("g_AlphaValue"), &f), kGpuOk);
  EXPECT_FLOAT_EQ(f, 0.5f);
  EXPECT_EQ(effect_->GetVector(Param("g_Scale"), &v), kGpuOk);
  EXPECT_FLOAT_EQ(v.y, 2.0f);
  EXPECT_EQ(effect_->GetInt(Param("g_CullMode"), &i), kGpuOk);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(effect_->GetBool(Param("g_ZEnable"), &i), kGpuOk);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(effect_->GetString(Param("g_Name"), &text), kGpuOk);
  EXPECT_STREQ(text, "plain");
  // Set and read back.
  EXPECT_EQ(effect_->SetBool(Param("g_ZEnable"), 0), kGpuOk);
  EXPECT_EQ(effect_->GetBool(Param("g_ZEnable"), &i), kGpuOk);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(effect_->SetInt(Param("g_CullMode"), 1), kGpuOk);
  EXPECT_EQ(effect_->GetInt(Param("g_CullMode"), &i), kGpuOk);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(effect_->SetFloat(Param("g_CullMode"), 2.0f), kGpuOk);  // a float into an int
  EXPECT_EQ(effect_->GetInt(Param("g_CullMode"), &i), kGpuOk);
  // The float 2.0 was stored into the int parameter and reads back through GetInt as 2.
  EXPECT_EQ(i, 2);
  const GpuVector4 color{0.25f, 0.5f, 0.75f, 1.0f};
  // The four floats are cut to the parameter's three: z keeps 0.75, and w reads back as 0.
  EXPECT_EQ(effect_->SetVector(Param("g_Dir"), &color), kGpuOk);
  EXPECT_EQ(effect_->GetVector(Param("g_Dir"), &v), kGpuOk);
  EXPECT_FLOAT_EQ(v.z, 0.75f);
  EXPECT_FLOAT_EQ(v.w, 0.0f);  // a float3 keeps three
  GpuMatrix world;
  // world holds 1 to 16 row by row, so m[r][c] is 4r + c + 1.
  for (int k = 0; k < 16; ++k) world.m[k / 4][k % 4] = float(k + 1);
  EXPECT_EQ(effect_->SetMatrix(Param("g_mWorld"), &world), kGpuOk);
  EXPECT_EQ(effect_->GetMatrix(Param("g_mWorld"), &m), kGpuOk);
  EXPECT_EQ(std::memcmp(&m, &world, sizeof m), 0);
  // A 4x4 set into a float3x3 keeps only the upper-left three rows and columns: m[2][2] is 4*2 + 2
  // + 1 = 11. The rest reads back as identity, 1 on m[3][3] and 0 on m[0][3].
  EXPECT_EQ(effect_->SetMatrix(Param("g_mRot"), &world), kGpuOk);
  EXPECT_EQ(effect_->GetMatrix(Param("g_mRot"), &m), kGpuOk);
  EXPECT_FLOAT_EQ(m.m[2][2], 11.0f);
  EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
  EXPECT_FLOAT_EQ(m.m[0][3], 0.0f);
  EXPECT_EQ(effect_->SetString(Param("g_Name"), "glow"), kGpuOk);
  EXPECT_EQ(effect_->GetString(Param("g_Name"), &text), kGpuOk);
  EXPECT_STREQ(text, "glow");
  GpuTexture* texture = nullptr;
  // GetTexture hands back a reference of its own, released at once. The texture's Release then
  // returns 1, because the effect still holds the one SetTexture took.
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
  EXPECT_EQ(effect_->SetTexture(Param("t_Diffuse"), texture), kGpuOk);
  GpuBaseTexture* back = nullptr;
  EXPECT_EQ(effect_->GetTexture(Param("t_Diffuse"), &back), kGpuOk);
  EXPECT_EQ(back, static_cast<GpuBaseTexture*>(texture));
  back->Release();
  EXPECT_EQ(texture->Release(), 1u);  // the effect's own reference keeps it
  // Wrong types and handles.
  EXPECT_EQ(effect_->SetMatrix(Param("g_Color"), &world), kGpuErrInvalidCall);
  EXPECT_EQ(effect_->SetString(Param("g_Color"), "x"), kGpuErrInvalidCall);
  EXPECT_EQ(effect_->SetFloat(Param("g_LightPoint"), 1.0f), kGpuErrInvalidCall);
  EXPECT_EQ(effect_->SetFloat(0x12345, 1.0f), kGpuErrInvalidCall);
  EXPECT_EQ(effect_->SetTexture(Param("g_Color"), nullptr), kGpuErrInvalidCall);
}

// The struct array itself has no members. Each of its ten elements, 0 to 9, has its own member
// handles and its own storage.
TEST_F(GpuEffectTest, StructArrayElementsAndMembersAndAnnotations) {
  OpenWithProfile(kGpuBackendNull, "ps_3_0");
  Create();
  GpuxHandle lights = Param("g_LightPoint");
  ASSERT_NE(lights, kGpuxNoHandle);
  EXPECT_EQ(effect_->GetParameterByName(lights, "pos"), kGpuxNoHandle);  // members belong to elements
  // 10 is one past the last element of g_LightPoint[10], so no handle comes back.
  EXPECT_EQ(effect_->GetParameterElement(lights, 10), kGpuxNoHandle);
  GpuxHandle third = effect_->GetParameterElement(lights, 3);
  GpuxHandle pos = effect_->GetParameterByName(third, "pos");
  GpuxHandle atten = effect_->GetParameterByName(third, "atten");
  ASSERT_NE(pos, kGpuxNoHandle);
  ASSERT_NE(atten, kGpuxNoHandle);
  EXPECT_EQ(effect_->GetParameterByName(third, "range"), kGpuxNoHandle);
  // Elements 3 and 4 have separate "pos" handles. Setting element 3's pos leaves element 4's
  // reading 0, as checked below.
  EXPECT_NE(effect_->GetParameterByName(effect_->GetParameterElement(lights, 4), "pos"), pos);
  const GpuVector4 p{1, 2, 3, 4};
  // pos is a float3, so the fourth value, 4, is dropped; y reads back 2.
  EXPECT_EQ(effect_->SetVector(pos, &p), kGpuOk);
  GpuVector4 v{};
  EXPECT_EQ(effect_->GetVector(pos, &v), kGpuOk);
  EXPECT_FLOAT_EQ(v.y, 2.0f);
  EXPECT_EQ(effect_->GetVector(effect_->GetParameterByName(effect_->GetParameterElement(lights, 4), "pos"), &v), kGpuOk);
  EXPECT_FLOAT_EQ(v.y, 0.0f);

  const char* text = nullptr;
  float f = 0;
  // Annotations are looked up under the parameter, technique or pass they follow in the text, and
  // are read with the same typed getters as parameters.
  EXPECT_EQ(effect_->GetString(effect_->GetAnnotationByName(Param("g_AlphaValue"), "UIName"), &text), kGpuOk);
  EXPECT_STREQ(text, "Alpha");
  EXPECT_EQ(effect_->GetFloat(effect_->GetAnnotationByName(Param("g_AlphaValue"), "UIMax"), &f), kGpuOk);
  EXPECT_FLOAT_EQ(f, 2.0f);
  GpuxHandle base = effect_->GetTechniqueByName("DEFAULT");
  EXPECT_EQ(effect_->GetString(effect_->GetAnnotationByName(base, "Kind"), &text), kGpuOk);
  EXPECT_STREQ(text, "base");
  GpuxHandle pass = effect_->GetPass(base, 0);
  EXPECT_EQ(effect_->GetString(effect_->GetAnnotationByName(pass, "RenderColorTarget0"), &text), kGpuOk);
  EXPECT_STREQ(text, "t_SceneMap");
  // RenderColorTarget0 is written only under DEFAULT's pass, so HIGH's pass has no such
  // annotation.
  EXPECT_EQ(effect_->GetAnnotationByName(effect_->GetPass(effect_->GetTechniqueByName("HIGH"), 0), "RenderColorTarget0"),
            kGpuxNoHandle);
  // DEFAULT has a single pass, so index 1 gives no handle.
  EXPECT_EQ(effect_->GetPass(base, 1), kGpuxNoHandle);
  // Annotations are read, never set.
  EXPECT_EQ(effect_->SetFloat(effect_->GetAnnotationByName(Param("g_AlphaValue"), "UIMax"), 3.0f), kGpuErrInvalidCall);
}

// A parameter counts as used by a technique when a program of its pass reads it, or when a state
// or sampler line there binds it. Each case is checked against both techniques.
TEST_F(GpuEffectTest, ParameterUseFollowsProgramsAndBoundStatesPerTechnique) {
  OpenWithProfile(kGpuBackendNull, "ps_3_0");
  Create();
  GpuxHandle high = effect_->GetTechniqueByName("HIGH"), base = effect_->GetTechniqueByName("DEFAULT");
  // HIGH's fragment program reads only g_LightPoint[2].color. The table still expects this member
  // of element 9 to count as used by HIGH, so use is judged for the whole array and every member
  // of it.
  GpuxHandle member = effect_->GetParameterByName(effect_->GetParameterElement(Param("g_LightPoint"), 9), "atten");
  struct Case {
    GpuxHandle parameter;
    int32_t high, base;
  };
  // For example, g_ZEnable is bound only by a state line in DEFAULT, and t_Env only by HIGH's
  // sampler line. g_Dir is read only by HIGH's fragment program, g_CullMode is bound by a state
  // line in both, and g_Unused and g_Name are referenced by no pass.
  const Case kCases[] = {
      {Param("g_mWorld"), 1, 1},   {Param("g_LightPoint"), 1, 0}, {member, 1, 0},
      {Param("g_ZEnable"), 0, 1},  {Param("g_CullMode"), 1, 1},   {Param("t_Env"), 1, 0},
      {Param("t_Diffuse"), 0, 1},  {Param("g_Dir"), 1, 0},        {Param("g_Unused"), 0, 0},
      {Param("g_Name"), 0, 0},
  };
  for (size_t k = 0; k < std::size(kCases); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(effect_->IsParameterUsed(kCases[k].parameter, high), kCases[k].high);
    EXPECT_EQ(effect_->IsParameterUsed(kCases[k].parameter, base), kCases[k].base);
  }
}

// On a ps_2_0 device only DEFAULT can run, so the lines expected are those of DEFAULT's one pass.
TEST_F(GpuEffectTest, BeginPassSendsBoundStatesProgramsAndConstantsInOrder) {
  OpenWithProfile(kGpuBackendNull, "ps_2_0");
  Create();
  RecordingManager manager;
  ASSERT_EQ(effect_->SetStateManager(&manager), kGpuOk);
  // The effect took one reference to the manager on top of the test's own.
  EXPECT_EQ(manager.refs, 2u);
  GpuMatrix world;
  for (int k = 0; k < 16; ++k) world.m[k / 4][k % 4] = float(k);
  effect_->SetMatrix(Param("g_mWorld"), &world);
  effect_->SetFloat(Param("g_AlphaValue"), 0.25f);
  effect_->SetFloat(Param("g_SrcBlend"), 2.0f);  // set as a float, sent as a state number
  effect_->SetInt(Param("g_CullMode"), 1);
  uint32_t passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
  EXPECT_EQ(passes, 1u);
  ASSERT_EQ(effect_->BeginPass(0), kGpuOk);
  // The lines follow DEFAULT's pass in text order. First come its four state lines, whose values
  // are g_ZEnable's true as 1, g_CullMode's 1, g_SrcBlend's 2.0 as 2, then the fixed DestBlend.
  // Next are the sampler with no texture set (0), its samplerstate line, and both programs. Last
  // come four vertex registers for the 4x4 matrix and two fragment registers, g_AlphaValue and
  // g_Color.
  const std::vector<std::string> expected = {
      "SetRenderState(7, 1)",        "SetRenderState(22, 1)",    "SetRenderState(19, 2)",
      "SetRenderState(20, 6)",       "SetTexture(0, 0)",         "SetSamplerState(0, 6, 2)",
      "SetVertexShader(1)",          "SetPixelShader(1)",        "SetVertexShaderConstantF(0, 4)",
      "SetPixelShaderConstantF(0, 2)",
  };
  EXPECT_EQ(manager.lines, expected);
  // Rows of the matrix in order; the fragment program's parameters in declaration order.
  ASSERT_EQ(manager.vs.size(), 16u);
  // vs[4] is the first value of the matrix's second row, which the loop filled with 4; vs[13] is
  // row 3, column 1, holding 13.
  EXPECT_FLOAT_EQ(manager.vs[4], 4.0f);
  EXPECT_FLOAT_EQ(manager.vs[13], 13.0f);
  // Two registers of four floats each: ps[0] is g_AlphaValue padded out to a whole register, and
  // ps[4] starts g_Color at its default 1 0 0 1.
  ASSERT_EQ(manager.ps.size(), 8u);
  EXPECT_FLOAT_EQ(manager.ps[0], 0.25f);
  EXPECT_FLOAT_EQ(manager.ps[4], 1.0f);  // g_Color red
  // A change during the pass reaches the device at CommitChanges, with the states bound to it.
  manager.lines.clear();
  // Changed inside the pass, the value reaches the manager only at CommitChanges. What is sent
  // again: the three states bound to parameters, the sampler and both sets of constants. What is
  // not: the fixed DestBlend, the samplerstate line and the programs.
  effect_->SetInt(Param("g_CullMode"), 2);
  ASSERT_EQ(effect_->CommitChanges(), kGpuOk);
  EXPECT_EQ(manager.lines, (std::vector<std::string>{"SetRenderState(7, 1)", "SetRenderState(22, 2)",
                                                      "SetRenderState(19, 2)", "SetTexture(0, 0)",
                                                      "SetVertexShaderConstantF(0, 4)", "SetPixelShaderConstantF(0, 2)"}));
  EXPECT_EQ(effect_->EndPass(), kGpuOk);
  EXPECT_EQ(effect_->End(), kGpuOk);
  // After End the effect is no longer between Begin and End, so a pass cannot start.
  EXPECT_EQ(effect_->BeginPass(0), kGpuErrInvalidCall);
  // Clearing the manager gives back the effect's reference, bringing refs to 1.
  effect_->SetStateManager(nullptr);
  EXPECT_EQ(manager.refs, 1u);
}

// Drawing the same pass again while the manager passed on nothing else leaves out the states,
// programs and fragment constants it still holds; another caller's change, a value bound to a
// state, or a texture whose pixels changed (which decides the variant) brings them back.
TEST_F(GpuEffectTest, ARepeatedPassLeavesOutWhatTheManagerStillHolds) {
  // On ps_2_0 this draws DEFAULT's pass. With counting on, every call the manager passes on raises
  // its change count.
  OpenWithProfile(kGpuBackendNull, "ps_2_0");
  Create();
  RecordingManager manager;
  manager.counting = true;
  ASSERT_EQ(effect_->SetStateManager(&manager), kGpuOk);
  GpuTexture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 1, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
  effect_->SetTexture(Param("t_Diffuse"), texture);  // one colour so far
  effect_->SetFloat(Param("g_AlphaValue"), 0.25f);
  GpuMatrix world{};
  // draw sets g_mWorld's first value to x, so each draw has exactly one changed parameter. It
  // returns only the lines from that draw's Begin to its End.
  auto draw = [&](float x) {
    world.m[0][0] = x;
    effect_->SetMatrix(Param("g_mWorld"), &world);
    manager.lines.clear();
    uint32_t passes = 0;
    EXPECT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
    EXPECT_EQ(effect_->BeginPass(0), kGpuOk);
    effect_->EndPass();
    effect_->End();
    return manager.lines;
  };
  // The first draw sends all ten lines of the pass, as in the BeginPass test.
  const std::vector<std::string> all = draw(1.0f);
  ASSERT_EQ(all.size(), 10u);
  // The fragment program bound while the texture has one colour, kept to compare after its pixels
  // change.
  GpuPixelShader* solid = manager.pixelShader;
  // Only g_mWorld changed and the manager saw no other caller, so only the four vertex registers
  // go out. States, sampler, programs and fragment constants are all left out.
  EXPECT_EQ(draw(2.0f), (std::vector<std::string>{"SetVertexShaderConstantF(0, 4)"}));
  EXPECT_FLOAT_EQ(manager.vs[0], 2.0f);
  // Touch stands for another caller setting a state, so the next draw sends all ten lines again.
  manager.Touch();
  EXPECT_EQ(draw(3.0f), all);
  // A changed value bound to a state brings back the whole pass; lines[1] is the CullMode line,
  // now with 2.
  effect_->SetInt(Param("g_CullMode"), 2);
  std::vector<std::string> lines = draw(4.0f);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "SetRenderState(22, 2)");
  // With nothing else changed, the next draw goes back to the single vertex constant line.
  EXPECT_EQ(draw(5.0f).size(), 1u);
  GpuLockedRect locked;
  // Writing white into the second texel gives the 2x1 texture two colours. The effect then reads
  // the texture again and binds another variant of the fragment program.
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), kGpuOk);
  static_cast<uint32_t*>(locked.bits)[1] = 0xFFFFFFFF;
  texture->UnlockRect(0);
  lines = draw(6.0f);
  EXPECT_NE(manager.pixelShader, solid) << "the texture is read again";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SetPixelShader(1)"), lines.end());
  // The parameter is cleared before the test gives up its own reference to the texture.
  effect_->SetTexture(Param("t_Diffuse"), nullptr);
  texture->Release();
  effect_->SetStateManager(nullptr);
}

// A value that switches work off (zero here) is built into a variant of the pass's programs,
// which then reads one register less; each variant is built once and used again. So is a
// texture of one colour.
TEST_F(GpuEffectTest, ValuesThatSwitchWorkOffChooseACachedVariantOfThePrograms) {
  // Alpha starts at 0.25, so the program first bound is the one that reads alpha from its
  // register.
  OpenWithProfile(kGpuBackendNull, "ps_2_0");
  Create();
  RecordingManager manager;
  ASSERT_EQ(effect_->SetStateManager(&manager), kGpuOk);
  effect_->SetFloat(Param("g_AlphaValue"), 0.25f);
  uint32_t passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
  ASSERT_EQ(effect_->BeginPass(0), kGpuOk);
  GpuPixelShader* reading = manager.pixelShader;
  ASSERT_EQ(manager.ps.size(), 8u);
  struct Step {
    float alpha;
    bool fixed;  // the variant with the alpha built in
  };
  // Alpha 0 switches to the variant with alpha built in, and 0.5 switches back to the reading
  // program. The second 0 must give the same object as the first, which shows the variant is kept
  // and used again.
  const Step kSteps[] = {{0.0f, true}, {0.5f, false}, {0.0f, true}, {0.25f, false}};
  GpuPixelShader* zero = nullptr;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.alpha);
    effect_->SetFloat(Param("g_AlphaValue"), step.alpha);
    ASSERT_EQ(effect_->CommitChanges(), kGpuOk);
    if (step.fixed) {
      ASSERT_EQ(manager.ps.size(), 4u) << "only g_Color is left to send";
      // With alpha gone, g_Color's default red of 1 now starts the registers.
      EXPECT_FLOAT_EQ(manager.ps[0], 1.0f);
      EXPECT_NE(manager.pixelShader, reading);
      if (!zero) zero = manager.pixelShader;
      EXPECT_EQ(manager.pixelShader, zero) << "the variant is built once";
    } else {
      ASSERT_EQ(manager.ps.size(), 8u);
      EXPECT_FLOAT_EQ(manager.ps[0], step.alpha);
      EXPECT_EQ(manager.pixelShader, reading);
    }
  }
  // A texture of one colour is another variant too, and a texture of several takes it back.
  GpuTexture* solid = nullptr;
  // A 1x1 texture has one texel and so one colour. Alpha is 0.25 from the last step, so only the
  // texture chooses the variant here.
  ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &solid), kGpuOk);
  effect_->SetTexture(Param("t_Diffuse"), solid);
  ASSERT_EQ(effect_->CommitChanges(), kGpuOk);
  EXPECT_NE(manager.pixelShader, reading);
  GpuTexture* several = nullptr;
  // A 2x1 texture with its second texel written white has two colours, so the reading program
  // comes back.
  ASSERT_EQ(device_->CreateTexture(2, 1, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &several), kGpuOk);
  GpuLockedRect locked;
  ASSERT_EQ(several->LockRect(0, &locked, nullptr, 0), kGpuOk);
  static_cast<uint32_t*>(locked.bits)[1] = 0xFFFFFFFF;
  several->UnlockRect(0);
  effect_->SetTexture(Param("t_Diffuse"), several);
  ASSERT_EQ(effect_->CommitChanges(), kGpuOk);
  EXPECT_EQ(manager.pixelShader, reading);
  effect_->SetTexture(Param("t_Diffuse"), nullptr);
  solid->Release();
  several->Release();
  EXPECT_EQ(effect_->EndPass(), kGpuOk);
  EXPECT_EQ(effect_->End(), kGpuOk);
  effect_->SetStateManager(nullptr);
}

// The registers a program sends follow every value set since it last drew, also one set while
// another variant of the pass drew, one set through a parameter block and a struct member.
TEST_F(GpuEffectTest, EachVariantSendsTheValuesSetSinceItLastDrew) {
  // ps_3_0 lets both techniques run, and the steps switch between them.
  OpenWithProfile(kGpuBackendNull, "ps_3_0");
  Create();
  RecordingManager manager;
  ASSERT_EQ(effect_->SetStateManager(&manager), kGpuOk);
  // The block records only the setting of g_Color to blue; it is applied in the steps marked
  // block.
  ASSERT_EQ(effect_->BeginParameterBlock(), kGpuOk);
  const GpuVector4 blue{0, 0, 1, 1};
  effect_->SetVector(Param("g_Color"), &blue);
  const GpuxHandle block = effect_->EndParameterBlock();
  ASSERT_NE(block, kGpuxNoHandle);
  // The colour of element 2, the one HIGH's fragment program reads.
  const GpuxHandle light = effect_->GetParameterByName(effect_->GetParameterElement(Param("g_LightPoint"), 2), "color");
  ASSERT_NE(light, kGpuxNoHandle);
  // turned differs from blue only in the sign of its x, a negative zero.
  const GpuVector4 red{1, 0, 0, 1}, green{0, 1, 0, 1}, grey{0.5f, 0.5f, 0.5f, 1}, turned{-0.0f, 0, 1, 1};
  struct Step {
    const char* technique;
    float alpha;               // g_AlphaValue, 0 choosing the variant that does not read it
    const GpuVector4* colour;  // g_Color set before the draw, or none
    bool block;                // the block setting g_Color to blue is applied before the draw
    const GpuVector4* lit;     // g_LightPoint[2].color set before the draw, or none
    float world;               // g_mWorld's first number
    size_t sent;               // how many numbers the fragment program is sent
    size_t at;                 // and from which of them
    std::vector<float> ps;     // these follow
  };
  // HIGH's fragment program reads g_Dir, then the ten lights of three registers each.
  const size_t kLight2Colour = (1 + 2 * 3 + 1) * 4;
  // kLight2Colour is (1 + 2*3 + 1) * 4 = 32: g_Dir's register, lights 0 and 1 at three registers
  // each, then light 2's pos. So light 2's colour starts at float 32. HIGH sends 1 + 10*3 = 31
  // registers, 124 floats. DEFAULT sends g_AlphaValue's register then g_Color, 8 floats, and only
  // g_Color's 4 when alpha 0 picks the variant.
  const Step kSteps[] = {
      {"DEFAULT", 0.25f, &red, false, nullptr, 1, 8, 0, {0.25f, 0, 0, 0, 1, 0, 0, 1}},
      {"DEFAULT", 0.0f, &green, false, nullptr, 2, 4, 0, {0, 1, 0, 1}},
      {"DEFAULT", 0.0f, nullptr, true, nullptr, 3, 4, 0, {0, 0, 1, 1}},
      // The generic variant drew red before: it sends what was set while the other drew.
      {"DEFAULT", 0.5f, nullptr, false, nullptr, 3, 8, 0, {0.5f, 0, 0, 0, 0, 0, 1, 1}},
      {"DEFAULT", 0.5f, &green, false, nullptr, 4, 8, 0, {0.5f, 0, 0, 0, 0, 1, 0, 1}},
      {"HIGH", 0.5f, nullptr, false, &grey, 5, 31 * 4, kLight2Colour, {0.5f, 0.5f, 0.5f, 1}},
      {"HIGH", 0.5f, nullptr, false, &red, 6, 31 * 4, kLight2Colour, {1, 0, 0, 1}},
      {"DEFAULT", 0.5f, nullptr, true, nullptr, 7, 8, 0, {0.5f, 0, 0, 0, 0, 0, 1, 1}},
      // A value set again unchanged is still sent; one that differs only in its sign is new.
      {"DEFAULT", 0.5f, nullptr, true, nullptr, 0.0f, 8, 0, {0.5f, 0, 0, 0, 0, 0, 1, 1}},
      {"DEFAULT", 0.5f, nullptr, true, nullptr, 0.0f, 8, 0, {0.5f, 0, 0, 0, 0, 0, 1, 1}},
      {"DEFAULT", 0.5f, nullptr, true, nullptr, -0.0f, 8, 0, {0.5f, 0, 0, 0, 0, 0, 1, 1}},
      {"DEFAULT", 0.5f, &turned, false, nullptr, -0.0f, 8, 0, {0.5f, 0, 0, 0, -0.0f, 0, 1, 1}},
  };
  // Each step sets g_mWorld, g_AlphaValue and the optional values before choosing the technique
  // and calling Begin. The checks then read what BeginPass sent.
  for (const Step& step : kSteps) {
    // Several later steps share the world value 0, so the trace alone does not single them out.
    SCOPED_TRACE(step.world);
    GpuMatrix world{};
    world.m[0][0] = step.world;
    effect_->SetMatrix(Param("g_mWorld"), &world);
    effect_->SetFloat(Param("g_AlphaValue"), step.alpha);
    if (step.colour) effect_->SetVector(Param("g_Color"), step.colour);
    if (step.block) {
      ASSERT_EQ(effect_->ApplyParameterBlock(block), kGpuOk);
    }
    if (step.lit) effect_->SetVector(light, step.lit);
    ASSERT_EQ(effect_->SetTechnique(effect_->GetTechniqueByName(step.technique)), kGpuOk);
    uint32_t passes = 0;
    ASSERT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
    ASSERT_EQ(effect_->BeginPass(0), kGpuOk);
    ASSERT_EQ(manager.ps.size(), step.sent);
    // Compares the slice of step.ps.size() floats that starts at step.at.
    EXPECT_EQ(std::vector<float>(manager.ps.begin() + static_cast<std::ptrdiff_t>(step.at),
                                 manager.ps.begin() + static_cast<std::ptrdiff_t>(step.at + step.ps.size())),
              step.ps);
    // EXPECT_EQ on floats treats 0 and -0 as equal, so the sign is checked on its own through
    // std::signbit.
    for (size_t i = 0; i < step.ps.size(); ++i)
      EXPECT_EQ(std::signbit(manager.ps[step.at + i]), std::signbit(step.ps[i])) << i;
    ASSERT_EQ(manager.vs.size(), 16u);
    // EXPECT_FLOAT_EQ too accepts -0 for 0; the signbit check on the next line tells them apart.
    EXPECT_FLOAT_EQ(manager.vs[0], step.world);
    EXPECT_EQ(std::signbit(manager.vs[0]), std::signbit(step.world));
    EXPECT_EQ(effect_->EndPass(), kGpuOk);
    EXPECT_EQ(effect_->End(), kGpuOk);
  }
  // The block is deleted and the manager cleared before TearDown releases the effect.
  effect_->DeleteParameterBlock(block);
  effect_->SetStateManager(nullptr);
}

TEST_F(GpuEffectTest, ParameterBlocksReplayTheirCalls) {
  OpenWithProfile(kGpuBackendNull, "ps_2_0");
  Create();
  GpuTexture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
  ASSERT_EQ(effect_->BeginParameterBlock(), kGpuOk);
  // A second Begin while a block records is refused. So is EndParameterBlock with nothing
  // recording, as checked below.
  EXPECT_EQ(effect_->BeginParameterBlock(), kGpuErrInvalidCall);
  effect_->SetFloat(Param("g_AlphaValue"), 0.75f);
  effect_->SetInt(Param("g_CullMode"), 2);
  effect_->SetString(Param("g_Name"), "block");
  effect_->SetTexture(Param("t_Diffuse"), texture);
  GpuxHandle block = effect_->EndParameterBlock();
  ASSERT_NE(block, kGpuxNoHandle);
  EXPECT_EQ(effect_->EndParameterBlock(), kGpuxNoHandle);
  // The values change after recording, so applying the block has something to restore.
  effect_->SetFloat(Param("g_AlphaValue"), 0.1f);
  effect_->SetInt(Param("g_CullMode"), 3);
  effect_->SetString(Param("g_Name"), "other");
  effect_->SetTexture(Param("t_Diffuse"), nullptr);
  // Reads all four parameters and expects the block's values. The texture comes back with a
  // reference of its own, released here.
  auto expectBlockValues = [&] {
    float f = 0;
    int32_t i = 0;
    const char* text = nullptr;
    GpuBaseTexture* back = nullptr;
    effect_->GetFloat(Param("g_AlphaValue"), &f);
    effect_->GetInt(Param("g_CullMode"), &i);
    effect_->GetString(Param("g_Name"), &text);
    effect_->GetTexture(Param("t_Diffuse"), &back);
    EXPECT_FLOAT_EQ(f, 0.75f);
    EXPECT_EQ(i, 2);
    EXPECT_STREQ(text, "block");
    EXPECT_EQ(back, static_cast<GpuBaseTexture*>(texture));
    if (back) back->Release();
  };
  ASSERT_EQ(effect_->ApplyParameterBlock(block), kGpuOk);
  expectBlockValues();
  // Applied again with its values as it left them, and after some were changed, it gives them back.
  ASSERT_EQ(effect_->ApplyParameterBlock(block), kGpuOk);
  expectBlockValues();
  // Two values change between applies, which checks that the block keeps the values it recorded
  // rather than those current when it was last applied.
  effect_->SetFloat(Param("g_AlphaValue"), 0.2f);
  effect_->SetTexture(Param("t_Diffuse"), nullptr);
  ASSERT_EQ(effect_->ApplyParameterBlock(block), kGpuOk);
  expectBlockValues();
  // Applied while another block records, that block takes every one of its calls.
  ASSERT_EQ(effect_->BeginParameterBlock(), kGpuOk);
  // Applied while another block records, the block's four calls are copied into the new one.
  // Applying copy later therefore restores the same values.
  ASSERT_EQ(effect_->ApplyParameterBlock(block), kGpuOk);
  const GpuxHandle copy = effect_->EndParameterBlock();
  ASSERT_NE(copy, kGpuxNoHandle);
  effect_->SetFloat(Param("g_AlphaValue"), 0.3f);
  effect_->SetInt(Param("g_CullMode"), 1);
  effect_->SetString(Param("g_Name"), "again");
  effect_->SetTexture(Param("t_Diffuse"), nullptr);
  ASSERT_EQ(effect_->ApplyParameterBlock(copy), kGpuOk);
  expectBlockValues();
  EXPECT_EQ(effect_->DeleteParameterBlock(copy), kGpuOk);
  EXPECT_EQ(effect_->DeleteParameterBlock(block), kGpuOk);
  // A deleted block's handle is refused.
  EXPECT_EQ(effect_->ApplyParameterBlock(block), kGpuErrInvalidCall);
  EXPECT_EQ(texture->Release(), 1u);  // only the parameter's reference is left
}

// Each broken text must fail as an invalid call and leave the out pointer null. Its errors must
// also start with the file name, the line in brackets and the message.
TEST_F(GpuEffectTest, BrokenFilesFailNamingTheirLine) {
  OpenWithProfile(kGpuBackendNull, "ps_3_0");
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"param float a\n\nparam flaot b\n", "test.fb(3): unknown type 'flaot'"},
      {"param float a\ntechnique T\npass P\nstate ZEnable = g_Missing\n", "test.fb(4):"},
      {"param float a\ntechnique T\npass P\nvertex\nvoid main() {}\n", "test.fb(4): program not ended"},
      {"technique T\npass P\nvertex\nend\n", "test.fb(2): pass 'P' needs a vertex and a fragment program"},
      {"technique T\n", "test.fb(1): technique 'T' has no pass"},
      {"param float a\nparam int a\n", "test.fb(2): 'a' declared twice"},
      {"param float4 c = 1 2 3 4 5\n", "test.fb(1): default does not fit 'c'"},
      {"param struct s[100000] { float a }\n", "test.fb(1): array size out of range"},
      {"technique T ps_9_9\n", "test.fb(1): unknown profile 'ps_9_9'"},
      {"pass P\n", "test.fb(1): pass outside a technique"},
      {"", "test.fb(1): no technique"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string errors;
    GpuxEffect* effect = nullptr;
    EXPECT_EQ(GpuxCreateEffect(device_, c.text, std::strlen(c.text), "test.fb", &effect, &errors), kGpuErrInvalidCall);
    EXPECT_EQ(effect, nullptr);
    // rfind from position 0 can match only at the very start, so this checks a prefix; whatever
    // follows it is free.
    EXPECT_EQ(errors.rfind(c.message, 0), 0u) << errors;
  }
}

// A full-screen quad in clip space, drawn with the effect's first pass.
class GpuEffectGlTest : public GpuEffectTest {};

// The fragment program adds to g_Color the colours of lights 1 up to g_Count, never element 0.
// With g_Count's default of 1, only light 1 adds. The technique names no profile, and the tests
// below create it on both ps_2_0 and ps_3_0 devices.
const char kColourEffect[] = R"(param float4x4 g_mWorld
param float4 g_Color
param int g_Count = 1
param struct g_LightPoint[4] { float3 pos, float4 color, float4 atten }
technique DEFAULT
pass P0
state CullMode = NONE
state ZEnable = FALSE
vertex
layout(location = GPU_ATTR_POSITION) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0) * g_mWorld; }
end
fragment
void main() {
  vec4 sum = g_Color;
  for (int i = 0; i < g_Count; ++i) sum += g_LightPoint[i + 1].color;
  gpu_FragColor = sum;
}
end
)";

// A count that changes from draw to draw (the point lights in reach of each instance) is read
// from its registers: only a zero count, which drops its loop, is built into a variant, so the
// counts of a frame build no program each.
TEST_F(GpuEffectTest, ACountOtherThanZeroIsReadFromItsRegisters) {
  OpenWithProfile(kGpuBackendNull, "ps_2_0");
  Create(kColourEffect);
  RecordingManager manager;
  ASSERT_EQ(effect_->SetStateManager(&manager), kGpuOk);
  uint32_t passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
  ASSERT_EQ(effect_->BeginPass(0), kGpuOk);
  // The program bound while g_Count is at its default of 1, which reads the count from its
  // register.
  GpuPixelShader* reading = manager.pixelShader;
  // Zero appears twice among other counts. The set below must end with two programs: the reading
  // one for every count but 0, and a single variant for 0, built once.
  const int32_t kCounts[] = {0, 1, 2, 3, 7, 10, 0, 4};
  std::set<GpuPixelShader*> programs;
  for (const int32_t count : kCounts) {
    SCOPED_TRACE(count);
    effect_->SetInt(Param("g_Count"), count);
    ASSERT_EQ(effect_->CommitChanges(), kGpuOk);
    programs.insert(manager.pixelShader);
    // Every count other than zero must give back the very program bound at the start, so no count
    // builds a program of its own.
    if (count != 0) EXPECT_EQ(manager.pixelShader, reading);
    else EXPECT_NE(manager.pixelShader, reading);
  }
  EXPECT_EQ(programs.size(), 2u);
  EXPECT_EQ(effect_->EndPass(), kGpuOk);
  EXPECT_EQ(effect_->End(), kGpuOk);
  effect_->SetStateManager(nullptr);
}

TEST_F(GpuEffectGlTest, APassDrawsTheColourItsParametersGive) {
  OpenWithProfile(kGpuBackendOpenGl, "ps_3_0");
  Create(kColourEffect);
  GpuMatrix world;
  GpuxMatrixIdentity(&world);
  world.m[0][0] = 0.5f;  // the quad covers the middle half of the width
  effect_->SetMatrix(Param("g_mWorld"), &world);
  // Light 1 is the one element the default g_Count of 1 adds. blue's alpha of 0 keeps the sum's
  // alpha at red's 1.
  const GpuVector4 red{1, 0, 0, 1}, blue{0, 0, 1, 0};
  effect_->SetVector(Param("g_Color"), &red);
  effect_->SetVector(effect_->GetParameterByName(effect_->GetParameterElement(Param("g_LightPoint"), 1), "color"), &blue);
  const GpuVertexElement elements[] = {{0, 0, kGpuDeclTypeFloat3, kGpuDeclMethodDefault, kGpuDeclUsagePosition, 0},
                                       kGpuDeclEnd};
  GpuVertexDeclaration* declaration = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), kGpuOk);
  // Four vertices at z 0.5 cover clip space from -1 to 1, drawn as a strip of two triangles.
  // Vertices are 12 bytes apart, three floats each.
  const float quad[] = {-1, -1, 0.5f, -1, 1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f};
  // Cleared to black, so pixels outside the quad read 0.
  ASSERT_EQ(device_->Clear(0, nullptr, kGpuClearTarget | kGpuClearZBuffer, 0xFF000000, 1.0f, 0), kGpuOk);
  ASSERT_EQ(device_->BeginScene(), kGpuOk);
  device_->SetVertexDeclaration(declaration);
  uint32_t passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
  ASSERT_EQ(effect_->BeginPass(0), kGpuOk);
  ASSERT_EQ(device_->DrawPrimitiveUP(kGpuPtTriangleStrip, 2, quad, 12), kGpuOk);
  effect_->EndPass();
  effect_->End();
  device_->EndScene();
  GpuSurface* backBuffer = nullptr;
  GpuSurface* copy = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, kGpuBackBufferTypeMono, &backBuffer), kGpuOk);
  // Copied to a 64 by 64 surface in system memory so the pixels can be read; all pixel positions
  // below are on this copy.
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(64, 64, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &copy), kGpuOk);
  ASSERT_EQ(device_->GetRenderTargetData(backBuffer, copy), kGpuOk);
  GpuLockedRect locked{};
  ASSERT_EQ(copy->LockRect(&locked, nullptr, kGpuLockReadOnly), kGpuOk);
  // Reads the pixel at column x, row y through the row pitch. The top byte is masked off, so only
  // red, green and blue compare.
  auto pixel = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(locked.bits) + y * locked.pitch + x * 4, 4);
    return v & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(32, 32), 0xFF00FFu);  // red plus the second light's blue
  // The halved width puts the quad between x 16 and 48 of 64 pixels. (32, 32) and (20, 5) fall
  // inside it and (4, 32) outside.
  EXPECT_EQ(pixel(20, 5), 0xFF00FFu);
  EXPECT_EQ(pixel(4, 32), 0x000000u);   // outside the quad
  copy->UnlockRect();
  copy->Release();
  backBuffer->Release();
  declaration->Release();
}

// Four strips in one frame, each drawn with other values: a light count of 0, 1 or 2 and a zero
// colour each choose their variant of the programs, and each strip shows what its values give.
TEST_F(GpuEffectGlTest, StripsDrawnWithOtherValuesEachShowTheirOwnColour) {
  OpenWithProfile(kGpuBackendOpenGl, "ps_3_0");
  Create(kColourEffect);
  const GpuxHandle lights = Param("g_LightPoint");
  // Handle of the "color" member of one element of g_LightPoint.
  auto lightColour = [&](uint32_t element) {
    return effect_->GetParameterByName(effect_->GetParameterElement(lights, element), "color");
  };
  const GpuVector4 blue{0, 0, 1, 0}, red{1, 0, 0, 0};
  // Light 1 is blue and light 2 red, so a count of 1 adds blue and a count of 2 adds both.
  effect_->SetVector(lightColour(1), &blue);
  effect_->SetVector(lightColour(2), &red);
  struct Strip {
    GpuVector4 colour;
    int32_t count;
    uint32_t expected;
  };
  const Strip kStrips[] = {
      {{1, 0, 0, 1}, 1, 0xFF00FFu},  // red and the first light's blue
      {{1, 0, 0, 1}, 0, 0xFF0000u},  // no light
      {{0, 0, 0, 0}, 1, 0x0000FFu},  // no colour of its own
      {{0, 1, 0, 1}, 2, 0xFFFFFFu},  // green, blue and red
  };
  const GpuVertexElement elements[] = {{0, 0, kGpuDeclTypeFloat3, kGpuDeclMethodDefault, kGpuDeclUsagePosition, 0},
                                       kGpuDeclEnd};
  GpuVertexDeclaration* declaration = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), kGpuOk);
  const float quad[] = {-1, -1, 0.5f, -1, 1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f};
  ASSERT_EQ(device_->Clear(0, nullptr, kGpuClearTarget | kGpuClearZBuffer, 0xFF000000, 1.0f, 0), kGpuOk);
  ASSERT_EQ(device_->BeginScene(), kGpuOk);
  device_->SetVertexDeclaration(declaration);
  uint32_t passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
  ASSERT_EQ(effect_->BeginPass(0), kGpuOk);
  // All four strips are drawn inside one pass. CommitChanges after each strip's values sends them,
  // and any switch of variant, before its draw.
  for (int i = 0; i < 4; ++i) {
    GpuMatrix world;
    GpuxMatrixIdentity(&world);
    world.m[1][1] = 0.25f;  // a quarter of the height, strip 0 at the bottom
    // Strip i is centred at -0.75 + 0.5i in clip y, giving -0.75, -0.25, 0.25 and 0.75, each strip
    // 0.5 tall.
    world.m[3][1] = -0.75f + 0.5f * static_cast<float>(i);
    effect_->SetMatrix(Param("g_mWorld"), &world);
    effect_->SetVector(Param("g_Color"), &kStrips[i].colour);
    effect_->SetInt(Param("g_Count"), kStrips[i].count);
    ASSERT_EQ(effect_->CommitChanges(), kGpuOk);
    ASSERT_EQ(device_->DrawPrimitiveUP(kGpuPtTriangleStrip, 2, quad, 12), kGpuOk);
  }
  effect_->EndPass();
  effect_->End();
  device_->EndScene();
  GpuSurface* backBuffer = nullptr;
  GpuSurface* copy = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, kGpuBackBufferTypeMono, &backBuffer), kGpuOk);
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(64, 64, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &copy), kGpuOk);
  ASSERT_EQ(device_->GetRenderTargetData(backBuffer, copy), kGpuOk);
  GpuLockedRect locked{};
  ASSERT_EQ(copy->LockRect(&locked, nullptr, kGpuLockReadOnly), kGpuOk);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const int row = 56 - 16 * i;  // rows run top first
    // Centre -0.75 maps to row (1 + 0.75) / 2 * 64 = 56 counted from the top, and each later strip
    // sits 16 rows higher. Column 32 is mid-width.
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(locked.bits) + row * locked.pitch + 32 * 4, 4);
    EXPECT_EQ(v & 0xFFFFFF, kStrips[i].expected);
  }
  copy->UnlockRect();
  copy->Release();
  backBuffer->Release();
  declaration->Release();
}

// Both textures are sampled at (0.25, 0.25) with point filtering and no mip levels. Each strip
// thus reads one texel of each and shows their product.
const char kTwoTextureEffect[] = R"(param texture t_A
param texture t_B
technique DEFAULT
pass P0
state CullMode = NONE
state ZEnable = FALSE
sampler 0 = t_A
samplerstate 0 MinFilter = POINT
samplerstate 0 MagFilter = POINT
samplerstate 0 MipFilter = NONE
sampler 1 = t_B
samplerstate 1 MinFilter = POINT
samplerstate 1 MagFilter = POINT
samplerstate 1 MipFilter = NONE
vertex
layout(location = GPU_ATTR_POSITION) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); }
end
fragment
void main() { gpu_FragColor = texture(t_A, vec2(0.25)) * texture(t_B, vec2(0.25)); }
end
)";

// Textures of one colour are built into the programs as that colour; each strip shows the
// product of its two textures as they are when it is drawn, also after a texture is written.
TEST_F(GpuEffectGlTest, TexturesOfOneColourDrawAsTheirColourAndFollowTheirWrites) {
  OpenWithProfile(kGpuBackendOpenGl, "ps_3_0");
  Create(kTwoTextureEffect);
  // make builds a 2x2 texture: texel 0 (first row, first column) gets topLeft and the other three
  // get rest. Rows are reached through the pitch, not through the width.
  auto make = [&](uint32_t topLeft, uint32_t rest) {
    GpuTexture* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(2, 2, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
    GpuLockedRect locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), kGpuOk);
    for (int i = 0; i < 4; ++i)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + (i / 2) * locked.pitch)[i % 2] =
          i == 0 ? topLeft : rest;
    texture->UnlockRect(0);
    return texture;
  };
  // white and orange have one colour each; greenCorner has two.
  GpuTexture* white = make(0xFFFFFFFF, 0xFFFFFFFF);
  GpuTexture* orange = make(0xFFFF8000, 0xFFFF8000);
  GpuTexture* greenCorner = make(0xFF00FF00, 0xFF0000FF);  // sampled at its green corner
  const GpuVertexElement elements[] = {{0, 0, kGpuDeclTypeFloat3, kGpuDeclMethodDefault, kGpuDeclUsagePosition, 0},
                                       kGpuDeclEnd};
  GpuVertexDeclaration* declaration = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), kGpuOk);
  ASSERT_EQ(device_->Clear(0, nullptr, kGpuClearTarget | kGpuClearZBuffer, 0xFF000000, 1.0f, 0), kGpuOk);
  ASSERT_EQ(device_->BeginScene(), kGpuOk);
  device_->SetVertexDeclaration(declaration);
  struct Strip {
    GpuTexture* a;
    GpuTexture* b;
    uint32_t expected;
  };
  // The products worked out: orange times white keeps FF8000, and greenCorner's green times white
  // gives 00FF00. Orange times green keeps only orange's green 80, giving 008000. After orange is
  // written blue, white times blue gives 0000FF.
  const Strip kStrips[] = {{orange, white, 0xFF8000u}, {greenCorner, white, 0x00FF00u}, {orange, greenCorner, 0x008000u},
                           {white, orange, 0x0000FFu}};
  for (int i = 0; i < 4; ++i) {
    if (i == 3) {  // orange is written blue before the last strip
      GpuLockedRect locked;
      // Orange was drawn in strips 0 and 2 as a one-colour texture, so this write checks that its
      // new colour is used.
      ASSERT_EQ(orange->LockRect(0, &locked, nullptr, 0), kGpuOk);
      for (int t = 0; t < 4; ++t)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + (t / 2) * locked.pitch)[t % 2] = 0xFF0000FF;
      orange->UnlockRect(0);
    }
    effect_->SetTexture(Param("t_A"), kStrips[i].a);
    effect_->SetTexture(Param("t_B"), kStrips[i].b);
    uint32_t passes = 0;
    // Begin and BeginPass run again for each strip, so each draw sees the textures as they are at
    // that moment.
    ASSERT_EQ(effect_->Begin(&passes, kGpuxFxDoNotSaveState), kGpuOk);
    ASSERT_EQ(effect_->BeginPass(0), kGpuOk);
    // Strip i spans clip y from 1 - 0.5i down by 0.5, so strip 0 is at the top, unlike in the
    // previous test.
    const float top = 1.0f - 0.5f * static_cast<float>(i), bottom = top - 0.5f;
    const float quad[] = {-1, bottom, 0.5f, -1, top, 0.5f, 1, bottom, 0.5f, 1, top, 0.5f};
    ASSERT_EQ(device_->DrawPrimitiveUP(kGpuPtTriangleStrip, 2, quad, 12), kGpuOk);
    effect_->EndPass();
    effect_->End();
  }
  device_->EndScene();
  GpuSurface* backBuffer = nullptr;
  GpuSurface* copy = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, kGpuBackBufferTypeMono, &backBuffer), kGpuOk);
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(64, 64, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &copy), kGpuOk);
  ASSERT_EQ(device_->GetRenderTargetData(backBuffer, copy), kGpuOk);
  GpuLockedRect locked{};
  ASSERT_EQ(copy->LockRect(&locked, nullptr, kGpuLockReadOnly), kGpuOk);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    uint32_t v;
    // Row 16i + 8 is the middle of strip i on the 64-row copy, counted from the top.
    std::memcpy(&v, static_cast<uint8_t*>(locked.bits) + (16 * i + 8) * locked.pitch + 32 * 4, 4);
    EXPECT_EQ(v & 0xFFFFFF, kStrips[i].expected);
  }
  copy->UnlockRect();
  copy->Release();
  backBuffer->Release();
  // The parameters are cleared before the textures are released.
  effect_->SetTexture(Param("t_A"), nullptr);
  effect_->SetTexture(Param("t_B"), nullptr);
  // Gives back the test's own references to the declaration and the three textures.
  for (GpuUnknown* object : std::initializer_list<GpuUnknown*>{declaration, white, orange, greenCorner}) object->Release();
}

TEST_F(GpuEffectGlTest, AProgramThatDoesNotBuildFailsNamingItsLine) {
  OpenWithProfile(kGpuBackendOpenGl, "ps_3_0");
  const char kBroken[] = "param float4 g_Color\ntechnique T\npass P\nvertex\nvoid main() { gl_Position = vec4(0.0); }\n"
                         "end\nfragment\nvoid main() {\n  gpu_FragColor = g_Color * undeclared;\n}\nend\n";
  std::string errors;
  GpuxEffect* effect = nullptr;
  // sizeof less one leaves out the array's terminating null.
  EXPECT_EQ(GpuxCreateEffect(device_, kBroken, sizeof kBroken - 1, "broken.fb", &effect, &errors), kGpuErrInvalidCall);
  EXPECT_EQ(effect, nullptr);
  // The prefix must name the failing program's kind and its pass.
  EXPECT_EQ(errors.rfind("broken.fb(9): fragment program of pass 'P' does not build", 0), 0u) << errors;
}

}  // namespace
