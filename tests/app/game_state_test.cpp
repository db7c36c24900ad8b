// The game-state block: set-up, the start string and the application module's answers.
#include "app/game_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "script/engine.h"

namespace {

// Each test gets a freshly initialised engine and game-state block. TearDown frees both and clears
// the globals, so no test reaches another test's pointers.
class GameStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine is cleared before InitEngineContext runs, so any field it does not set starts at
    // zero.
    std::memset(&engine_, 0, sizeof engine_);
    ASSERT_TRUE(InitEngineContext(&engine_));
    block_ = GameStateBlock{};
    // The Resume and SetStartLocation calls below reach block_ only through gGameState, which is
    // why it is set here.
    gGameState = InitGameStateBlock(&block_);
  }
  void TearDown() override {
    FreeModuleStringTables(&block_);
    FreeEngineTables(&engine_);
    // Cleared so that later code cannot reach this fixture's freed engine or block.
    gScriptEngine = nullptr;
    gGameState = nullptr;
  }
  ScriptEngine engine_;
  GameStateBlock block_;
};

TEST_F(GameStateTest, InitialisationMakesTablesAndFillsTheReservedArea) {
  EXPECT_NE(block_.pendingRequests, nullptr);
  EXPECT_NE(block_.secondTable, nullptr);
  EXPECT_EQ(block_.eventResult.type, kValueNone);
  // Every byte of the reserved area must hold 0xFF after initialisation.
  for (uint8_t b : block_.reservedArea) EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(gGuiMaster, nullptr);
}

TEST_F(GameStateTest, AnswersLandInTheEventResultOrTheirRequest) {
  // Id 0 names the block's event result rather than a pending request.
  ResumeApplicationInt(0, 42);
  EXPECT_EQ(block_.hasResult, 1);
  EXPECT_EQ(block_.eventResult.type, kValueInt);
  EXPECT_EQ(block_.eventResult.i, 42);

  ResumeApplicationString(0, "done");  // replaces the integer, releasing nothing it shouldn't
  ASSERT_EQ(block_.eventResult.type, kValueString);
  EXPECT_STREQ(GetValueString(&block_.eventResult), "done");
  ResumeApplicationInt(0, 7);  // the string object is released first
  EXPECT_EQ(block_.eventResult.i, 7);

  PendingRequest request{};
  // The request's address is stored in the pending table, and the returned id is what an answer
  // must name.
  uint32_t id = HashInsertNewKey(block_.pendingRequests, reinterpret_cast<HashValue>(&request));
  ResumeApplicationInt(id, -5);
  EXPECT_EQ(request.flags & kRequestAnswered, kRequestAnswered);
  EXPECT_EQ(request.result.i, -5);
  // The answer now belongs to the request, so the test releases it.
  ReleaseValue(&request.result);

  // An id that is not pending changes nothing.
  block_.hasResult = 0;
  // This id is not in the table, so both answers are dropped.
  ResumeApplicationInt(id + 100, 9);
  ResumeApplicationString(id + 100, "x");
  EXPECT_EQ(block_.hasResult, 0);
  EXPECT_EQ(block_.eventResult.i, 7);
  // Removed so that the table holds no pointer to the local request once the test ends.
  HashRemove(block_.pendingRequests, id);
}

TEST_F(GameStateTest, StartLocationAndFreeingTheBlocksTexts) {
  const char* first = SetStartLocation("Loc01");
  EXPECT_STREQ(first, "Loc01");
  // The argument is the block's own text, so the replacement must still read it correctly.
  const char* again = SetStartLocation(block_.startString);  // the text already held
  EXPECT_STREQ(again, "Loc01");
  EXPECT_EQ(SetStartLocation(nullptr), nullptr);
  SetStartLocation("Loc02");
  block_.fastStartText = ReplaceString(nullptr, "fast");
  ResumeApplicationString(0, "answer");

  uint32_t before = gMemCounters.currentBytes;
  FreeModuleStringTables(&block_);
  EXPECT_LT(gMemCounters.currentBytes, before);
  EXPECT_EQ(block_.startString, nullptr);
  EXPECT_EQ(block_.fastStartText, nullptr);
  EXPECT_EQ(block_.eventResult.type, kValueNone);
  EXPECT_EQ(block_.pendingRequests, nullptr);
  // TearDown frees again: a second free of an emptied block must be harmless.
}

TEST_F(GameStateTest, ASaveRequestNeverPerformedGivesItsNamesBackWithTheBlock) {
  // The tables are freed first so that the baseline counts only the two save names added below.
  FreeModuleStringTables(&block_);  // only the save names are left to count
  uint32_t baseline = gMemCounters.currentBytes;
  block_.saveName = ReplaceString(nullptr, "Quick save");
  block_.saveSecondName = ReplaceString(nullptr, "Sector 12");
  block_.pauseFlags |= kPauseSaveRequested;
  FreeModuleStringTables(&block_);
  EXPECT_EQ(block_.saveName, nullptr);
  EXPECT_EQ(block_.saveSecondName, nullptr);
  EXPECT_EQ(gMemCounters.currentBytes, baseline);
}

}  // namespace
