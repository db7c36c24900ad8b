// The graphics, controller, capture folder and mod package dialogs run headless from scripted
// actions over fake adapters and controllers: the windowed switch and antialiasing, the shader
// rule, the list fillers and their selections, what OK stores (and keeps when a list is empty),
// reset to default, joystick identifiers and the controller defaults, capture folder questions,
// creation and normalisation, the mod list, and the logo picture names.
#include "app/game_wiring.h"
#include "app/settings_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/game_main.h"
#include "app/launcher.h"
#include "app/settings.h"
#include "support/dialog_world.h"
#include "support/fake_input_backend.h"

namespace {

// ---- Seen by inspect actions --------------------------------------------------------------------

struct ControlState {
  // Snapshot of one control as Look last read it: its check mark and whether it accepts input.
  bool checked, enabled;
};

// Holds what the inspect actions read. Up to three lists and four controls are read, chosen
// through gListIds and gControlIds. Selections start at -9, which differs from the -1 the tests
// expect for an empty selection, so a list that Look never reached cannot pass as unselected.
struct Seen {
  std::vector<std::string> lists[3];
  int32_t selections[3] = {-9, -9, -9};
  ControlState controls[4] = {};
  int32_t inspected = 0;
};
// Global because the inspect callbacks are captureless functions handed to the dialog script and
// can reach no fixture state otherwise.
Seen gSeen;
// The ids the inspect actions look at.
int32_t gListIds[3] = {};
// A zero id makes Look skip that slot. Tests fill only the slots they check, after SetUp has
// zeroed them.
int32_t gControlIds[4] = {};

// Rereads every configured list from scratch, so each call replaces the previous snapshot.
// Controls whose id is zero keep their old values, because Look neither reads nor clears them. The
// inspected counter lets a test tell whether the script ever reached an inspect step, meaning the
// dialog was still open at that point.
void Look(DialogWindow* window, const DialogAction*) {
  for (int i = 0; i < 3; ++i) {
    gSeen.lists[i].clear();
    // A skipped list is left empty but keeps its previous selection value. Tests therefore read
    // only the lists they set ids for.
    if (!gListIds[i]) continue;
    for (int32_t e = 0; e < DialogListCount(window, gListIds[i]); ++e)
      gSeen.lists[i].push_back(DialogListText(window, gListIds[i], e));
    gSeen.selections[i] = DialogListSelection(window, gListIds[i]);
  }
  for (int i = 0; i < 4; ++i) {
    // Both the checked and enabled states are read in one go, so a test can check that a control
    // is unchecked and also greyed out.
    if (gControlIds[i])
      gSeen.controls[i] = {DialogIsItemChecked(window, gControlIds[i]), DialogIsItemEnabled(window, gControlIds[i])};
  }
  ++gSeen.inspected;
}

// Base fixture for every dialog here. Its DialogWorld supplies the game and user folders, and its
// Script keeps the action buffer alive for the whole run.
class SettingsDialogTest : public ::testing::Test {
 protected:
  // Clears the shared globals, so ids and readings from one test cannot satisfy the checks of the
  // next.
  void SetUp() override {
    gSeen = Seen{};
    std::memset(gListIds, 0, sizeof gListIds);
    std::memset(gControlIds, 0, sizeof gControlIds);
  }

  // The actions are copied into script_ so the pointer given to DialogSetScript stays valid while
  // the dialog runs. The windowed-switch test replaces inspect callbacks in script_ after this
  // call and expects them to run. The buffer must therefore not be resized until the dialog
  // returns.
  void Script(const std::vector<DialogAction>& actions) {
    script_ = actions;
    DialogSetScript(script_.data(), static_cast<int32_t>(script_.size()));
  }

  DialogWorld world_;
  std::vector<DialogAction> script_;
};

// ---- Graphics ---------------------------------------------------------------------------------

const DisplayModeInfo kAlphaModes[] = {
    {640, 480, kFormatX8R8G8B8}, {1024, 768, kFormatR5G6B5}, {1024, 768, kFormatX8R8G8B8}};
// Only Alpha gets a windowed mode list, so switching Alpha to windowed leaves exactly one
// resolution, 800 x 600 x 32.
const DisplayModeInfo kAlphaWindowed[] = {{800, 600, kFormatX8R8G8B8}};
// The list shows the depth of each format. A8R8G8B8 appears as 32 and R8G8B8 as 24. The unknown
// format 99 appears as 0, giving "320 x 200 x 0" when Beta's modes are listed.
const DisplayModeInfo kBetaModes[] = {{1280, 1024, kFormatA8R8G8B8}, {1600, 1200, kFormatR8G8B8}, {320, 200, 99}};

// Windowed modes are attached by comparing the modes pointer with kAlphaModes. Any other array
// gets a windowed count of 0 and a null list.
DisplayAdapterInfo Adapter(const char* name, const DisplayModeInfo* modes, int32_t count, uint32_t caps,
                           int32_t anisotropy, uint32_t samples) {
  return DisplayAdapterInfo{
      name, count,      modes,  modes == kAlphaModes ? 1 : 0, modes == kAlphaModes ? kAlphaWindowed : nullptr,
      caps, anisotropy, samples};
}

// Two fake adapters. Alpha has the anisotropic capability with a maximum of 16 and sample bits 2
// and 4. Beta has no capability, no anisotropy and no samples. The stored start-up points at
// Alpha, ordinal 0, in X8R8G8B8.
class GraphicsDialogTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    adapters_[0] = Adapter("Alpha", kAlphaModes, 3, kAdapterCapsAnisotropic, 16, (1u << 2) | (1u << 4));
    adapters_[1] = Adapter("Beta", kBetaModes, 3, 0, 0, 0);
    SetDisplayAdaptersForTest(adapters_, 2);
    // Both name and ordinal are set, because the device list selects the stored adapter only when
    // the two agree, as the device list test shows.
    gStartup.adapterName = ReplaceString(gStartup.adapterName, "Alpha");
    gStartup.adapterOrdinal = 0;
    gStartup.displayFormat = kFormatX8R8G8B8;
  }

  intptr_t Run(const std::vector<DialogAction>& actions) {
    Script(actions);
    return RunGraphicsSettingsDialog(nullptr);
  }

  // Tests change fields of adapters_ after SetUp and expect the dialog to see the change, so the
  // dialog reads these entries rather than a copy made in SetUp.
  DisplayAdapterInfo adapters_[2];
};

