// The engine state: intrusive lists, handles, the BodyData and CutData rows, the draw-node,
// render-entry and particle pools, the screen mode, shadowed body files and the memory counters.
#include "scene/engine_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/display_modes.h"
#include "render/draw_batches.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "support/catalog_world.h"
#include "support/engine_fixture.h"

namespace {

struct Item {
  ListNode node;
  int value;
};

std::vector<int> Values(ListHead* list) {
  std::vector<int> out;
  for (ListNode* n = ListFirst(list); n; n = ListNext(n)) out.push_back(ListRecord<Item>(n)->value);
  return out;
}

// The sentinel invariants every list keeps, whatever it holds.
void ExpectSentinels(ListHead* list) {
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(NodePred(NodeSucc(ListHeadNode(list))), ListHeadNode(list));
  EXPECT_EQ(NodeSucc(NodePred(ListTailNode(list))), ListTailNode(list));
}

// An empty list's first points at its own tail word and its last at the header itself, so each
// sentinel links to the other with no real node between them; ListFirst and ListLast still answer
// null.
TEST(EngineList, EmptyListPointsFirstAtItsTailWordAndLastAtItself) {
  ListHead list;
  ListInit(&list);
  EXPECT_EQ(list.first, reinterpret_cast<ListNode*>(&list.tail));
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.last, reinterpret_cast<ListNode*>(&list));
  EXPECT_TRUE(ListIsEmpty(&list));
  EXPECT_EQ(ListFirst(&list), nullptr);
  EXPECT_EQ(ListLast(&list), nullptr);
}

TEST(EngineList, AddAtHeadAndTailRemoveAndSpliceKeepOrderAndSentinels) {
  // The items are locals, so each one is unlinked or its list is abandoned before the test
  // returns.
  Item items[5] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
  ListHead a, b;
  ListInit(&a);
  ListInit(&b);
  ListAddTail(&a, &items[1].node);
  ListAddTail(&a, &items[2].node);
  // Adding 0 at the head after 1 and 2 went on at the tail gives 0, 1, 2, which checks both ends
  // in one list.
  ListAddHead(&a, &items[0].node);
  EXPECT_EQ(Values(&a), (std::vector<int>{0, 1, 2}));
  // The first real node's predecessor is the head; the last's successor is the head's tail word.
  EXPECT_EQ(items[0].node.pred, ListHeadNode(&a));
  EXPECT_EQ(items[2].node.succ, ListTailNode(&a));
  ExpectSentinels(&a);

  // The middle node goes first, then both ends, so each neighbour case of ListRemove is run; with
  // all three gone the list must look freshly initialised.
  ListRemove(&items[1].node);
  EXPECT_EQ(Values(&a), (std::vector<int>{0, 2}));
  ListRemove(&items[0].node);
  ListRemove(&items[2].node);
  EXPECT_TRUE(ListIsEmpty(&a));
  ExpectSentinels(&a);

  ListAddTail(&a, &items[0].node);
  ListAddTail(&b, &items[3].node);
  ListAddTail(&b, &items[4].node);
  // Splicing b onto a puts 3 and 4 after 0 and leaves b empty but still a valid list, as the
  // sentinel checks on b confirm.
  ListAppendList(&a, &b);
  EXPECT_EQ(Values(&a), (std::vector<int>{0, 3, 4}));
  EXPECT_TRUE(ListIsEmpty(&b));
  ExpectSentinels(&a);
  ExpectSentinels(&b);
  ListAppendList(&a, &b);  // an empty source changes nothing
  EXPECT_EQ(Values(&a), (std::vector<int>{0, 3, 4}));
  ExpectSentinels(&a);
}

TEST(EngineList, WalkThatUnlinksTheNodeItStandsOnVisitsEveryNode) {
  Item items[4] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}};
  ListHead list, odd;
  ListInit(&list);
  ListInit(&odd);
  for (Item& item : items) ListAddTail(&list, &item.node);
  std::vector<int> visited;
  // The macro takes the next node before the body runs, so moving the current odd node onto
  // another list does not lead the walk into that list; all four values are still visited in their
  // order.
  LIST_FOR_EACH_SAFE(node, next, &list) {
    visited.push_back(ListRecord<Item>(node)->value);
    if (ListRecord<Item>(node)->value % 2) {
      ListRemove(node);
      ListAddTail(&odd, node);
    }
  }
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Values(&list), (std::vector<int>{0, 2}));
  EXPECT_EQ(Values(&odd), (std::vector<int>{1, 3}));
}

