// Effect texture bindings with counting effects over a small texture table: a binding holds one
// reference per valid id, repeated sets are skipped, changes move the reference, the unbinds by
// texture, by effect and of everything; the material texture lookup with the low-quality bump
// names; the vector lengths.
#include "render/effect_textures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/system_block.h"
#include "render/d3d_context.h"
#include "render/display_surface.h"
#include "render/texture_table.h"
#include "support/fake_effect.h"
#include "support/texture_ids_world.h"

namespace {

// Unbinding writes these handles to the fake effect's log, as in "e: SetTexture 7 null" and "e:
// SetTexture 9 null".
constexpr GpuxHandle kDiffuse = 7, kBump = 9;

using EffectBindings = TextureIdsWorld;

// The second set names the same texture on the same handle, so the effect is not called again and
// id 2 gains no reference. A null effect or kGpuxNoHandle is refused.
TEST_F(EffectBindings, TheSameTextureTwiceIsSetOnceAndCountedOnce) {
  EXPECT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(0), 1));
  EXPECT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(0), 2));  // the stored id stays 1
  EXPECT_EQ(effect_.setTextureCalls, 1);
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(Count(2), 0);
  EXPECT_EQ(EffectTextureBindingCount(), 1);
  EXPECT_FALSE(EffectSetTexture(nullptr, kDiffuse, Texture(0), 1));
  EXPECT_FALSE(EffectSetTexture(&effect_, kGpuxNoHandle, Texture(0), 1));
}

// Moving the handle from id 1 to id 2 releases 1 and counts 2. Once the effect answers with an
// error, a set fails on the existing handle and on a new one alike, and the counts and the binding
// count stay as they were.
TEST_F(EffectBindings, AChangeMovesTheReferenceAndAFailedSetChangesNothing) {
  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(0), 1));
  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(1), 2));
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(Count(2), 1);
  EXPECT_EQ(effect_.setTextureCalls, 2);

  effect_.setTextureAnswer = kGpuErrInvalidCall;
  EXPECT_FALSE(EffectSetTexture(&effect_, kDiffuse, Texture(2), 3));
  EXPECT_FALSE(EffectSetTexture(&effect_, kBump, Texture(2), 3));
  EXPECT_EQ(Count(2), 1);
  EXPECT_EQ(Count(3), 0);
  EXPECT_EQ(EffectTextureBindingCount(), 1);

  // Ids outside the table hold no reference and release none.
  effect_.setTextureAnswer = kGpuOk;
  // Switching to id -1 still releases id 2, which the binding held until now.
  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(2), -1));
  EXPECT_EQ(Count(2), 0);
  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(0), 4));
  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(1), 3));
  EXPECT_EQ(Count(3), 1);
}

// Texture(0) is bound under id 1 on two effects, so Count(1) starts at 2. Texture(1) under id 2 on
// other_ must survive the unbind.
TEST_F(EffectBindings, UnbindingATextureEmptiesItsBindingsUntilTheyAreSetAgain) {
  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(0), 1));
  ASSERT_TRUE(EffectSetTexture(&other_, kBump, Texture(0), 1));
  ASSERT_TRUE(EffectSetTexture(&other_, kDiffuse, Texture(1), 2));
  EXPECT_EQ(Count(1), 2);
  log_.clear();

  DisplaySurface record{};
  EffectTexturesUnbindTexture(&record);  // no device texture: nothing
  EXPECT_TRUE(log_.empty());
  record.deviceTexture = Texture(0);
  EffectTexturesUnbindTexture(&record);
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(Count(2), 1);
  EXPECT_EQ(log_.size(), 2u);
  // Unbinding by texture empties the two bindings but keeps them as entries, so the binding count
  // stays 3.
  EXPECT_EQ(EffectTextureBindingCount(), 3);

  const int calls = effect_.setTextureCalls;
  // The emptied binding no longer matches, so the same texture and id reach the effect again and
  // are counted again.
  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(0), 1));
  EXPECT_EQ(effect_.setTextureCalls, calls + 1);
  EXPECT_EQ(Count(1), 1);
}