// Shorthand for a graphics dialog action: a kind, a control id and a value, such as a list index
// for a select or 0/1 for a check.
DialogAction G(DialogActionKind kind, int32_t control = 0, int32_t value = 0) {
  return Act(kGraphicsDialogId, kind, control, value);
}
DialogAction GLook() { return Act(kGraphicsDialogId, kDialogActInspect, 0, 0, nullptr, Look); }

// Walks Alpha through full screen, windowed and back. It checks that windowed unchecks and
// disables both the antialias box and its list and swaps in the windowed resolutions. Going back
// to full screen restores all three, along with the three full-screen modes.
TEST_F(GraphicsDialogTest, WindowedSwitchTakesAntialiasingAwayAndFullScreenGivesItBack) {
  gSystem->d3dFlags |= kD3DAntialias;
  gControlIds[0] = kGfxAntialias;
  gControlIds[1] = kGfxAntialiasList;
  gControlIds[2] = kGfxWindowed;
  gControlIds[3] = kGfxFullscreen;
  gListIds[0] = kGfxResolutionList;

  Script({GLook(), G(kDialogActClick, kGfxWindowed), GLook(), G(kDialogActClick, kGfxFullscreen), GLook(),
          G(kDialogActClick, kGfxCancel)});
  // Each look is checked right after the run, from a copy taken at that moment.
  struct Step {
    // One look's readings, copied at that moment, because gSeen is overwritten by the next look.
    bool antialias, antialiasEnabled, listEnabled, windowed;
    std::vector<std::string> resolutions;
  };
  std::vector<Step> steps;
  // Static so the captureless callback below can reach the vector that lives in this test's frame.
  static std::vector<Step>* sSteps;
  sSteps = &steps;
  // Script entries 0, 2 and 4 are the three GLook actions. Each one gets the recording callback,
  // while the clicks at 1, 3 and 5 are left alone.
  script_[0].inspect = script_[2].inspect = script_[4].inspect = [](DialogWindow* window, const DialogAction* action) {
    Look(window, action);
    sSteps->push_back({gSeen.controls[0].checked, gSeen.controls[0].enabled, gSeen.controls[1].enabled,
                       gSeen.controls[2].checked, gSeen.lists[0]});
  };
  EXPECT_EQ(RunGraphicsSettingsDialog(nullptr), 0);
  ASSERT_EQ(steps.size(), 3u);
  // Each entry is width x height x depth in Alpha's mode order. R5G6B5 shows as 16 and X8R8G8B8 as
  // 32.
  const std::vector<std::string> fullscreen = {"640 x 480 x 32", "1024 x 768 x 16", "1024 x 768 x 32"};
  EXPECT_TRUE(steps[0].antialias && steps[0].antialiasEnabled && steps[0].listEnabled && !steps[0].windowed);
  EXPECT_EQ(steps[0].resolutions, fullscreen);
  EXPECT_FALSE(steps[1].antialias || steps[1].antialiasEnabled || steps[1].listEnabled);
  EXPECT_TRUE(steps[1].windowed);
  EXPECT_EQ(steps[1].resolutions, std::vector<std::string>{"800 x 600 x 32"});
  EXPECT_TRUE(steps[2].antialias && steps[2].antialiasEnabled && steps[2].listEnabled && !steps[2].windowed);
  EXPECT_EQ(steps[2].resolutions, fullscreen);
  EXPECT_EQ(DialogScriptErrors(), 0);
}

// With windowed mode already stored, the dialog opens with antialiasing unchecked and disabled,
// even though the antialias flag is set. OK then writes the flag off along with Alpha's only
// windowed size.
TEST_F(GraphicsDialogTest, StoredWindowedModeOpensWithAntialiasingOff) {
  gSystem->videoFlags |= kVideoWindowed;
  gSystem->d3dFlags |= kD3DAntialias;
  gControlIds[0] = kGfxAntialias;
  gControlIds[1] = kGfxAntialiasList;
  EXPECT_EQ(Run({GLook(), G(kDialogActClick, kGfxOk)}), 1);
  EXPECT_FALSE(gSeen.controls[0].checked || gSeen.controls[0].enabled || gSeen.controls[1].enabled);
  // OK in windowed mode stores the windowed mode and antialiasing off.
  EXPECT_NE(gSystem->videoFlags & kVideoWindowed, 0u);
  EXPECT_EQ(gSystem->d3dFlags & kD3DAntialias, 0u);
  EXPECT_EQ(gSystem->screenWidth, 800);
  EXPECT_EQ(gSystem->screenHeight, 600);
}

// kD3D2Glow alone means no "No" flags are set, so lights and colours start on. Choosing shader
// entry 1 unchecks and disables lights, colours and glow, and OK stores quality 1 with the two No
// flags set and glow cleared.
TEST_F(GraphicsDialogTest, ShaderQualityBelowTheThirdForcesLightsColoursAndGlowOff) {
  gSystem->d3dFlags2 = kD3D2Glow;  // lights and colours on, glow on
  gControlIds[0] = kGfxDynamicLights;
  gControlIds[1] = kGfxShipColours;
  gControlIds[2] = kGfxGlow;
  // Copies the first look, so the second GLook can overwrite gSeen without losing the state at
  // opening.
  static Seen sAtOpening;
  Script({GLook(),
          Act(kGraphicsDialogId, kDialogActInspect, 0, 0, nullptr,
              [](DialogWindow*, const DialogAction*) { sAtOpening = gSeen; }),
          G(kDialogActSelect, kGfxShaderList, 1), GLook(), G(kDialogActClick, kGfxOk)});
  EXPECT_EQ(RunGraphicsSettingsDialog(nullptr), 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sAtOpening.controls[i].checked && sAtOpening.controls[i].enabled) << i;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(gSeen.controls[i].checked || gSeen.controls[i].enabled) << i;
  EXPECT_EQ(gSystem->shaderQuality, 1u);
  EXPECT_NE(gSystem->d3dFlags2 & kD3D2NoDynamicLights, 0u);
  EXPECT_NE(gSystem->d3dFlags2 & kD3D2NoShipColours, 0u);
  EXPECT_EQ(gSystem->d3dFlags2 & kD3D2Glow, 0u);
}