class EngineStateTest : public ::testing::Test {
 protected:
  EngineFixture fixture_;
  // engine_ is bound from fixture_, which works only because members initialise in declaration
  // order and fixture_ is declared first.
  EngineState3D& engine_ = fixture_.engine();
};

TEST_F(EngineStateTest, HandlesStartAtTwoAndZeroNamesNothing) {
  // In a fresh fixture two plain allocations take handles 2 and 3; handle 0 and a handle never
  // handed out both look up as null.
  InstanceRecord* first = B3D_InstAlloc();
  InstanceRecord* light = B3D_InstAlloc();
  ASSERT_TRUE(first && light);
  EXPECT_EQ(first->handle, 2u);
  EXPECT_EQ(light->handle, 3u);
  EXPECT_EQ(GetInstanceByHandle(2), first);
  EXPECT_EQ(GetInstanceByHandle(0), nullptr);
  EXPECT_EQ(GetInstanceByHandle(99), nullptr);

  // A light-flagged instance is no camera, and setting kInstCamera makes the handle lookup return
  // the camera view of that same instance.
  light->flags |= kInstLight;
  EXPECT_EQ(GetCameraByHandle(light->handle), nullptr);
  first->flags |= kInstCamera;
  EXPECT_EQ(GetCameraByHandle(first->handle), CameraOfInstance(first));
  first->flags &= ~kInstCamera;  // freed as the plain instance it was allocated as

  BodyRecord body{};
  // Body id 0 is filed under hash key 1, and only id 0 finds it; the key is removed before the
  // test ends because the cache would otherwise keep a pointer to the local body.
  ASSERT_TRUE(BodyCacheInsert(0, &body));
  EXPECT_EQ(HashGet(engine_.bodyCache, 1), reinterpret_cast<HashValue>(&body));
  EXPECT_EQ(B3D_FindBody(0), &body);
  EXPECT_EQ(B3D_FindBody(1), nullptr);
  HashRemove(engine_.bodyCache, 1);
  FreeInstance(first);
  FreeInstance(light);
  // With both instances freed the handle table holds nothing again.
  EXPECT_EQ(HashCount(engine_.handleTable), 0u);
}

