// The one registry of running list walks that the inline list operations of list_records.h step:
// a walk's cursor joins it for the walk's length. And the link stamps of the nodes linked while
// walks run, which tell a walk the members it did not begin with; they are dropped when the
// outermost walk ends, as every later walk begins with the lists as they are then.
#include "render/records/list_records.h"

#include <unordered_map>

ListCursor* gListCursors = nullptr;
bool gListLinksStamped = false;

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
