// Walk cursors over the intrusive lists: whatever a step frees (takes out of the list, its own
// link words kept) or moves into another list, the walk stays in its own list and visits every
// node in it when it reaches the node's place once, never twice: a node new to the list, moved in,
// or moved out and back before the walk reached it is met at its new place, one moved out and back
// after its visit is not met again; cursors of nested walks over one list are all kept; a list
// emptied into another at once ends its walks.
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
    kEmptyIntoOther,
    kCurrentOutAndBack,
    kLaterOutAndBack,
    kOtherListAppended,
    kNewAtHeadAndTail,
    kSwapNextTwo,
    kSwapCurrentWithNext,
    kSwapPreviousWithCurrent,
    kFreeCurrentThenSwapNextTwo,
    kFreeCurrentThenSwapAroundIt,
  };
  struct Case {
    const char* what;
    Step step;
    int at;  // the node whose step does it
    std::string walk;
  };
  const Case kCases[] = {
      {"nothing", kNothing, 1, "n0 n1 n2 n3 n4"},
      {"the node stepped is freed", kFreeCurrent, 1, "n0 n1 n2 n3 n4"},
      {"freed, and its successor moved away", kFreeCurrentAndMoveNext, 1, "n0 n1 n3 n4"},
      {"the next node moved away", kMoveNext, 1, "n0 n1 n3 n4"},
      {"the next two freed", kFreeNextTwo, 1, "n0 n1 n4"},
      {"the node stepped moved away", kMoveCurrent, 1, "n0 n1 n2 n3 n4"},
      {"a node appended by the last one's step is met", kAppendAtLast, 4, "n0 n1 n2 n3 n4 extra"},
      {"the whole list moved at once", kEmptyIntoOther, 1, "n0 n1"},
      {"the node stepped moved out and back is not met again", kCurrentOutAndBack, 1, "n0 n1 n2 n3 n4"},
      {"a node ahead moved out and back is met at its new place", kLaterOutAndBack, 1, "n0 n1 n2 n4 n3"},
      {"another list appended is met", kOtherListAppended, 1, "n0 n1 n2 n3 n4 stranger"},
      {"a new node at the head waits, one at the tail is met", kNewAtHeadAndTail, 2, "n0 n1 n2 n3 n4 fresh"},
      {"the two ahead swapped", kSwapNextTwo, 1, "n0 n1 n3 n2 n4"},
      {"the node stepped swapped with the next", kSwapCurrentWithNext, 1, "n0 n1 n2 n3 n4"},
      {"the node before swapped with the one stepped", kSwapPreviousWithCurrent, 1, "n0 n1 n2 n3 n4"},
      {"freed, then the two ahead swapped", kFreeCurrentThenSwapNextTwo, 1, "n0 n1 n3 n2 n4"},
      {"freed, then the nodes around it swapped", kFreeCurrentThenSwapAroundIt, 1, "n0 n1 n2 n3 n4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Reset();
    Item fresh;
    fresh.name = "fresh";
    std::string walk;
    {
      ListCursor cursor(&walked_);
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
          case kCurrentOutAndBack:
            MoveAway(c.at);
            ListRemove(&items_[c.at].node);
            ListAddTail(&walked_, &items_[c.at].node);
            break;
          case kLaterOutAndBack:
            MoveAway(c.at + 2);
            ListRemove(&items_[c.at + 2].node);
            ListAddTail(&walked_, &items_[c.at + 2].node);
            break;
          case kOtherListAppended: ListAppendList(&walked_, &other_); break;
          case kNewAtHeadAndTail:
            ListAddHead(&walked_, &extra_.node);
            ListAddTail(&walked_, &fresh.node);
            break;
          case kSwapNextTwo: ListSwapWithNext(&items_[c.at + 1].node, &items_[c.at + 2].node); break;
          case kSwapCurrentWithNext: ListSwapWithNext(&items_[c.at].node, &items_[c.at + 1].node); break;
          case kSwapPreviousWithCurrent: ListSwapWithNext(&items_[c.at - 1].node, &items_[c.at].node); break;
          case kFreeCurrentThenSwapNextTwo:
            Free(c.at);
            ListSwapWithNext(&items_[c.at + 1].node, &items_[c.at + 2].node);
            break;
          case kFreeCurrentThenSwapAroundIt:
            Free(c.at);
            ListSwapWithNext(&items_[c.at - 1].node, &items_[c.at + 1].node);
            break;
        }
      }
    }
    EXPECT_EQ(walk, c.walk);
    EXPECT_EQ(gListCursors, nullptr);
    // The next walk meets every member the list has now, once.
    int members = 0, visited = 0;
    for (ListNode* node = ListFirst(&walked_); node; node = ListNext(node)) ++members;
    {
      ListCursor again(&walked_);
      while (again.Next()) ++visited;
    }
    EXPECT_EQ(visited, members);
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