TEST_F(EngineStateTest, IdsMapToRowsByTheirRanges) {
  ASSERT_TRUE(AllocBodyDataTable());
  ASSERT_TRUE(AllocCutDataTable());
  // One added row in each table lets id 20000 and cut id 50000 land inside the table.
  engine_.bodyDataAddedRows = 1;  // the first added row exists
  engine_.cutDataAddedRows = 1;
  struct Case {
    bool body;
    int32_t id;
    int32_t row;   // by the mapping rule
    bool inTable;  // with 11000 + 1 body rows and 15000 + 1 cut rows
  };
  // By these cases body ids 0 to 999 map to themselves, 1000 to 8999 to no row, 9000 to 19999 to
  // the id minus 9000 (9005 gives 5), and 20000 on to 11000 plus the excess; cut ids below 50000
  // map to themselves and 50000 on to 15000 plus the excess, and negative ids give -1.
  const Case kCases[] = {
      {true, 0, 0, true},          {true, 999, 999, true},       {true, 1000, -1, false},
      {true, 5000, -1, false},     {true, 8999, -1, false},      {true, 9000, 0, true},
      {true, 9005, 5, true},       {true, 19999, 10999, true},   {true, 20000, 11000, true},
      {true, 20001, 11001, false}, {true, -1, -1, false},        {false, 0, 0, true},
      {false, 14999, 14999, true}, {false, 15001, 15001, false}, {false, 49999, 49999, false},
      {false, 50000, 15000, true}, {false, 50001, 15001, false}, {false, -3, -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE((c.body ? "body " : "cut ") + std::to_string(c.id));
    // The first check applies the mapping rule alone; the second also needs the row to exist, so
    // body 20001 and cut 15001 map to a row number yet are not in the table.
    EXPECT_EQ(c.body ? BodyIdToRow(c.id, engine_.bodyDataFixedRows) : CutIdToRow(c.id, engine_.cutDataFixedRows),
              c.row);
    EXPECT_EQ(c.body ? BodyDataRowIndex(c.id) : CutDataRowIndex(c.id), c.inTable ? c.row : -1);
  }
  FreeBodyDataTable();
  FreeCutDataTable();
}

TEST_F(EngineStateTest, RowAccessorsTreatNegativeIdsAsLoadedAndIgnoreIdsOutsideTheTable) {
  ASSERT_TRUE(AllocBodyDataTable());
  ASSERT_TRUE(AllocCutDataTable());
  // A negative id answers 1 from both queries, as if loaded or marked absent.
  EXPECT_EQ(BodyDataIsLoaded(-5), 1);
  EXPECT_EQ(CutIsMarkedAbsent(-5), 1);
  EXPECT_EQ(BodyDataIsLoaded(9005), 0);
  // 9005 maps to row 5, so marking it loaded is seen again through id 5.
  BodyDataSetLoaded(9005);
  EXPECT_EQ(BodyDataIsLoaded(5), 1);  // 9005 and 5 share row 5
  MarkCutAbsent(50000);               // no added rows: nothing to mark
  EXPECT_EQ(CutIsMarkedAbsent(50000), 0);
  // Id 5000 has no row, so the setter returns 0 and changes nothing; id 7 returns 1, and
  // afterwards its first field reads -1.
  EXPECT_EQ(BodyDataSetUnavailable(5000), 0);
  EXPECT_EQ(BodyDataSetUnavailable(7), 1);
  EXPECT_EQ(GetBodyDataField1(7), -1);
  SetBodyDataName(7, "ship");
  // A name given to a rowless id is dropped, and setting an empty name later clears the row's name
  // to null.
  SetBodyDataName(5000, "lost");
  EXPECT_STREQ(engine_.bodyDataRows[7].fileName, "ship");
  SetBodyDataName(7, "");
  EXPECT_EQ(engine_.bodyDataRows[7].fileName, nullptr);
  FreeBodyDataTable();
  FreeCutDataTable();
}

TEST_F(EngineStateTest, ClearingDynamicRowsLeavesFirstCountPlusOneBlock) {
  const uint32_t before = gMemCounters.categoryBytes[kMemCatEngine3D];
  ASSERT_TRUE(AllocBodyDataTable());
  // A fresh table counts 336000 bytes in the engine category.
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D] - before, 336000u);
  // Grown to 1500 added rows, which the table holds in two blocks.
  FreeBodyDataTable();
  // The table is rebuilt by hand with 13000 rows: the 11000 fixed rows plus two 1000-row blocks
  // for 1500 added rows, counted at the nominal row size.
  engine_.bodyDataFixedRows = kBodyDataFixedRows;
  engine_.bodyDataAddedRows = 1500;
  engine_.bodyDataRows =
      static_cast<BodyDataRow*>(EngineAlloc(sizeof(BodyDataRow) * 13000, 13000 * kBodyDataRowNominalBytes));
  ASSERT_NE(engine_.bodyDataRows, nullptr);
  // Id 21200 maps to row 12200, inside the second added block; row 12 is a fixed row.
  SetBodyDataName(20000 + 1200, "added");
  BodyDataSetLoaded(20000 + 1200);
  SetBodyDataName(12, "fixed");
  // The snapshot is taken after both names are counted, so the drop measured below is exactly what
  // the clear gives back.
  const uint32_t strings = gMemCounters.currentBytes;

  ClearDynamicBodyData();
  EXPECT_EQ(engine_.bodyDataAddedRows, 0);
  // 12000 rows stay counted after the clear: the 11000 fixed rows and the first added block.
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D] - before, 12000 * kBodyDataRowNominalBytes);
  // The clear frees the second block's 1000 rows and the name in it, while the fixed row keeps its
  // name.
  EXPECT_EQ(strings - gMemCounters.currentBytes, 1000 * kBodyDataRowNominalBytes + sizeof("added"));
  EXPECT_EQ(BodyDataRowIndex(20000), -1);
  EXPECT_STREQ(engine_.bodyDataRows[12].fileName, "fixed");
  FreeBodyDataTable();
  // Freeing the table returns the category to where it stood before the test.
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D], before);
}