// The stored flags here mean lights on (no NoDynamicLights), colours off (NoShipColours set) and
// glow off (no Glow bit). Selecting the third quality enables all three boxes and puts back
// exactly those stored states.
TEST_F(GraphicsDialogTest, ShaderRuleRestoresTheStoredChoicesForTheThirdQuality) {
  gSystem->shaderQuality = 0;
  gSystem->d3dFlags2 = kD3D2NoShipColours;
  gControlIds[0] = kGfxDynamicLights;
  gControlIds[1] = kGfxShipColours;
  gControlIds[2] = kGfxGlow;
  EXPECT_EQ(Run({G(kDialogActSelect, kGfxShaderList, 2), GLook(), G(kDialogActClick, kGfxCancel)}), 0);
  EXPECT_TRUE(gSeen.controls[0].checked && gSeen.controls[0].enabled);
  EXPECT_TRUE(!gSeen.controls[1].checked && gSeen.controls[1].enabled);
  EXPECT_TRUE(!gSeen.controls[2].checked && gSeen.controls[2].enabled);
  EXPECT_EQ(gSystem->shaderQuality, 0u);  // cancel changes nothing
}

// Stored values 0 to 2 select the matching entry. Any larger value, up to 0xFFFFFFFF, selects
// entry 2, the third. Both quality lists follow the same rule.
TEST_F(GraphicsDialogTest, QualityListsSelectTheStoredQualityOrTheThird) {
  struct Case {
    uint32_t stored;
    int32_t selected;
  };
  const Case kCases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 2}, {0xFFFFFFFF, 2}};
  gListIds[0] = kGfxTextureList;
  gListIds[1] = kGfxShaderList;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored);
    gSystem->textureQuality = c.stored;
    gSystem->shaderQuality = c.stored;
    EXPECT_EQ(Run({GLook(), G(kDialogActClick, kGfxCancel)}), 0);
    EXPECT_EQ(gSeen.lists[0], (std::vector<std::string>{"niedrig", "mittel", "hoch"}));
    EXPECT_EQ(gSeen.selections[0], c.selected);
    EXPECT_EQ(gSeen.selections[1], c.selected);
  }
}

// The entries run from "2x" up to the largest sample bit set, so a mask with only bit 4 still
// lists "2x" and "4x". A stored mode past the last entry selects entry 0. For example, stored 3
// with two entries gives 0. With no entries nothing is selected, and OK keeps the stored mode.
TEST_F(GraphicsDialogTest, AntialiasEntriesFollowTheLargestSampleCount) {
  struct Case {
    const char* name;
    uint32_t samples;
    uint32_t stored;
    std::vector<std::string> entries;
    int32_t selected;
  };
  const Case kCases[] = {
      {"eight samples", (1u << 8) | (1u << 6) | (1u << 4) | (1u << 2), 3, {"2x", "4x", "6x", "8x"}, 3},
      {"six samples", (1u << 6) | (1u << 4) | (1u << 2), 1, {"2x", "4x", "6x"}, 1},
      {"four samples", (1u << 4), 3, {"2x", "4x"}, 0},
      {"two samples", (1u << 2), 0, {"2x"}, 0},
      {"none", 0, 0, {}, -1},
  };
  gListIds[0] = kGfxAntialiasList;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    adapters_[0].multiSampleMask = c.samples;
    gSystem->antialiasMode = c.stored;
    EXPECT_EQ(Run({GLook(), G(kDialogActClick, kGfxOk)}), 1);
    EXPECT_EQ(gSeen.lists[0], c.entries);
    EXPECT_EQ(gSeen.selections[0], c.selected);
    // Without an entry to choose the stored mode stays.
    EXPECT_EQ(gSystem->antialiasMode, c.selected >= 0 ? static_cast<uint32_t>(c.selected) : c.stored);
  }
}

// Anisotropy 16, 8, 4 and 2 give 4, 3, 2 and 1 entries, and no capability gives none. With eight,
// the stored 3 lies past the three entries and entry 1 is selected. With one entry and stored 1,
// nothing is selected.
TEST_F(GraphicsDialogTest, FilterEntriesFollowTheLargestAnisotropy) {
  struct Case {
    const char* name;
    uint32_t caps;
    int32_t anisotropy;
    uint32_t stored;
    size_t entries;
    int32_t selected;
  };
  const Case kCases[] = {
      {"sixteen", kAdapterCapsAnisotropic, 16, 3, 4, 3},
      {"eight", kAdapterCapsAnisotropic, 8, 3, 3, 1},
      {"four", kAdapterCapsAnisotropic, 4, 0, 2, 0},
      {"other", kAdapterCapsAnisotropic, 2, 1, 1, -1},
      {"no capability", 0, 16, 1, 0, -1},
  };
  gListIds[0] = kGfxFilterList;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    adapters_[0].capabilityFlags = c.caps;
    adapters_[0].maxAnisotropy = c.anisotropy;
    gSystem->filterMode = c.stored;
    EXPECT_EQ(Run({GLook(), G(kDialogActClick, kGfxOk)}), 1);
    EXPECT_EQ(gSeen.lists[0].size(), c.entries);
    EXPECT_EQ(gSeen.selections[0], c.selected);
    // With nothing selected OK keeps the stored filter mode rather than storing "none".
    EXPECT_EQ(gSystem->filterMode, c.selected >= 0 ? static_cast<uint32_t>(c.selected) : c.stored);
  }
}

// Only Beta with ordinal 1 selects Beta. A name and ordinal that disagree, an ordinal out of
// range, or no stored name all fall back to entry 0, Alpha.
TEST_F(GraphicsDialogTest, DeviceListSelectsTheStoredAdapterOnlyWhenNameAndOrdinalAgree) {
  struct Case {
    const char* name;
    int32_t ordinal;
    int32_t selected;
  };
  const Case kCases[] = {{"Beta", 1, 1}, {"Alpha", 1, 0}, {"Beta", 0, 0}, {"Beta", 7, 0}, {nullptr, 1, 0}};
  gListIds[0] = kGfxAdapterList;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.name ? c.name : "none") << " " << c.ordinal);
    // A null case frees the stored name, to cover an adapter name that is absent.
    gStartup.adapterName = c.name ? ReplaceString(gStartup.adapterName, c.name) : FreeString(gStartup.adapterName);
    gStartup.adapterOrdinal = c.ordinal;
    EXPECT_EQ(Run({GLook(), G(kDialogActClick, kGfxCancel)}), 0);
    EXPECT_EQ(gSeen.lists[0], (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(gSeen.selections[0], c.selected);
  }
}

