// The one registry of running list walks that the inline list operations of list_records.h step:
// a walk's cursor joins it for the walk's length. And the link stamps of the nodes linked while
// walks run, which tell a walk the members it did not begin with; they are dropped when the
// outermost walk ends, as every later walk begins with the lists as they are then.
#include "render/records/list_records.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

ListCursor* gListCursors = nullptr;
bool gListLinksStamped = false;
// The passes running now, innermost first.
ListPass* gListPasses = nullptr;

namespace {

uint64_t gLinkSerial = 0;

std::unordered_map<const ListNode*, uint64_t>& LinkStamps() {
  static auto* stamps = new std::unordered_map<const ListNode*, uint64_t>();
  return *stamps;
}

}  // namespace

void ListNoteLinked(ListNode* node) {
  LinkStamps()[node] = ++gLinkSerial;
  gListLinksStamped = true;
  for (ListPass* pass = gListPasses; pass; pass = pass->outer_) pass->NoteLinked(node);
}

using LinkedNodes = std::unordered_set<const ListNode*>;

ListPass::ListPass() : outer_(gListPasses) { gListPasses = this; }

ListPass::~ListPass() {
  gListPasses = outer_;
  delete static_cast<LinkedNodes*>(linked_);
}

bool ListPass::SteppedAndLinkedSlow(const ListNode* node) const {
  return static_cast<const LinkedNodes*>(linked_)->count(node) != 0 &&
         std::find(stepped_.begin(), stepped_.end(), node) != stepped_.end();
}

void ListPass::NoteLinked(const ListNode* node) {
  if (!linked_) linked_ = new LinkedNodes();
  static_cast<LinkedNodes*>(linked_)->insert(node);
}

bool ListLinkedAfter(const ListNode* node, uint64_t since) {
  const auto& stamps = LinkStamps();
  const auto found = stamps.find(node);
  return found != stamps.end() && found->second > since;
}

uint64_t ListLinkSerial() { return gLinkSerial; }

void ListForgetLinks() {
  LinkStamps().clear();
  gListLinksStamped = false;
}