// Makes a render entry with the given count and size, counted at its nominal size, with an empty
// node list, and appends it to the scene.
RenderEntry* AddEntry(SceneRecord* scene, int32_t count, int32_t size) {
  auto* entry = EngineAllocRecord<RenderEntry>(kRenderEntryNominalBytes);
  entry->count = count;
  entry->size = size;
  ListInit(&entry->nodes);
  ListAddTail(&scene->renderEntries, &entry->node);
  return entry;
}

TEST_F(EngineStateTest, RenderEntrySelectionSkipsWhatWouldPassTheBudgetAndTakesLaterSmallerOnes) {
  SceneRecord scene{};
  ListInit(&scene.renderEntries);
  RenderEntry* single = AddEntry(&scene, 1, 5000);   // priority 0: never selected
  RenderEntry* tiny = AddEntry(&scene, 2, 1);        // 2: would pass the budget last
  RenderEntry* medium = AddEntry(&scene, 4, 2740);   // 10960: brings the total to 30960
  RenderEntry* large = AddEntry(&scene, 2, 10000);   // 20000
  RenderEntry* skipped = AddEntry(&scene, 2, 6000);  // 12000: would make 32000
  // The sort puts the highest priority first: large's 1000002 is its size 10000 times 100 plus its
  // count 2, the same rule that gives 10300 and 102 in the next test, and single has 0. Entries
  // are then taken in that order while count times size keeps the running total under the budget,
  // so the 12000 is passed over and the later 10960 is still taken.
  RenderEntriesSelect(&scene);

  std::vector<RenderEntry*> order;
  for (ListNode* n = ListFirst(&scene.renderEntries); n; n = ListNext(n)) order.push_back(ListRecord<RenderEntry>(n));
  EXPECT_EQ(order, (std::vector<RenderEntry*>{large, skipped, medium, tiny, single}));
  EXPECT_EQ(large->priority, 1000002);
  EXPECT_TRUE(large->flags & kRenderEntrySelected);
  EXPECT_FALSE(skipped->flags & kRenderEntrySelected);
  EXPECT_TRUE(medium->flags & kRenderEntrySelected);
  EXPECT_FALSE(tiny->flags & kRenderEntrySelected);  // 30962 is not below the budget
  EXPECT_FALSE(single->flags & kRenderEntrySelected);

  while (ListNode* n = ListFirst(&scene.renderEntries)) FreeRenderEntryNodes(ListRecord<RenderEntry>(n));
}

// Of two entries of one priority the one that rose past the other goes first: it is the one
// the budget still has room for.
TEST_F(EngineStateTest, RenderEntryThatRoseToATieIsSelectedBeforeTheEarlierOne) {
  SceneRecord scene{};
  ListInit(&scene.renderEntries);
  RenderEntry* first = AddEntry(&scene, 300, 100);  // 10300, amount 30000
  RenderEntry* small = AddEntry(&scene, 2, 1);      // 102
  RenderEntry* third = AddEntry(&scene, 300, 100);  // 10300: rises past the 102
  // Both 300-entries tie at 10300, but third has moved ahead of first; it takes 30000 of the
  // budget and leaves room only for the 102.
  RenderEntriesSelect(&scene);

  std::vector<RenderEntry*> order;
  for (ListNode* n = ListFirst(&scene.renderEntries); n; n = ListNext(n)) order.push_back(ListRecord<RenderEntry>(n));
  EXPECT_EQ(order, (std::vector<RenderEntry*>{third, first, small}));
  EXPECT_TRUE(third->flags & kRenderEntrySelected);
  EXPECT_FALSE(first->flags & kRenderEntrySelected);
  EXPECT_TRUE(small->flags & kRenderEntrySelected);

  while (ListNode* n = ListFirst(&scene.renderEntries)) FreeRenderEntryNodes(ListRecord<RenderEntry>(n));
}