// The stored mode is matched by width, height and format together. For 1024 x 768, X8R8G8B8 picks
// entry 2 and R5G6B5 picks entry 1. An unknown format or a size not listed falls back to entry 0.
TEST_F(GraphicsDialogTest, ResolutionListSelectsTheStoredModeByFormat) {
  gListIds[0] = kGfxResolutionList;
  struct Case {
    int16_t width, height;
    uint32_t format;
    int32_t selected;
  };
  const Case kCases[] = {{1024, 768, kFormatX8R8G8B8, 2},
                         {1024, 768, kFormatR5G6B5, 1},
                         {1024, 768, 0, 0},
                         {333, 333, kFormatX8R8G8B8, 0}};
  for (const Case& c : kCases) {
    gSystem->screenWidth = c.width;
    gSystem->screenHeight = c.height;
    gStartup.displayFormat = c.format;
    EXPECT_EQ(Run({GLook(), G(kDialogActClick, kGfxCancel)}), 0);
    EXPECT_EQ(gSeen.selections[0], c.selected);
  }
}

// Selecting Beta refills the resolution list with Beta's modes before the next look. Entry 1 is
// 1600 x 1200 in R8G8B8, so OK stores mode index 1, depth 24 and that format, together with every
// checkbox state set by the script.
TEST_F(GraphicsDialogTest, OkStoresTheChosenAdapterModeAndFlags) {
  gListIds[0] = kGfxResolutionList;
  EXPECT_EQ(Run({G(kDialogActSelect, kGfxAdapterList, 1), GLook(), G(kDialogActSelect, kGfxResolutionList, 1),
                 G(kDialogActSelect, kGfxTextureList, 0), G(kDialogActCheck, kGfxAutoQuality, 1),
                 G(kDialogActCheck, kGfxAntialias, 0), G(kDialogActCheck, kGfxNoVertexOptimisation, 1),
                 G(kDialogActCheck, kGfxNoCodecControl, 0), G(kDialogActCheck, kGfxAnisotropic, 0),
                 G(kDialogActClick, kGfxOk)}),
            1);
  EXPECT_EQ(gSeen.lists[0], (std::vector<std::string>{"1280 x 1024 x 32", "1600 x 1200 x 24", "320 x 200 x 0"}));
  EXPECT_EQ(gStartup.adapterOrdinal, 1);
  EXPECT_STREQ(gStartup.adapterName, "Beta");
  EXPECT_EQ(gStartup.modeIndex, 1u);
  EXPECT_EQ(gSystem->screenWidth, 1600);
  EXPECT_EQ(gSystem->screenHeight, 1200);
  EXPECT_EQ(gSystem->colourDepth, 24);
  EXPECT_EQ(gStartup.displayFormat, kFormatR8G8B8);
  EXPECT_EQ(gSystem->textureQuality, 0u);
  EXPECT_EQ(gSystem->videoFlags & kVideoWindowed, 0u);
  EXPECT_NE(gSystem->d3dFlags & kD3DAutoQuality, 0u);
  EXPECT_EQ(gSystem->d3dFlags & kD3DAntialias, 0u);
  EXPECT_NE(gSystem->d3dFlags2 & kD3D2NoVertexOptimisation, 0u);
  EXPECT_EQ(gSystem->d3dFlags2 & kD3D2NoCodecControl, 0u);
  EXPECT_EQ(gSystem->d3dFlags2 & kD3D2Anisotropic, 0u);
  EXPECT_EQ(DialogScriptErrors(), 0);
}

// Beta with no full-screen modes leaves the resolution list empty. OK still stores the adapter
// ordinal but keeps mode index 2 and the stored screen size.
TEST_F(GraphicsDialogTest, OkWithoutModesOrAdaptersKeepsTheStoredMode) {
  adapters_[1].fullscreenModeCount = 0;
  gListIds[0] = kGfxResolutionList;
  gStartup.modeIndex = 2;
  EXPECT_EQ(Run({G(kDialogActSelect, kGfxAdapterList, 1), GLook(), G(kDialogActClick, kGfxOk)}), 1);
  EXPECT_TRUE(gSeen.lists[0].empty());
  EXPECT_EQ(gStartup.adapterOrdinal, 1);
  EXPECT_EQ(gStartup.modeIndex, 2u);
  EXPECT_EQ(gSystem->screenWidth, 1024);
  EXPECT_EQ(gSystem->screenHeight, 768);

  // Per the trailing comment, a count of 0 first returns to the built-in adapter and then leaves
  // none. gDirect3D is put back after the run so later tests find their context again.
  SetDisplayAdaptersForTest(adapters_, 0);  // back to the built-in adapter, then none at all
  DisplayAdapterInfo none[1] = {};
  SetDisplayAdaptersForTest(none, 0);
  Direct3DContext* context = gDirect3D;
  gDirect3D = nullptr;
  EXPECT_EQ(Run({G(kDialogActClick, kGfxOk)}), 1);
  gDirect3D = context;
  // Without a context no adapter can be chosen, so the dialog starts from the default settings.
  EXPECT_EQ(gStartup.adapterOrdinal, -1);
  EXPECT_EQ(gStartup.adapterName, nullptr);
  // Even on this path the mode index survives, as in the first half.
  EXPECT_EQ(gStartup.modeIndex, 2u);
}

// Reset writes the defaults into memory at once, so cancel does not undo them. The controls are
// redrawn to match: windowed unchecked, antialias enabled, and the anisotropic box unchecked with
// the filter list disabled, because the first adapter, now Beta, has no anisotropic capability.
TEST_F(GraphicsDialogTest, ResetToDefaultRestoresTheDefaultsAndTheControls) {
  // Beta first so that the default (first) adapter has no anisotropic filtering.
  std::swap(adapters_[0], adapters_[1]);
  gSystem->videoFlags |= kVideoWindowed;
  gSystem->screenWidth = 640;
  gSystem->textureQuality = 0;
  gControlIds[0] = kGfxAntialias;
  gControlIds[1] = kGfxWindowed;
  gControlIds[2] = kGfxAnisotropic;
  gControlIds[3] = kGfxFilterList;
  gListIds[0] = kGfxTextureList;
  EXPECT_EQ(Run({G(kDialogActClick, kGfxReset), GLook(), G(kDialogActClick, kGfxCancel)}), 0);
  // The defaults are in memory at once; cancel does not take them back.
  EXPECT_EQ(gSystem->screenWidth, 1024);
  EXPECT_EQ(gSystem->videoFlags & kVideoWindowed, 0u);
  EXPECT_EQ(gStartup.adapterOrdinal, -1);
  EXPECT_FALSE(gSeen.controls[1].checked);
  EXPECT_TRUE(gSeen.controls[0].enabled);
  EXPECT_EQ(gSeen.controls[0].checked, (gSystem->d3dFlags & kD3DAntialias) != 0);
  EXPECT_FALSE(gSeen.controls[2].checked);
  EXPECT_FALSE(gSeen.controls[3].enabled);
  EXPECT_EQ(gSystem->d3dFlags2 & kD3D2Anisotropic, 0u);
  EXPECT_EQ(gSeen.selections[0], static_cast<int32_t>(gSystem->textureQuality));
  // Three entries after a reset show that the list was cleared before being filled again.
  EXPECT_EQ(gSeen.lists[0].size(), 3u);  // filled again, not twice
}