// Unlike unbinding a texture, unbinding an effect drops its entries. The count goes from 3 to 1
// and only other_'s reference to id 1 remains. A null effect does nothing.
TEST_F(EffectBindings, UnbindingAnEffectOrEverythingGivesEveryReferenceBack) {
  EffectTexturesUnbindAll();  // empty: nothing
  EXPECT_TRUE(log_.empty());

  ASSERT_TRUE(EffectSetTexture(&effect_, kDiffuse, Texture(0), 1));
  ASSERT_TRUE(EffectSetTexture(&effect_, kBump, Texture(1), 2));
  ASSERT_TRUE(EffectSetTexture(&other_, kDiffuse, Texture(0), 1));
  log_.clear();
  EffectTexturesUnbindEffect(&effect_);
  EffectTexturesUnbindEffect(nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"e: SetTexture 7 null", "e: SetTexture 9 null"}));
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(Count(2), 0);
  EXPECT_EQ(EffectTextureBindingCount(), 1);

  // A binding found again and then unbound with its effect is new when set again: set on the
  // effect and counted.
  ASSERT_TRUE(EffectSetTexture(&effect_, kBump, Texture(1), 2));
  // Setting the same binding twice is skipped. After the unbind below, the same set counts as new
  // again.
  ASSERT_TRUE(EffectSetTexture(&effect_, kBump, Texture(1), 2));
  EffectTexturesUnbindEffect(&effect_);
  const int calls = effect_.setTextureCalls;
  ASSERT_TRUE(EffectSetTexture(&effect_, kBump, Texture(1), 2));
  EXPECT_EQ(effect_.setTextureCalls, calls + 1);
  EXPECT_EQ(Count(2), 1);
  EffectTexturesUnbindEffect(&effect_);

  ASSERT_TRUE(EffectSetTexture(&other_, kDiffuse, Texture(0), 1));
  log_.clear();
  // Only other_'s binding is left, so one log line. The table ends empty and id 1 has no
  // references left.
  EffectTexturesUnbindAll();
  EXPECT_EQ(log_, std::vector<std::string>{"o: SetTexture 7 null"});
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(EffectTextureBindingCount(), 0);
  ASSERT_TRUE(EffectSetTexture(&other_, kDiffuse, Texture(0), 1));
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(EffectTextureBindingCount(), 1);
}

// Each row pairs a parameter name and slot with what the lookup returns. The rows show
// case-insensitive names, a name refused at slot 0 but found at slot 7, a non-texture name, an
// empty name and a t_ name whose result depends on the slot.
TEST_F(EffectBindings, MaterialTexturesByParameterNameAndSlot) {
  // The texture table must hold "rock" under a positive id for the expected rows to mean anything.
  const int16_t rock = FindTextureByName("rock", 0);
  ASSERT_GT(rock, 0);
  struct Case {
    const char* parameter;
    int32_t slot;
    int16_t id;
  };
  const Case kCases[] = {
      {"t_DiffuseTexture", 0, rock},  {"T_DETAILTEXTURE", 0, rock}, {"t_OcclusionTexture", 0, -1},
      {"t_OcclusionTexture", 7, rock}, {"g_Colour", 0, -1},         {"", 3, -1},
      {"x_DiffuseTexture", 1, -1},    {"t_anything", 8, -1},        {"t_anything", 6, rock},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LoadMaterialTexture(c.parameter, c.slot, "rock"), c.id) << c.parameter << " " << c.slot;
  }
}

// The bump name loads unchanged until kD3D2Not20 is set. After that, both the bump parameter and a
// t_ name at slot 2 load the low-bump texture.
TEST_F(EffectBindings, BelowShaderSet20OnlyTheLastBumpBecomesTheLowBump) {
  const char* kName = "hull_bump_plate_bump";
  EXPECT_EQ(LoadMaterialTexture("t_BumpTexture", 0, kName), FindTextureByName(kName, 0));
  block_.d3dFlags2 |= kD3D2Not20;
  for (int32_t slot : {0, 2}) {
    const int16_t id = LoadMaterialTexture(slot ? "t_any" : "t_BumpTexture", slot, kName);
    ASSERT_GT(id, 0);
    EXPECT_STREQ(TextureNameOf(id), "hull_bump_plate_low_bump");
  }
  struct Case {
    const char* name;
    const char* low;
  };
  // Only the last "_bump" gains "low_": "_bump_bump" becomes "_bump_low_bump". Names without it,
  // and the empty name, come back unchanged.
  const Case kCases[] = {{"a_bump", "a_low_bump"}, {"plain", "plain"}, {"", ""}, {"_bump_bump", "_bump_low_bump"}};
  for (const Case& c : kCases) EXPECT_EQ(MakeLowBumpName(c.name), c.low);
}

// Results are truncated, not rounded. sqrt(3) = 1.732 gives 1. For b, sqrt(16 + 36 + 9) = sqrt(61)
// = 7.81 gives 7. The fourth component, 99, is not counted. a to b differs by (3, 4, 0), giving 5.
TEST(VectorLengths, TruncateTheSquareRoot) {
  EXPECT_EQ(VectorLengthF(3.0f, 4.0f, 0.0f), 5);
  EXPECT_EQ(VectorLengthF(1.0f, 1.0f, 1.0f), 1);  // 1.732
  const FixedVector a{1, 2, 3, 0}, b{4, 6, 3, 99};
  EXPECT_EQ(VectorLengthI(&b), 7);  // 7.81
  EXPECT_EQ(VectorDistanceI(&a, &b), 5);
  // Each axis differs by 2^32 - 1, so the length is about 7.4e9. That is past int32, and the
  // result is clamped to INT32_MAX.
  const FixedVector far{INT32_MIN, INT32_MIN, INT32_MIN, 0}, near{INT32_MAX, INT32_MAX, INT32_MAX, 0};
  EXPECT_EQ(VectorDistanceI(&far, &near), INT32_MAX);
}

}  // namespace