TEST_F(EngineStateTest, ParticleTakeOverNeedsAnUpdatedOldestParticle) {
  // The records are locals put straight onto the engine lists, with the head of the active list
  // being the oldest.
  ParticleRecord a{}, b{};
  a.state = kParticleFromFreeList;
  b.state = kParticleUpdated;
  ListAddTail(&engine_.activeParticles, &a.node);
  ListAddTail(&engine_.activeParticles, &b.node);
  // With the free list empty, the oldest active particle is taken over only once it has been
  // updated; until then null comes back and nothing moves.
  EXPECT_EQ(TakeParticle(), nullptr);  // the oldest has not flown yet
  EXPECT_EQ(ListFirst(&engine_.activeParticles), &a.node);
  EXPECT_EQ(a.state, kParticleFromFreeList);

  a.state = kParticleUpdated;
  // A taken-over particle moves to the tail of the active list as the newest.
  EXPECT_EQ(TakeParticle(), &a);
  EXPECT_EQ(a.state, kParticleTakenOver);
  EXPECT_EQ(ListLast(&engine_.activeParticles), &a.node);

  ParticleRecord spare{};
  spare.state = kParticleFree;
  ListAddTail(&engine_.particleFreeList, &spare.node);
  // A particle on the free list is used before any take-over, and it too goes to the active tail.
  EXPECT_EQ(TakeParticle(), &spare);
  EXPECT_EQ(spare.state, kParticleFromFreeList);
  EXPECT_TRUE(ListIsEmpty(&engine_.particleFreeList));
  EXPECT_EQ(ListLast(&engine_.activeParticles), &spare.node);
  // The engine list is reset so it keeps no pointers to these locals after the test.
  ListInit(&engine_.activeParticles);
}

TEST_F(EngineStateTest, ReleasingSceneParticlesReturnsOnlyThatScenesParticles) {
  SceneRecord scene{}, other{};
  ParticleRecord mine{}, theirs{};
  mine.scene = &scene;
  theirs.scene = &other;
  ListAddTail(&engine_.activeParticles, &mine.node);
  ListAddTail(&engine_.activeParticles, &theirs.node);
  // Without a batch (no camera of the scene draws particles) the scene's particles go too.
  scene.flags = kSceneEnabled;
  // Only this scene's particle goes to the free list, marked Free, while the other scene's
  // particle stays active and the flags are left as they were.
  ReleaseSceneParticles(&scene);
  EXPECT_EQ(ListFirst(&engine_.particleFreeList), &mine.node);
  EXPECT_EQ(mine.state, kParticleFree);
  EXPECT_EQ(ListFirst(&engine_.activeParticles), &theirs.node);
  EXPECT_EQ(scene.flags, kSceneEnabled);
  ListRemove(&mine.node);
  ListAddTail(&engine_.activeParticles, &mine.node);
  mine.state = kParticleUpdated;
  // With kSceneBatch set the particle is released the same way, and the release also clears that
  // flag while kSceneEnabled stays.
  scene.flags = kSceneBatch | kSceneEnabled;
  ReleaseSceneParticles(&scene);
  EXPECT_EQ(ListFirst(&engine_.particleFreeList), &mine.node);
  EXPECT_EQ(mine.state, kParticleFree);
  EXPECT_EQ(ListFirst(&engine_.activeParticles), &theirs.node);
  EXPECT_EQ(scene.flags, kSceneEnabled);
  ListInit(&engine_.activeParticles);
  ListInit(&engine_.particleFreeList);
}

TEST_F(EngineStateTest, DrawNodesComeBackFromThePoolAndAnEmptyReleaseChangesNothing) {
  // On a fresh engine the release has nothing to move and leaves both lists empty.
  DrawListRelease();
  EXPECT_TRUE(ListIsEmpty(&engine_.drawList));
  EXPECT_TRUE(ListIsEmpty(&engine_.drawNodePool));
  DrawListNode* a = DrawListNodeAlloc();
  DrawListNode* b = DrawListNodeAlloc();
  ASSERT_TRUE(a && b);
  // The release moves both drawn nodes into the pool.
  DrawListRelease();
  EXPECT_TRUE(ListIsEmpty(&engine_.drawList));
  const uint32_t bytes = gMemCounters.currentBytes;
  // The next allocation reuses a from the front of the pool without counting new memory, which
  // leaves b first.
  EXPECT_EQ(DrawListNodeAlloc(), a);
  EXPECT_EQ(gMemCounters.currentBytes, bytes);
  EXPECT_EQ(ListFirst(&engine_.drawNodePool), &b->node);
  DrawListRelease();
  EXPECT_EQ(ListFirst(&engine_.drawNodePool), &b->node);  // the spliced list goes to the end
  EXPECT_EQ(ListLast(&engine_.drawNodePool), &a->node);
  // The pool's nodes are given back by hand at their nominal size.
  while (ListNode* n = ListFirst(&engine_.drawNodePool)) {
    ListRemove(n);
    EngineFree(n, kDrawListNodeNominalBytes);
  }
}