// ---- Controller -------------------------------------------------------------------------------

JoystickDevice Pad(const char* name, uint8_t seed) {
  // The identifier bytes count up from seed. Pads with different seeds therefore differ from the
  // first byte, even when they share a name. The name copy leaves the last byte as the zero from
  // initialisation.
  JoystickDevice device{};
  for (int i = 0; i < kJoystickIdentifierSize; ++i) device.identifier[i] = static_cast<uint8_t>(seed + i);
  std::strncpy(device.name, name, sizeof device.name - 1);
  return device;
}

// Three pads, the last two with one name, to check that a choice is made by identifier rather than
// by name. Both lists and all four checkboxes are read by every Look in these tests.
class ControllerDialogTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    pads_[0] = Pad("Flight Stick", 10);
    pads_[1] = Pad("Game Pad", 40);
    pads_[2] = Pad("Game Pad", 70);
    JoystickSetTestDevices(pads_, 3, true);
    gListIds[0] = kCtlJoystickList;
    gListIds[1] = kCtlForceFeedbackList;
    gControlIds[0] = kCtlThrottle;
    gControlIds[1] = kCtlRudder;
    gControlIds[2] = kCtlPovHat;
    gControlIds[3] = kCtlJoypad;
    // Calling this before measuring, and again in TearDown, keeps that buffer out of both counts.
    // The balance then covers only the dialog's own allocations.
    ToDialogText(nullptr);  // the conversion buffer is not the list's
    startBytes_ = MemGetDefaultCategoryBytes();
  }

  // Frees the stored identifier with the same size it was allocated with, then requires the byte
  // count to be back at its SetUp value.
  void TearDown() override {
    if (gStartup.joystick) MemFree(gStartup.joystick, 16, 0);
    gStartup.joystick = nullptr;
    // Every identifier copy the list held is gone.
    ToDialogText(nullptr);
    EXPECT_EQ(MemGetDefaultCategoryBytes(), startBytes_);
  }

  // The 16-byte copy made here is the allocation that TearDown and the per-case loops free.
  void StoreJoystick(const JoystickDevice& pad) {
    gStartup.joystick = static_cast<uint8_t*>(MemAlloc(16, 0));
    std::memcpy(gStartup.joystick, pad.identifier, 16);
  }

  intptr_t Run(const std::vector<DialogAction>& actions) {
    Script(actions);
    return RunControllerDialog(nullptr);
  }

  JoystickDevice pads_[3];
  uint32_t startBytes_ = 0;
};

DialogAction C(DialogActionKind kind, int32_t control = 0, int32_t value = 0) {
  return Act(kControllerDialogId, kind, control, value);
}
DialogAction CLook() { return Act(kControllerDialogId, kDialogActInspect, 0, 0, nullptr, Look); }

// False when nothing is stored, so a test can tell "no controller" from "wrong controller".
bool StoredJoystickIs(const JoystickDevice& pad) {
  return gStartup.joystick && std::memcmp(gStartup.joystick, pad.identifier, 16) == 0;
}

// Gain 3 selects entry 2, so the gains 1 to 3 sit at entries 0 to 2. The extra 0x7 bits in
// inputFlags come back unchanged after OK, so the dialog changes only its own bits.
TEST_F(ControllerDialogTest, StoredControllerIsSelectedWithItsSettings) {
  StoreJoystick(pads_[1]);
  gStartup.forceFeedbackGain = 3;
  gSystem->inputFlags = kInputRudder | kInputJoypad | 0x7;
  EXPECT_EQ(Run({CLook(), C(kDialogActClick, kDialogIdOk)}), 1);
  EXPECT_EQ(gSeen.lists[0], (std::vector<std::string>{"Flight Stick", "Game Pad", "Game Pad"}));
  EXPECT_EQ(gSeen.selections[0], 1);
  EXPECT_EQ(gSeen.lists[1], (std::vector<std::string>{"schwach", "mittel", "stark"}));
  EXPECT_EQ(gSeen.selections[1], 2);
  EXPECT_FALSE(gSeen.controls[0].checked);
  EXPECT_TRUE(gSeen.controls[1].checked);
  EXPECT_FALSE(gSeen.controls[2].checked);
  EXPECT_TRUE(gSeen.controls[3].checked);
  EXPECT_TRUE(StoredJoystickIs(pads_[1]));
  EXPECT_EQ(gStartup.forceFeedbackGain, 3);
  EXPECT_EQ(gSystem->inputFlags, kInputRudder | kInputJoypad | 0x7);
}

// Both a stored identifier of no attached device and no identifier at all fall back to the first
// pad. They also get gain 2 at entry 1 and throttle, rudder and hat on with joypad off, and OK
// stores exactly these values.
TEST_F(ControllerDialogTest, UnknownOrMissingControllerGetsTheDefaults) {
  struct Case {
    const char* name;
    bool stored;
  };
  const Case kCases[] = {{"identifier of no attached device", true}, {"no identifier stored", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.stored) StoreJoystick(Pad("gone", 200));
    gStartup.forceFeedbackGain = 3;
    gSystem->inputFlags = kInputJoypad;
    EXPECT_EQ(Run({CLook(), C(kDialogActClick, kDialogIdOk)}), 1);
    EXPECT_EQ(gSeen.selections[0], 0);
    EXPECT_EQ(gSeen.selections[1], 1);  // the entry of value 2
    EXPECT_TRUE(gSeen.controls[0].checked && gSeen.controls[1].checked && gSeen.controls[2].checked);
    EXPECT_FALSE(gSeen.controls[3].checked);
    EXPECT_TRUE(StoredJoystickIs(pads_[0]));
    EXPECT_EQ(gStartup.forceFeedbackGain, 2);
    EXPECT_EQ(gSystem->inputFlags, kInputThrottle | kInputRudder | kInputPovHat);
    // Freed per case, because TearDown frees only what the last case left behind.
    if (gStartup.joystick) MemFree(gStartup.joystick, 16, 0);
    gStartup.joystick = nullptr;
  }
}

