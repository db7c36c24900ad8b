// Walk cursors over the intrusive lists: whatever a step frees (takes out of the list, its own
// link words kept) or moves into another list, the walk stays in its own list and visits every
// node in it when it reaches the node's place once, never twice: a node new to the list, moved in,
// or moved out and back before the walk reached it is met at its new place, one moved out and back
// after its visit is not met again; cursors of nested walks over one list are all kept, each with
// marks of its own; a list emptied into another at once ends its walks. A pass of walks over
// several lists steps each member once, in the list it is in when a walk reaches it; a long walk
// whose every node is moved out and back still steps each once.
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

// A walk nested in another over the same list (a blast inside a blast) has marks of its own:
// each walk steps every member once, the inner one also those the outer one stepped before it
// began. The inner walk's step moves a node neither walk has reached out and back, and one both
// have stepped: each walk meets the first once at its new place and the second not again.
TEST_F(ListCursorTest, NestedWalksOverOneListEachStepEveryMemberOnce) {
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
        for (const int k : {3, 0}) {
          MoveAway(k);
          ListRemove(&items_[k].node);
          ListAddTail(&walked_, &items_[k].node);
        }
      }
    }
  }
  EXPECT_EQ(inner, "n0 n1 n2 n4 n3 ");
  EXPECT_EQ(outer, "n0 n1 n2 n4 n3 ");
  EXPECT_EQ(gListCursors, nullptr);
}

// A long walk whose every step moves the node it stands on out and back (after its step), and
// every second step also the next node (before the walk reaches it): each node is stepped once.
// The walk's marks grow far past their first size on the way; the next walk, on the same grown
// marks, begins empty and steps each node once again.
TEST(ListCursor, ALongWalkStepsEachNodeOnceThoughEveryNodeIsMovedOutAndBack) {
  struct Numbered {
    ListNode node;
    int number;
  };
  constexpr int kCount = 10000;
  std::vector<Numbered> nodes(kCount);
  ListHead list{}, aside{};
  ListInit(&list);
  ListInit(&aside);
  for (int k = 0; k < kCount; ++k) {
    nodes[k].number = k;
    ListAddTail(&list, &nodes[k].node);
  }
  const auto outAndBack = [&](int k) {
    ListRemove(&nodes[k].node);
    ListAddTail(&aside, &nodes[k].node);
    ListRemove(&nodes[k].node);
    ListAddTail(&list, &nodes[k].node);
  };
  for (int walk = 0; walk < 2; ++walk) {
    SCOPED_TRACE(walk == 0 ? "the first walk" : "the next walk");
    std::vector<int> steps(kCount, 0);
    int total = 0;
    {
      ListCursor cursor(&list);
      while (ListNode* node = cursor.Next()) {
        const int k = ListRecord<Numbered>(node)->number;
        ++steps[k];
        ++total;
        if (k % 2 == 0 && k + 1 < kCount) outAndBack(k + 1);
        outAndBack(k);
      }
    }
    EXPECT_EQ(total, kCount);
    int left = 0, twice = 0;
    for (const int n : steps) {
      left += n == 0;
      twice += n > 1;
    }
    EXPECT_EQ(left, 0) << "nodes left out";
    EXPECT_EQ(twice, 0) << "nodes stepped more than once";
  }
  EXPECT_EQ(gListCursors, nullptr);
}

// A pass walks list A and then list B, its walks sharing the pass's marks: a member is stepped
// once in the pass, in the list it is in when a walk reaches it. One step (the step of `at`) moves
// one node, straight into a list or out and back into it.
TEST(ListPass, APassStepsEachMemberOnceWhereverAStepMovesIt) {
  enum Into { kIntoA, kIntoB, kOutAndBackIntoA, kOutAndBackIntoB };
  struct Case {
    const char* what;
    const char* at;     // the node whose step moves
    const char* moved;  // the node it moves
    Into into;
    const char* walks;  // what the walk of A, then the walk of B, stepped
  };
  const Case kCases[] = {
      {"a node of B moved into A during A's walk is stepped in A, not again in B", "a1", "b1", kIntoA,
       "a0 a1 a2 b1 | b0 b2"},
      {"a node stepped in A and moved into B is not stepped again in B", "a1", "a0", kIntoB, "a0 a1 a2 | b0 b1 b2"},
      {"the node stepped, moved into B, is not stepped again in B", "a1", "a1", kIntoB, "a0 a1 a2 | b0 b1 b2"},
      {"a node of A moved into B before A's walk reached it is stepped in B", "a1", "a2", kIntoB,
       "a0 a1 | b0 b1 b2 a2"},
      {"a node moved into A after A's walk ended waits for the next pass", "b1", "b2", kIntoA, "a0 a1 a2 | b0 b1"},
      {"a node of A moved out and back before A's walk reached it is stepped once, at A's tail", "a0", "a1",
       kOutAndBackIntoA, "a0 a2 a1 | b0 b1 b2"},
      {"a node of B moved out and back during A's walk is stepped once, at B's tail", "a1", "b0", kOutAndBackIntoB,
       "a0 a1 a2 | b1 b2 b0"},
      {"a node stepped in A moved out and back into A is not met again", "a1", "a0", kOutAndBackIntoA,
       "a0 a1 a2 | b0 b1 b2"},
      {"a node of B moved out and back before B's walk reached it is stepped once, at B's tail", "b0", "b1",
       kOutAndBackIntoB, "a0 a1 a2 | b0 b2 b1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ListHead a{}, b{}, aside{};
    for (ListHead* list : {&a, &b, &aside}) ListInit(list);
    Item items[6];
    const char* const kNames[] = {"a0", "a1", "a2", "b0", "b1", "b2"};
    Item* moved = nullptr;
    for (int k = 0; k < 6; ++k) {
      items[k].name = kNames[k];
      ListAddTail(k < 3 ? &a : &b, &items[k].node);
      if (items[k].name == c.moved) moved = &items[k];
    }
    ASSERT_NE(moved, nullptr);
    std::string walks;
    {
      ListPass pass;
      for (ListHead* list : {&a, &b}) {
        if (list == &b) walks += " |";
        ListCursor cursor(list, &pass);
        while (ListNode* node = cursor.Next()) {
          Item* item = ListRecord<Item>(node);
          walks += (walks.empty() ? "" : " ") + item->name;
          if (item->name != c.at) continue;
          ListRemove(&moved->node);
          if (c.into == kOutAndBackIntoA || c.into == kOutAndBackIntoB) {
            ListAddTail(&aside, &moved->node);
            ListRemove(&moved->node);
          }
          ListAddTail(c.into == kIntoA || c.into == kOutAndBackIntoA ? &a : &b, &moved->node);
        }
      }
    }
    EXPECT_EQ(walks, c.walks);
    EXPECT_EQ(gListCursors, nullptr);
    // The next pass steps every member once.
    int members = 0, stepped = 0;
    {
      ListPass pass;
      for (ListHead* list : {&a, &b}) {
        for (ListNode* node = ListFirst(list); node; node = ListNext(node)) ++members;
        ListCursor cursor(list, &pass);
        while (cursor.Next()) ++stepped;
      }
    }
    EXPECT_EQ(stepped, members);
    EXPECT_EQ(members, 6);
  }
}

TEST(ListCursor, ANullOrNeverSetUpListWalksAsEmpty) {
  ListHead zero{};
  ListCursor none(nullptr);
  EXPECT_EQ(none.Next(), nullptr);
  ListCursor unset(&zero);
  EXPECT_EQ(unset.Next(), nullptr);
}

}  // namespace