TEST_F(EngineStateTest, ScreenModeGivesHalfTheWidthAndOneAndAQuarterOfThat) {
  struct Case {
    uint32_t width;
    int32_t half;
    int32_t projection;
  };
  // Half is the width halved and rounded down; the projection equals width times 5 / 8 rounded
  // down in all four cases, so for 1023 it is 639, where 511 times 5 / 4 truncated would give 638.
  const Case kCases[] = {{1024, 512, 640}, {1023, 511, 639}, {801, 400, 500}, {0, 0, 0}};
  for (const Case& c : kCases) {
    DisplayModeRecord mode{};
    mode.width = c.width;
    mode.height = 600;
    mode.refreshRate = 60;
    // The mode is kept by pointer, and both derived values are written again on each call.
    SetEngineScreenMode(&mode);
    EXPECT_EQ(engine_.screenMode, &mode);
    EXPECT_EQ(engine_.halfScreenWidth, c.half) << c.width;
    EXPECT_EQ(engine_.projectionScale, c.projection) << c.width;
  }
}

TEST_F(EngineStateTest, IconRectanglesMoveAndScaleTheIconsRectangleAndRemapsReplaceListedTextures) {
  // Icon 5 sits at (64, 32) and is 32 by 16; set 1 uses a 256 by 128 texture and holds two icons.
  IconRecord icons[2] = {{5, 0, 64, 32, 32, 16}, {6, 0, 0, 0, 8, 8}};
  engine_.iconTables[1] = IconSet{0, 256, 128, 2, icons};
  // The lookup fails for an id not in the set, for set 10, which lies beyond the tables, and for
  // set 2, which has no icons.
  EXPECT_EQ(B3D_GetIconData(1, 6), &icons[1]);
  EXPECT_EQ(B3D_GetIconData(1, 7), nullptr);
  EXPECT_EQ(B3D_GetIconData(10, 5), nullptr);
  EXPECT_EQ(B3D_GetIconData(2, 5), nullptr);
  // The rectangle form: the icon's rectangle moved by (32, 0) pixels, twice as wide, half as high.
  int32_t rect[4];
  // 0x20000 and 0x8000 are 16.16 scales of 2 and one half, so x is 64 + 32 = 96, y stays 32, width
  // is 32 times 2 = 64 and height 16 / 2 = 8; an unknown icon id returns false.
  ASSERT_TRUE(IconPixelRect(1, 5, 32, 0, 0x20000, 0x8000, rect));
  EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{96, 32, 64, 8}));
  EXPECT_FALSE(IconPixelRect(1, 9, 0, 0, 0x10000, 0x10000, rect));
  // Set 1 is emptied again because its icons are locals.
  engine_.iconTables[1] = IconSet{};

  int32_t sources[] = {10, 11};
  int32_t replacements[] = {20, 21};
  // A row for texture 3 with no name and two pairs, 10 to 20 and 11 to 21.
  TextureRemapRow row{3, nullptr, 2, sources, replacements};
  engine_.textureRemaps = &row;
  engine_.textureRemapCount = 1;
  // A listed source under texture 3 is replaced; an unlisted source, or any source under a texture
  // with no row, comes back unchanged.
  EXPECT_EQ(MapEffectTexture(11, 3), 21);
  EXPECT_EQ(MapEffectTexture(12, 3), 12);
  EXPECT_EQ(MapEffectTexture(10, 4), 10);
  engine_.textureRemaps = nullptr;
  engine_.textureRemapCount = 0;
}

// The entry names of a catalogue in order, so whole catalogues compare as vectors.
std::vector<std::string> EntryNames(const Catalog* catalog) {
  std::vector<std::string> names;
  for (int i = 0; i < catalog->count; ++i) names.push_back(catalog->entries[i].name);
  return names;
}