// Choosing another pad drops the stored gain and joypad setting for the defaults. The third entry
// stores pad 2's identifier, not that of pad 1, which shares its name.
TEST_F(ControllerDialogTest, ChoosingAnotherControllerResetsItsSettings) {
  StoreJoystick(pads_[0]);
  gStartup.forceFeedbackGain = 1;
  gSystem->inputFlags = kInputJoypad;
  EXPECT_EQ(Run({C(kDialogActSelect, kCtlJoystickList, 2), CLook(), C(kDialogActClick, kDialogIdOk)}), 1);
  EXPECT_EQ(gSeen.selections[1], 1);
  EXPECT_FALSE(gSeen.controls[3].checked);
  // Two controllers of one make: the second keeps its own identifier.
  EXPECT_TRUE(StoredJoystickIs(pads_[2]));
  EXPECT_EQ(gStartup.forceFeedbackGain, 2);
}

// With the input system turned off by the last argument, both lists stay empty and disabled. After
// OK no identifier is stored, while the gain is kept.
TEST_F(ControllerDialogTest, WithoutInputSystemTheListsStayEmptyAndDisabled) {
  JoystickSetTestDevices(nullptr, 0, false);
  StoreJoystick(pads_[0]);
  gStartup.forceFeedbackGain = 3;
  // Static so the captureless inspect callback can write the two enabled states.
  static bool sEnabled[2];
  Script({CLook(),
          Act(kControllerDialogId, kDialogActInspect, 0, 0, nullptr,
              [](DialogWindow* window, const DialogAction*) {
                sEnabled[0] = DialogIsItemEnabled(window, kCtlJoystickList);
                sEnabled[1] = DialogIsItemEnabled(window, kCtlForceFeedbackList);
              }),
          C(kDialogActClick, kDialogIdOk)});
  EXPECT_EQ(RunControllerDialog(nullptr), 1);
  EXPECT_TRUE(gSeen.lists[0].empty() && gSeen.lists[1].empty());
  EXPECT_FALSE(sEnabled[0] || sEnabled[1]);
  EXPECT_EQ(gStartup.joystick, nullptr);
  EXPECT_EQ(gStartup.forceFeedbackGain, 3);  // no choice, the gain stays
}

TEST_F(ControllerDialogTest, SystemControllerListRunsAndFreesItsCopies) {
  // Whatever the machine has attached (often nothing): the list is read, OK ends the dialog and
  // the fixture checks that every identifier copy was given back.
  JoystickUseSystem();
  EXPECT_EQ(Run({CLook(), C(kDialogActClick, kDialogIdOk)}), 1);
  EXPECT_EQ(gSeen.inspected, 1);
  // An identifier is stored exactly when the list had at least one entry.
  EXPECT_EQ(gStartup.joystick != nullptr, !gSeen.lists[0].empty());
}

// Cancel after changing both the controller and the throttle box leaves the stored identifier and
// the flags as they were.
TEST_F(ControllerDialogTest, CancelChangesNothing) {
  StoreJoystick(pads_[1]);
  gSystem->inputFlags = kInputJoypad;
  EXPECT_EQ(Run({C(kDialogActSelect, kCtlJoystickList, 0), C(kDialogActCheck, kCtlThrottle, 0),
                 C(kDialogActClick, kDialogIdCancel)}),
            0);
  EXPECT_TRUE(StoredJoystickIs(pads_[1]));
  EXPECT_EQ(gSystem->inputFlags, kInputJoypad);
}

// Checks that OK rebuilds the input devices while cancel does not. joystickCreations counts each
// build: 1 after start-up, still 1 after cancel, then 2 and 3 after each OK. The stored gain 2
// gives an effect gain of 7500, and entry 2 gives 10000.
TEST_F(ControllerDialogTest, OkMakesTheDevicesAgainWithTheNewSettingsAndKeepsTheGamesBits) {
  // The devices as start-up leaves them: the stored stick (the first pad) with its hat and force
  // feedback, reading only the newest key and running in the background.
  FakeInputInstall();
  struct Devices {
    // The destructor runs at the end of this test body, which is before TearDown compares the
    // memory count.
    ~Devices() { FakeInputRemove(); }  // before the fixture counts the memory
  } devices;
  FakeInput& fake = Fake();
  std::memcpy(fake.guid, pads_[0].identifier, 16);
  std::memcpy(fake.secondGuid, pads_[2].identifier, 16);
  fake.joystickAttached = fake.secondAttached = true;
  // A POV object is listed, so start-up reports the hat found. Its absence later is therefore due
  // to the unchecked hat box.
  fake.objects = {kJoyObjectAxisX, kJoyObjectAxisY, kJoyObjectPov, kJoyObjectButton};
  fake.caps.forceFeedback = true;
  // The game's input host: the controller settings live in the start-up block.
  BindGameServices();
  StoreJoystick(pads_[0]);
  gStartup.forceFeedbackGain = 2;
  gSystem->inputFlags = kInputUseMouse | kInputJoystick1 | kInputXYAnalog | kInputForceFeedback | kInputPovHat;
  ASSERT_NE(InputInit(gSystem->inputFlags), nullptr);
  ApplyGameInputFlags(true);
  ASSERT_NE(gInputState->flags & kInputHatFound, 0u);
  ASSERT_FALSE(fake.madeEffects.empty());
  EXPECT_EQ(fake.madeEffects.back().gain, 7500);

  // Cancel leaves the devices alone.
  EXPECT_EQ(Run({C(kDialogActSelect, kCtlJoystickList, 2), C(kDialogActClick, kDialogIdCancel)}), 0);
  EXPECT_EQ(fake.joystickCreations, 1);

  // The player picks the other pad, looks around without the hat and wants the strongest force.
  EXPECT_EQ(Run({C(kDialogActSelect, kCtlJoystickList, 2), C(kDialogActCheck, kCtlPovHat, 0),
                 C(kDialogActSelect, kCtlForceFeedbackList, 2), C(kDialogActClick, kDialogIdOk)}),
            1);
  ASSERT_NE(gInputState, nullptr);
  EXPECT_EQ(fake.joystickCreations, 2);
  EXPECT_EQ(std::memcmp(fake.openedGuid, pads_[2].identifier, 16), 0) << "the stick chosen";
  EXPECT_EQ(gInputState->flags & (kInputHatFound | kInputHatUsed), 0u) << "no hat asked for";
  EXPECT_EQ(fake.madeEffects.back().gain, 10000) << "the new force-feedback gain";
  EXPECT_NE(gInputState->flags & kInputJoystick1, 0u);
  EXPECT_NE(gInputState->flags & kInputNewestKeyOnly, 0u);
  // The run-in-background bit follows the last argument given to ApplyGameInputFlags, which the
  // next part sets to false.
  EXPECT_NE(gInputState->flags & kInputRunInBackground, 0u);

  // A game running in the foreground stays there.
  ApplyGameInputFlags(false);
  EXPECT_EQ(Run({C(kDialogActClick, kDialogIdOk)}), 1);
  EXPECT_EQ(fake.joystickCreations, 3);
  EXPECT_EQ(gInputState->flags & kInputRunInBackground, 0u);
  EXPECT_NE(gInputState->flags & kInputNewestKeyOnly, 0u);
}

