// Walk cursors over the intrusive lists: whatever a step frees (takes out of the list, its own
// link words kept) or moves into another list, the walk stays in its own list and visits every
// node still in it, for both choices of when the next node is taken; cursors of nested walks
// over one list are all kept; a list emptied into another at once ends its walks.
#include "render/records/list_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item {
  ListNode node;
  std::string name;
};

class ListCursorTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // The walked list n0..n4, and the other list holding a stranger.
  void Reset() {
    ListInit(&walked_);
    ListInit(&other_);
    const char* const kNames[] = {"n0", "n1", "n2", "n3", "n4"};
    for (int k = 0; k < 5; ++k) {
      items_[k].name = kNames[k];
      ListAddTail(&walked_, &items_[k].node);
    }
    stranger_.name = "stranger";
    ListAddTail(&other_, &stranger_.node);
    extra_.name = "extra";
  }

  // A free as a script's: out of its list, its own link words kept.
  void Free(int k) { ListRemove(&items_[k].node); }
  // A move to the end of the other list.
  void MoveAway(int k) {
    ListRemove(&items_[k].node);
    ListAddTail(&other_, &items_[k].node);
  }

  ListHead walked_{}, other_{};
  Item items_[5];
  Item stranger_, extra_;
};

TEST_F(ListCursorTest, AWalkStaysInItsListAndVisitsEveryNodeStillInIt) {
  enum Step {
    kNothing,
    kFreeCurrent,
    kFreeCurrentAndMoveNext,
    kMoveNext,
    kFreeNextTwo,
    kMoveCurrent,
    kAppendAtLast,
    kEmptyIntoOther
  };
  struct Case {
    const char* what;
    Step step;
    int at;  // the node whose step does it
    std::string after, before;  // the walk, with the next node taken after or before each step
  };
  const Case kCases[] = {
      {"nothing", kNothing, 1, "n0 n1 n2 n3 n4", "n0 n1 n2 n3 n4"},
      {"the node stepped is freed", kFreeCurrent, 1, "n0 n1 n2 n3 n4", "n0 n1 n2 n3 n4"},
      {"freed, and its successor moved away", kFreeCurrentAndMoveNext, 1, "n0 n1 n3 n4", "n0 n1 n3 n4"},
      {"the next node moved away", kMoveNext, 1, "n0 n1 n3 n4", "n0 n1 n3 n4"},
      {"the next two freed", kFreeNextTwo, 1, "n0 n1 n4", "n0 n1 n4"},
      {"the node stepped moved away", kMoveCurrent, 1, "n0 n1 n2 n3 n4", "n0 n1 n2 n3 n4"},
      {"a node appended by the last one's step", kAppendAtLast, 4, "n0 n1 n2 n3 n4 extra", "n0 n1 n2 n3 n4"},
      {"the whole list moved at once", kEmptyIntoOther, 1, "n0 n1", "n0 n1"},
  };
  for (const Case& c : kCases) {
    for (const NextNode next : {NextNode::kAfterTheStep, NextNode::kBeforeTheStep}) {
      const bool after = next == NextNode::kAfterTheStep;
      SCOPED_TRACE(std::string(c.what) + (after ? ", next taken after the step" : ", next taken before it"));
      Reset();
      std::string walk;
      {
        ListCursor cursor(&walked_, next);
        while (ListNode* node = cursor.Next()) {
          Item* item = ListRecord<Item>(node);
          walk += (walk.empty() ? "" : " ") + item->name;
          if (item != &items_[c.at]) continue;
          switch (c.step) {
            case kNothing: break;
            case kFreeCurrent: Free(c.at); break;
            case kFreeCurrentAndMoveNext:
              Free(c.at);
              MoveAway(c.at + 1);
              break;
            case kMoveNext: MoveAway(c.at + 1); break;
            case kFreeNextTwo:
              Free(c.at + 1);
              Free(c.at + 2);
              break;
            case kMoveCurrent: MoveAway(c.at); break;
            case kAppendAtLast: ListAddTail(&walked_, &extra_.node); break;
            case kEmptyIntoOther: ListAppendList(&other_, &walked_); break;
          }
        }
      }
      EXPECT_EQ(walk, after ? c.after : c.before);
      EXPECT_EQ(gListCursors, nullptr);
    }
  }
}

// An inner walk over the same list frees the node the outer one stands on and moves the next one
// away: the outer walk goes on with the node after both.
TEST_F(ListCursorTest, NestedWalksOverOneListAreAllKept) {
  std::string outer, inner;
  {
    ListCursor outerCursor(&walked_);
    while (ListNode* node = outerCursor.Next()) {
      outer += ListRecord<Item>(node)->name + " ";
      if (node != &items_[1].node) continue;
      ListCursor innerCursor(&walked_);
      while (ListNode* seen = innerCursor.Next()) {
        inner += ListRecord<Item>(seen)->name + " ";
        if (seen != &items_[2].node) continue;
        Free(1);
        MoveAway(2);
      }
    }
  }
  EXPECT_EQ(inner, "n0 n1 n2 n3 n4 ");
  EXPECT_EQ(outer, "n0 n1 n3 n4 ");
  EXPECT_EQ(gListCursors, nullptr);
}

TEST(ListCursor, ANullOrNeverSetUpListWalksAsEmpty) {
  ListHead zero{};
  ListCursor none(nullptr);
  EXPECT_EQ(none.Next(), nullptr);
  ListCursor unset(&zero);
  EXPECT_EQ(unset.Next(), nullptr);
}

}  // namespace