TEST(ShadowedBodyFiles, OnlyTheOlderCataloguesBodyFilesAreHidden) {
  CatalogWorld world(3);
  ASSERT_EQ(world.AddCatalog(0, "01.cat",
                             {{"other.txt", "o"},
                              {"v\\00001.pbd", "old text"},
                              {"v\\00002.pbb", "only here"},
                              {"v\\00003.pbb", "old binary"}}),
            1);
  // The second catalogue is the newer one, and each of its two body files shares a base name with
  // a body file of the first.
  ASSERT_EQ(world.AddCatalog(1, "02.cat", {{"v\\00001.pbb", "new binary"}, {"v\\00003.pbd", "new text"}}), 1);
  // Older .pbd and .pbb entries whose base name the newer catalogue also holds, under either
  // extension, take the .PBX extension; names read back upper-cased, and 00002 and other.txt keep
  // theirs.
  HideShadowedBodyFiles();
  const std::vector<std::string> older = {"OTHER.TXT", "V\\00001.PBX", "V\\00002.PBB", "V\\00003.PBX"};
  const std::vector<std::string> newer = {"V\\00001.PBB", "V\\00003.PBD"};
  EXPECT_EQ(EntryNames(gSystem->catalogs[0]), older);
  EXPECT_EQ(EntryNames(gSystem->catalogs[1]), newer);
  HideShadowedBodyFiles();  // a second pass finds nothing more to hide
  EXPECT_EQ(EntryNames(gSystem->catalogs[0]), older);
  EXPECT_EQ(EntryNames(gSystem->catalogs[1]), newer);
  // A lookup of the body file still finds the newer entry, while the renamed older entry no longer
  // answers to its old name.
  EXPECT_NE(CatalogLookup("v\\00001.pbb"), nullptr);
  EXPECT_EQ(CatalogFindEntry(gSystem->catalogs[0], "v\\00001.pbd"), nullptr);
}

TEST_F(EngineStateTest, EveryRecordKindGivesBackWhatItCounted) {
  // A table's buckets exist from its first insertion on and stay.
  HashRemove(engine_.handleTable, HashInsertNewKey(engine_.handleTable, 1));
  HashRemove(engine_.entryTable60, HashInsertNewKey(engine_.entryTable60, 1));
  const uint32_t current = gMemCounters.currentBytes;
  const uint32_t engineBytes = gMemCounters.categoryBytes[kMemCatEngine3D];

  InstanceRecord* root = B3D_InstAlloc();
  InstanceRecord* child = B3D_InstAlloc();
  ASSERT_TRUE(root && child);
  // child is moved from the list it was allocated onto into root's children with its parent set,
  // so freeing root reaches it.
  ListRemove(&child->node);
  ListAddTail(&root->children, &child->node);
  child->parent = root;
  root->name = DuplicateString("root");
  FixedMatrix uv{};
  // An animated texture coordinate record on child is one more allocation that the instance must
  // give back.
  ASSERT_TRUE(B3D_InstSetAnimTextureCoords(child, 7, &uv));

  SceneRecord scene{};
  ListInit(&scene.cameras);
  ListInit(&scene.renderEntries);
  // A camera sits in the scene by its instance node, and its camera node is keyed by root and
  // holds one more instance in sprites[3].
  auto* camera = EngineAllocRecord<CameraRecord>(kCameraRecordNominalBytes);
  ListInit(&camera->nodes);
  ListInit(&camera->entries);
  ListAddTail(&scene.cameras, &camera->instance.node);
  auto* node = EngineAllocRecord<CameraNode>(kCameraNodeNominalBytes);
  node->key = root;
  node->sprites[3] = B3D_InstAlloc();
  ListAddTail(&camera->nodes, &node->node);
  // CameraEntryGet makes root's entry on first use and returns the same one after;
  // RenderEntryNodeGet below behaves the same for key 4.
  ASSERT_NE(CameraEntryGet(camera, root), nullptr);
  EXPECT_EQ(CameraEntryGet(camera, root), CameraEntryGet(camera, root));
  EXPECT_EQ(CameraNodeFind(camera, root), node);

  RenderEntry* entry = AddEntry(&scene, 2, 3);
  ASSERT_NE(RenderEntryNodeGet(entry, 4), nullptr);
  EXPECT_EQ(RenderEntryNodeGet(entry, 4), RenderEntryNodeGet(entry, 4));
  // After the pass reset the entry's node has a vertex buffer, one more allocation that must come
  // back.
  RenderEntriesResetPass(&scene);
  EXPECT_NE(RenderEntryNodeGet(entry, 4)->vertexBuffer, nullptr);
  ASSERT_TRUE(HashInsert(engine_.entryTable60, 9, reinterpret_cast<HashValue>(entry)));

  // One active particle, two spare ones, two particle kinds, an overlay name and three icons, all
  // counted so that the pool and set frees below have something to return.
  for (int i = 0; i < 3; ++i) {
    auto* particle = EngineAllocRecord<ParticleRecord>(kParticleRecordNominalBytes);
    ListAddTail(i ? &engine_.particleFreeList : &engine_.activeParticles, &particle->node);
  }
  engine_.particleTypes[4].kindCount = 2;
  engine_.particleTypes[4].kinds =
      static_cast<ParticleKind*>(EngineAlloc(2 * sizeof(ParticleKind), 2 * kParticleKindNominalBytes));
  engine_.screenOverlayName = DuplicateString("overlay");
  engine_.iconTables[2].iconCount = 3;
  engine_.iconTables[2].icons =
      static_cast<IconRecord*>(EngineAlloc(3 * sizeof(IconRecord), 3 * kIconRecordNominalBytes));
  EXPECT_GT(gMemCounters.currentBytes, current);

  // Forgetting root drops the camera node that was keyed by it.
  SceneForgetInstance(&scene, root);
  EXPECT_EQ(CameraNodeFind(camera, root), nullptr);
  // The table teardown empties the scene's render entries and sets both table words to -1.
  FreeEngineRenderTables();
  EXPECT_TRUE(ListIsEmpty(&scene.renderEntries));
  EXPECT_EQ(engine_.entryTableWords[0], -1);
  EXPECT_EQ(engine_.entryTableWords[1], -1);
  FreeParticlePools();
  FreeIconSets();
  while (ListNode* n = ListFirst(&camera->entries)) CameraEntryFree(ListRecord<CameraEntry>(n));
  EngineFree(camera, kCameraRecordNominalBytes);
  FreeInstance(root);
  // Only root is freed directly, yet the handle table ends empty, so the child and the sprite
  // instance have been given back along the way; both counters then match the snapshot.
  EXPECT_EQ(HashCount(engine_.handleTable), 0u);
  EXPECT_EQ(gMemCounters.currentBytes, current);
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D], engineBytes);
}

}  // namespace

