// A walk's cursor keeps each member to one visit through reorders inside its list: a step that
// moves a node back past two nodes the walk has visited (two swaps, as a sort makes them) does not
// make the walk meet one of them again.
#include "render/records/list_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Item {
  ListNode node;
  std::string name;
};

TEST(ListReorder, ANodeMovedBackPastTwoVisitedNodesLeavesEachVisitedOnce) {
  ListHead walked{};
  ListInit(&walked);
  Item items[5];
  for (int k = 0; k < 5; ++k) {
    items[k].name = "n" + std::to_string(k);
    ListAddTail(&walked, &items[k].node);
  }
  std::string walk;
  bool reordered = false;
  {
    ListCursor cursor(&walked);
    while (ListNode* node = cursor.Next()) {
      walk += (walk.empty() ? "" : " ") + ListRecord<Item>(node)->name;
      if (node != &items[1].node || reordered) continue;
      reordered = true;
      // n2 goes in front of n1, then in front of n0: n2 n0 n1 n3 n4.
      ListSwapWithNext(&items[1].node, &items[2].node);
      ListSwapWithNext(&items[0].node, &items[2].node);
    }
  }
  EXPECT_EQ(walk, "n0 n1 n2 n3 n4");
  EXPECT_EQ(gListCursors, nullptr);
}

}  // namespace