// ---- Capture folder ---------------------------------------------------------------------------

TEST_F(SettingsDialogTest, CaptureFolderIsCheckedCreatedAndNormalised) {
  // Each case types a folder and presses OK, then answers any questions. "stored" is the name
  // expected afterwards, and "messageBoxes" counts the questions and errors shown.
  struct Case {
    const char* name;
    const char* typed;
    const char* existingInGame;  // folder made in the game folder first
    const char* existingInUser;  // folder made in the user folder first
    std::vector<int32_t> answers;
    const char* stored;  // null: unchanged
    int32_t messageBoxes;
    const char* createdInUser;  // a folder the dialog made
  };
  const Case kCases[] = {
      {"existing folder with a trailing backslash", "shots\\", nullptr, "shots", {}, "shots", 0, nullptr},
      {"existing folder with a trailing slash", "./shots/", nullptr, "shots", {}, "./shots", 0, nullptr},
      // The name lies below the user folder, also with a separator in it: one in the game folder is
      // not the one meant.
      {"a folder of that name in the game folder only", "shots\\", "shots", nullptr, {kDialogIdYes}, "shots", 1,
       "shots"},
      {"relative folder already in the user folder", "pics", nullptr, "pics", {}, "pics", 0, nullptr},
      {"relative folder created on yes", "pics", nullptr, nullptr, {kDialogIdYes}, "pics", 1, "pics"},
      {"relative folder refused", "pics", nullptr, nullptr, {kDialogIdNo}, nullptr, 1, nullptr},
      {"creation fails", "no\\such\\deep\\", nullptr, nullptr, {kDialogIdYes}, nullptr, 2, nullptr},
      {"empty text", "", nullptr, nullptr, {}, nullptr, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no "shots" in the game folder and an empty user folder, so folders
    // made in one case cannot satisfy the next.
    std::filesystem::remove_all(world_.game().File("shots"));
    std::filesystem::create_directories(world_.UserFolder());
    for (const auto& entry : std::filesystem::directory_iterator(world_.UserFolder()))
      std::filesystem::remove_all(entry.path());
    if (c.existingInGame) std::filesystem::create_directories(world_.game().File(c.existingInGame));
    if (c.existingInUser) std::filesystem::create_directories(world_.UserFolder(c.existingInUser));
    gSystem->captureFolder = ReplaceString(gSystem->captureFolder, "before");
    gSystem->screenshotNumber = 17;

    std::vector<DialogAction> actions = {Act(kCaptureDialogId, kDialogActType, kCaptureEdit, 0, c.typed),
                                         Act(kCaptureDialogId, kDialogActClick, kDialogIdOk)};
    // Answers follow OK, so they reply to the message boxes that OK raises, in order.
    for (int32_t answer : c.answers) actions.push_back(Act(kCaptureDialogId, kDialogActAnswer, 0, answer));
    // A dialog kept open is left with cancel, which changes nothing.
    actions.push_back(Act(kCaptureDialogId, kDialogActInspect, 0, 0, nullptr, Look));
    // If OK already closed the dialog, the inspect and cancel actions are never reached. inspected
    // then stays 0, which is how keptOpen is told apart below.
    actions.push_back(Act(kCaptureDialogId, kDialogActClick, kDialogIdCancel));
    Script(actions);
    gSeen.inspected = 0;
    // The result is 1 whether the dialog ends with OK or with cancel. The folder test below shows
    // cancel alone also returns 1.
    EXPECT_EQ(RunCaptureFolderDialog(nullptr), 1);
    // Kept open exactly when nothing was stored and at least one message box was shown. Empty
    // text, for example, closes the dialog without storing and without asking.
    bool keptOpen = gSeen.inspected == 1;
    EXPECT_EQ(keptOpen, c.stored == nullptr && c.messageBoxes > 0);
    EXPECT_EQ(DialogMessageBoxCount(), c.messageBoxes);
    EXPECT_STREQ(gSystem->captureFolder, c.stored ? c.stored : "before");
    // Storing a folder resets the screenshot counter from 17 to 0. A refusal leaves it at 17.
    EXPECT_EQ(gSystem->screenshotNumber, c.stored ? 0u : 17u);
    if (c.createdInUser) {
      EXPECT_TRUE(std::filesystem::is_directory(world_.UserFolder(c.createdInUser)));
    }
    // Two boxes means the yes to creation was followed by the failure message.
    if (c.messageBoxes == 2) {
      EXPECT_STREQ(DialogLastMessageText(), "Ordner nicht angelegt");
    }
  }
}

// What the dialog accepts is what the next start loads: a folder below the user folder, or an
// absolute one the user chose; a name that climbs with ".." or names a drive is refused at once,
// with the message of a folder that cannot be made, and the dialog stays open.
TEST_F(SettingsDialogTest, ACaptureFolderTheDialogAcceptsLoadsAgain) {
  // An existing absolute folder is stored as typed, minus a trailing separator.
  const std::string absolute = world_.game().File("chosen shots");
  std::filesystem::create_directories(absolute);
  std::filesystem::create_directories(world_.UserFolder("pics/today"));
  struct Case {
    std::string typed;
    std::string stored;  // empty: refused
  };
  const Case kCases[] = {
      {absolute, absolute},
      {absolute + "/", absolute},
      {"pics\\today", "pics\\today"},
      {"..\\up", ""},
      {"pics/../../up", ""},
      {"C:\\Fotos", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    gSystem->captureFolder = ReplaceString(gSystem->captureFolder, "before");
    gSeen.inspected = 0;
    Script({Act(kCaptureDialogId, kDialogActType, kCaptureEdit, 0, c.typed.c_str()),
            Act(kCaptureDialogId, kDialogActClick, kDialogIdOk),
            Act(kCaptureDialogId, kDialogActInspect, 0, 0, nullptr, Look),
            Act(kCaptureDialogId, kDialogActClick, kDialogIdCancel)});
    EXPECT_EQ(RunCaptureFolderDialog(nullptr), 1);
    if (c.stored.empty()) {
      EXPECT_EQ(gSeen.inspected, 1);
      EXPECT_EQ(DialogMessageBoxCount(), 1);
      EXPECT_STREQ(gSystem->captureFolder, "before");
      continue;
    }
    EXPECT_EQ(DialogMessageBoxCount(), 0);
    EXPECT_STREQ(gSystem->captureFolder, c.stored.c_str());
    ASSERT_EQ(SaveSettings(), 1);
    // Overwritten before loading, so the load itself has to bring back the stored text.
    gSystem->captureFolder = ReplaceString(gSystem->captureFolder, "screenshots");
    ASSERT_EQ(LoadCaptureFolder(), 1);
    EXPECT_STREQ(gSystem->captureFolder, c.stored.c_str());
  }
}

// The edit shows the stored folder as it is, and shows empty text when none is stored.
TEST_F(SettingsDialogTest, CaptureFolderShowsTheStoredFolder) {
  static std::string sShown;
  gSystem->captureFolder = ReplaceString(gSystem->captureFolder, "D:\\Fotos");
  Script({Act(kCaptureDialogId, kDialogActInspect, 0, 0, nullptr,
              [](DialogWindow* window, const DialogAction*) { sShown = DialogItemText(window, kCaptureEdit); }),
          Act(kCaptureDialogId, kDialogActClick, kDialogIdCancel)});
  EXPECT_EQ(RunCaptureFolderDialog(nullptr), 1);
  EXPECT_EQ(sShown, "D:\\Fotos");
  gSystem->captureFolder = FreeString(gSystem->captureFolder);
  Script({Act(kCaptureDialogId, kDialogActInspect, 0, 0, nullptr,
              [](DialogWindow* window, const DialogAction*) { sShown = DialogItemText(window, kCaptureEdit); }),
          Act(kCaptureDialogId, kDialogActClick, kDialogIdCancel)});
  EXPECT_EQ(RunCaptureFolderDialog(nullptr), 1);
  EXPECT_EQ(sShown, "");
}

// ---- Mod package ------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, ModListIsReadFromTheModsFolder) {
  // Only regular files ending in .cat, in any letter case, are listed, under their name without
  // the extension. Beta.dat, notes.txt and the folder named folder.cat are left out. The list
  // reads alpha, Beta, Zeta whatever order the files were written in.
  world_.game().Write("mods/Zeta.cat", "c");
  world_.game().Write("mods/alpha.CAT", "c");
  world_.game().Write("mods/Beta.cat", "c");
  world_.game().Write("mods/Beta.dat", "d");
  world_.game().Write("mods/notes.txt", "n");
  std::filesystem::create_directories(world_.game().File("mods/folder.cat"));
  gListIds[0] = kModList;
  struct Case {
    const char* name;
    const char* stored;
    std::vector<DialogAction> actions;
    int32_t selectedAtOpening;
    const char* after;
  };
  // A stored "BETA" selects Beta, and OK stores the list's spelling. The none button or an unknown
  // name with OK clears the stored name to null. Cancel keeps even an unknown name.
  const Case kCases[] = {
      {"stored name chosen without regard to case",
       "BETA",
       {Act(kModDialogId, kDialogActClick, kDialogIdOk)},
       1,
       "Beta"},
      {"another entry chosen",
       "Beta",
       {Act(kModDialogId, kDialogActSelect, kModList, 2), Act(kModDialogId, kDialogActClick, kDialogIdOk)},
       1,
       "Zeta"},
      {"no mod button",
       "Beta",
       {Act(kModDialogId, kDialogActClick, kModNone), Act(kModDialogId, kDialogActClick, kDialogIdOk)},
       1,
       nullptr},
      {"unknown stored name", "Gamma", {Act(kModDialogId, kDialogActClick, kDialogIdOk)}, -1, nullptr},
      {"cancel keeps the name",
       "Gamma",
       {Act(kModDialogId, kDialogActSelect, kModList, 0), Act(kModDialogId, kDialogActClick, kDialogIdCancel)},
       -1,
       "Gamma"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    gSystem->modName = ReplaceString(gSystem->modName, c.stored);
    // Look goes first so the selection is read as the dialog opens, before any scripted change.
    std::vector<DialogAction> actions = {Act(kModDialogId, kDialogActInspect, 0, 0, nullptr, Look)};
    actions.insert(actions.end(), c.actions.begin(), c.actions.end());
    Script(actions);
    EXPECT_EQ(RunModPackageDialog(nullptr), 1);
    EXPECT_EQ(gSeen.lists[0], (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
    EXPECT_EQ(gSeen.selections[0], c.selectedAtOpening);
    if (c.after) {
      EXPECT_STREQ(gSystem->modName, c.after);
    } else {
      EXPECT_EQ(gSystem->modName, nullptr);
    }
  }
}

// Without a mods folder the list is empty, and OK clears the stored name, just as for an unknown
// name.
TEST_F(SettingsDialogTest, ModListIsEmptyWithoutModsFolder) {
  gListIds[0] = kModList;
  gSystem->modName = ReplaceString(gSystem->modName, "Beta");
  Script({Act(kModDialogId, kDialogActInspect, 0, 0, nullptr, Look), Act(kModDialogId, kDialogActClick, kDialogIdOk)});
  EXPECT_EQ(RunModPackageDialog(nullptr), 1);
  EXPECT_TRUE(gSeen.lists[0].empty());
  EXPECT_EQ(gSystem->modName, nullptr);
}

// ---- Logo picture -----------------------------------------------------------------------------

TEST_F(SettingsDialogTest, LogoPictureNameByNumber) {
  struct Case {
    uint32_t number;
    const char* expected;
  };
  // Numbers 0 to 4 map to logo01 to logo05, that is number plus one in two digits. Numbers 5 and
  // up give null, except 0xFFFFFFFF, which returns the name held in gLogoPictureName.
  const Case kCases[] = {
      {0, "images\\logo01.jpg"}, {4, "images\\logo05.jpg"}, {5, nullptr}, {6, nullptr},
      {1000, nullptr},           {0xFFFFFFFF, "own.jpg"},
  };
  gLogoPictureName = ReplaceString(gLogoPictureName, "own.jpg");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    gLogoPictureNumber = c.number;
    if (c.expected) {
      EXPECT_STREQ(GetLogoPictureName(), c.expected);
    } else {
      EXPECT_EQ(GetLogoPictureName(), nullptr);
    }
  }
  // Both globals are reset so the custom name set here does not reach later tests.
  gLogoPictureNumber = 0;
  gLogoPictureName = FreeString(gLogoPictureName);
}

}  // namespace