namespace {

// Each scene record kind counts in the scene engine's category at its 32-bit size, the same on
// every pointer width, and gives exactly that back when freed.
TEST_F(EngineStateTest, SceneRecordsCountAtTheirNominalSizeInTheEngineCategory) {
  // Warm the handle tables, whose buckets stay once made.
  FreeInstance(B3D_InstAlloc());
  B3D_SceneFree(B3D_SceneAlloc());
  B3D_CameraFree(B3D_CameraAlloc());
  // Each kind pairs its nominal size with an allocator and its matching free, written as
  // captureless lambdas so they convert to plain function pointers.
  struct Case {
    const char* kind;
    uint32_t nominal;
    void* (*alloc)();
    void (*free)(void*);
  };
  const Case kCases[] = {
      {"instance", 640, [] { return static_cast<void*>(B3D_InstAlloc()); },
       [](void* p) { FreeInstance(static_cast<InstanceRecord*>(p)); }},
      {"scene", 92, [] { return static_cast<void*>(B3D_SceneAlloc()); },
       [](void* p) { B3D_SceneFree(static_cast<SceneRecord*>(p)); }},
      {"camera", 1880, [] { return static_cast<void*>(B3D_CameraAlloc()); },
       [](void* p) { B3D_CameraFree(static_cast<CameraRecord*>(p)); }},
  };
  for (const Case& c : kCases) {
    const uint32_t engine = gMemCounters.categoryBytes[kMemCatEngine3D];
    const uint32_t current = gMemCounters.currentBytes;
    void* record = c.alloc();
    ASSERT_NE(record, nullptr) << c.kind;
    // The allocation must raise the engine category by exactly the nominal size, and the free must
    // restore both that category and the overall current bytes.
    EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D] - engine, c.nominal) << c.kind;
    c.free(record);
    EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D], engine) << c.kind;
    EXPECT_EQ(gMemCounters.currentBytes, current) << c.kind;
  }
}

}  // namespace
