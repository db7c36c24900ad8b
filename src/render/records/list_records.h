// The intrusive doubly linked list every container of the scene engine uses. A record that lives
// in a list begins with a ListNode; the list's head doubles as both sentinels: seen as a node at
// its own address it is the node before the first, and its always-null `tail` word seen as a node
// is the node after the last. So a walk needs no end test but a null successor, and no operation
// ever branches on an empty list. Record-only header: the renderer includes it.
//
// Lists are read and written only through the inline operations here, which view the head's
// words as nodes; nothing else touches `first`, `tail` or `last` directly. Every link word is
// read and written as the pointer word it is (NodeSucc, NodePred), never through a ListNode
// member of storage that is really a ListHead, so the compiler's aliasing rules hold.
//
// A walk whose steps raise script events keeps its place with a ListCursor (below), which the
// unlink here steps past the node it takes out, and which remembers the nodes its walk has stepped
// without allocating.
#pragma once

#include <cstdint>

struct ListNode;
struct ListHead;
class ListCursor;
class ListPass;

// The cursors of the walks running now, innermost first; null when none runs.
extern ListCursor* gListCursors;
// Counts the links made, reorders and marks given while walks run (see ListStepMarks).
extern uint64_t gListLinkSerial;
// Steps every running cursor that stands on `node` to the node after it (see ListCursor).
inline void ListCursorsStepPast(ListNode* node);
inline void ListCursorsListEmptied(ListHead* list);
inline void ListCursorsSwapped(ListNode* earlier, ListNode* later);
inline void ListCursorsNoteStepped(ListHead* list, ListNode* node);

struct ListNode {
  ListNode* succ;
  ListNode* pred;
};

struct ListHead {
  ListNode* first;
  ListNode* tail;  // always null
  ListNode* last;
};

// The two link words of a node, or of a head or tail word seen as a node.
inline ListNode*& NodeSucc(ListNode* node) { return reinterpret_cast<ListNode**>(node)[0]; }
inline ListNode*& NodePred(ListNode* node) { return reinterpret_cast<ListNode**>(node)[1]; }
inline ListNode* NodeSucc(const ListNode* node) { return reinterpret_cast<ListNode* const*>(node)[0]; }

// The head seen as the node before the first, and its tail word seen as the node after the last.
inline ListNode* ListHeadNode(ListHead* list) { return reinterpret_cast<ListNode*>(list); }
inline ListNode* ListTailNode(ListHead* list) { return reinterpret_cast<ListNode*>(&list->tail); }
inline const ListNode* ListTailNode(const ListHead* list) { return reinterpret_cast<const ListNode*>(&list->tail); }

inline void ListInit(ListHead* list) {
  NodeSucc(ListHeadNode(list)) = ListTailNode(list);
  NodePred(ListHeadNode(list)) = nullptr;
  NodePred(ListTailNode(list)) = ListHeadNode(list);
}

inline bool ListIsEmpty(const ListHead* list) {
  return NodeSucc(reinterpret_cast<const ListNode*>(list)) == ListTailNode(list);
}

// The first and last real nodes, or null for an empty list.
inline ListNode* ListFirst(ListHead* list) { return ListIsEmpty(list) ? nullptr : NodeSucc(ListHeadNode(list)); }
inline ListNode* ListLast(ListHead* list) { return ListIsEmpty(list) ? nullptr : NodePred(ListTailNode(list)); }

// The node after `node`, or null when `node` is the last real one.
inline ListNode* ListNext(const ListNode* node) { return NodeSucc(NodeSucc(node)) ? NodeSucc(node) : nullptr; }

inline void ListAddTail(ListHead* list, ListNode* node) {
  if (gListCursors) ++gListLinkSerial;
  ListNode* tail = ListTailNode(list);
  NodePred(node) = NodePred(tail);
  NodeSucc(NodePred(tail)) = node;
  NodeSucc(node) = tail;
  NodePred(tail) = node;
}

inline void ListAddHead(ListHead* list, ListNode* node) {
  if (gListCursors) ++gListLinkSerial;
  ListNode* head = ListHeadNode(list);
  NodeSucc(node) = NodeSucc(head);
  NodePred(NodeSucc(head)) = node;
  NodePred(node) = head;
  NodeSucc(head) = node;
}

// Links `node` in front of `at`, a node of a list or its tail word.
inline void ListInsertBefore(ListNode* at, ListNode* node) {
  if (gListCursors) ++gListLinkSerial;
  NodePred(node) = NodePred(at);
  NodeSucc(node) = at;
  NodeSucc(NodePred(at)) = node;
  NodePred(at) = node;
}

// Every removal from a list, a free's or a move's, comes through here: a walk's cursor standing
// on the node steps on first, while the node still links its successor in this list.
inline void ListRemove(ListNode* node) {
  if (gListCursors) ListCursorsStepPast(node);
  NodeSucc(NodePred(node)) = NodeSucc(node);
  NodePred(NodeSucc(node)) = NodePred(node);
}

// A record whose free waits for the end of a stretch (a script freed it while engine code up the
// stack may still stand on it) leaves its list at once through ListRemove, which leaves the
// record's own two link words as they were: a walk standing on it still steps to the node that
// followed it. Before its real free runs, the pass that finishes it points both words at the node
// itself, so the free's own unlink changes nothing and the list it left is never written through
// words that are out of date. A node linked to itself is never walked.
inline void ListSelfLink(ListNode* node) {
  NodeSucc(node) = node;
  NodePred(node) = node;
}

// Moves every node of `from` onto the end of `to` in one step; `from` is left empty.
inline void ListAppendList(ListHead* to, ListHead* from) {
  if (ListIsEmpty(from)) return;
  if (gListCursors) {
    ++gListLinkSerial;
    ListCursorsListEmptied(from);
  }
  ListNode* first = NodeSucc(ListHeadNode(from));
  ListNode* last = NodePred(ListTailNode(from));
  ListNode* toTail = ListTailNode(to);
  NodePred(first) = NodePred(toTail);
  NodeSucc(NodePred(toTail)) = first;
  NodeSucc(last) = toTail;
  NodePred(toTail) = last;
  ListInit(from);
}

// Puts `later`, the node right after `earlier`, in front of it. A reorder inside one list: both
// stay members, and a walk visits each of them once.
inline void ListSwapWithNext(ListNode* earlier, ListNode* later) {
  if (gListCursors) {
    ++gListLinkSerial;
    ListCursorsSwapped(earlier, later);
  }
  NodeSucc(NodePred(later)) = NodeSucc(later);
  NodePred(NodeSucc(later)) = NodePred(later);
  ListNode* before = NodePred(earlier);  // may be the list head seen as a node
  NodePred(later) = before;
  NodeSucc(later) = earlier;
  NodeSucc(before) = later;
  NodePred(earlier) = later;
}

// Walks the real nodes in order; the body may unlink the node it stands on, as the successor is
// read before the body runs.
#define LIST_FOR_EACH_SAFE(node, next, list) \
  for (ListNode* node = NodeSucc(ListHeadNode(list)), *next = NodeSucc(node); next != nullptr; \
       node = next, next = NodeSucc(node))

// The nodes a walk, or a pass of walks, has stepped. A walk asks only once links have changed
// since it began (a stepped node can be ahead of it again only after it was linked anew, or
// reordered), so a quiet walk just appends each node it steps to a log; the first question files
// the log into an open-addressed table, and later steps go into both. Log and table are storage
// kept across walks and frames: emptying them is one counter step (a slot counts only when it
// carries the current round), and once they have grown to the largest walk seen, a walk allocates
// nothing. A node's address names it: the walks run inside a stretch of deferred frees, so no
// record's memory is handed out again while a walk that may have stepped it runs.
class ListStepMarks {
 public:
  ListStepMarks() = default;
  ListStepMarks(const ListStepMarks&) = delete;
  ListStepMarks& operator=(const ListStepMarks&) = delete;

  // Empties the marks for a new walk or pass.
  void Begin();
  // The walk stepped `node`, or counts it as stepped.
  void Add(const ListNode* node) {
    if (logCount_ == logCapacity_) GrowLog();
    log_[logCount_++] = node;
  }
  // Links changed since Begin: a node ahead of the walk may be one it stepped.
  bool LinksChanged() const { return gListLinkSerial != since_; }
  bool Has(const ListNode* node) {
    if (filed_ != logCount_) File();
    if (!count_) return false;
    for (uint32_t i = Home(node);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.round != round_) return false;
      if (slot.node == node) return true;
    }
  }

 private:
  struct Slot {
    const ListNode* node;
    uint32_t round;
  };
  uint32_t Home(const ListNode* node) const {
    const uint64_t x = reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(x >> 32) & mask_;
  }
  void Insert(const ListNode* node);
  void File();
  void Grow();
  void GrowLog();

  const ListNode** log_ = nullptr;  // every node added, in order
  uint32_t logCount_ = 0, logCapacity_ = 0;
  uint32_t filed_ = 0;     // log entries already in the table
  Slot* slots_ = nullptr;  // mask_ + 1 slots, or none before the first filing
  uint32_t mask_ = 0;
  uint32_t count_ = 0;
  uint32_t round_ = 1;  // slots of another round are empty; fresh slots carry round 0
  uint64_t since_ = 0;  // the link serial at Begin
};

// A set of marks for one walk or pass, from a pool whose sets live as long as the process; it is
// given back when the walk ends. Scoped walks give back in the reverse order of taking.
ListStepMarks* ListTakeStepMarks();
void ListGiveStepMarks(ListStepMarks* marks);

// A pass of one kind over many lists in one frame (the object update over every sector, the
// cut step over the engine's loose instances and then each scene's members and cameras), each
// list walked by a cursor of its own, all of them sharing the pass's marks: a member is stepped
// once in the pass, wherever it is when a walk reaches it. One a handler moves, after its step,
// into a list the pass walks later is passed over there; one moved before the pass reached it is
// stepped once, in its new list (or, moved into a list the pass has walked already, in the next
// frame). Scoped.
class ListPass {
 public:
  ListPass() : marks_(ListTakeStepMarks()) {}
  ~ListPass() { ListGiveStepMarks(marks_); }
  ListPass(const ListPass&) = delete;
  ListPass& operator=(const ListPass&) = delete;

 private:
  friend class ListCursor;
  ListStepMarks* marks_;
};

// A pass made for the length of a scope and named in `slot`, where the pass's walks find it.
class ListPassScope {
 public:
  explicit ListPassScope(ListPass** slot) : slot_(slot), was_(*slot) { *slot_ = &pass_; }
  ~ListPassScope() { *slot_ = was_; }
  ListPassScope(const ListPassScope&) = delete;
  ListPassScope& operator=(const ListPassScope&) = delete;

 private:
  ListPass pass_;
  ListPass** slot_;
  ListPass* was_;
};

// The place of a walk whose steps raise script events. A handler may free anything at any time,
// and a free takes its record out of its list at once while the record keeps its own link words
// (a walk standing on it can still step on); when the same handler also moves that record's
// successor into another list, those kept words lead into the other list. So such a walk never
// steps through a node pointer it held across an event: it keeps its place with a cursor, which
// stands on a node of its list (the one it visits next, or the one it visited last). The list's
// own unlink (ListRemove, the one way out of a list for a free and for a move) steps every cursor
// standing on the node it takes out to that node's successor first, while the node still links
// it. A cursor therefore only ever stands on a node of its own list: the walk never leaves its
// list and never skips a node still in it. The list code keeps this true for every walk alike;
// the other way, each walk checking after each event whether the node it remembered as next is
// still in this list, has to be written into every walk, and once that node has left it cannot
// tell where to go on.
//
// The walk rule: a member is stepped when the walk reaches it, unless this walk (or the pass it
// belongs to) stepped it already. So a walk walks the live list: a member that a handler makes,
// or moves in, is stepped when the walk reaches it at its place; one moved out and back before
// the walk reached it is stepped once, at its new place; one moved out and back after its step is
// not met again. A node linked in behind the cursor is not reached: it waits for the next walk.
// A reorder inside the list (ListSwapWithNext) keeps every member to one visit too. A walk that
// must not step a member (its own start did the step already) is told so (ListCursorsNoteStepped).
//
// Cursors are scoped objects (they nest, innermost first) and cost nothing while no walk runs; a
// walk nested in another of its own kind (a blast inside a blast) has marks of its own. The list
// must outlive the walk: the walks run inside a stretch of deferred frees, where a record's memory
// outlives every walk.
class ListCursor {
 public:
  // Stands before the first node; a null or never set up list walks as empty. A walk that is one
  // of a pass's (see ListPass) names it.
  explicit ListCursor(ListHead* list, ListPass* pass = nullptr)
      : list_(list),
        at_(list ? ListHeadNode(list) : nullptr),
        outer_(gListCursors),
        marks_(pass ? pass->marks_ : ListTakeStepMarks()),
        ownMarks_(!pass) {
    gListCursors = this;
  }
  ~ListCursor() {
    gListCursors = outer_;
    if (ownMarks_) ListGiveStepMarks(marks_);
  }
  ListCursor(const ListCursor&) = delete;
  ListCursor& operator=(const ListCursor&) = delete;

  // The next node of the list that the walk (or its pass) has not stepped, or null at its end.
  ListNode* Next() {
    if (!at_) return nullptr;
    ListNode* node = ahead_ ? at_ : NodeSucc(at_);
    if (marks_->LinksChanged()) {
      while (node && NodeSucc(node) && marks_->Has(node)) node = NodeSucc(node);
    }
    if (!node || !NodeSucc(node)) {
      at_ = node ? node : at_;
      ahead_ = node != nullptr;
      return nullptr;
    }
    at_ = node;
    ahead_ = false;
    marks_->Add(node);
    return node;
  }

 private:
  friend void ListCursorsStepPast(ListNode* node);
  friend void ListCursorsListEmptied(ListHead* list);
  friend void ListCursorsSwapped(ListNode* earlier, ListNode* later);
  friend void ListCursorsNoteStepped(ListHead* list, ListNode* node);

  ListHead* list_;
  // The node visited last (the head, seen as a node, before the first), or with `ahead_` the node
  // to visit next, which may be the list's tail word.
  ListNode* at_;
  bool ahead_ = false;
  ListCursor* outer_;
  // What this walk, or its pass, has stepped.
  ListStepMarks* marks_;
  bool ownMarks_;
};

inline void ListCursorsStepPast(ListNode* node) {
  for (ListCursor* cursor = gListCursors; cursor; cursor = cursor->outer_) {
    if (cursor->at_ != node) continue;
    cursor->at_ = NodeSucc(node);
    cursor->ahead_ = true;
  }
}

// Every node of `list` has moved elsewhere at once: its walks are over.
inline void ListCursorsListEmptied(ListHead* list) {
  for (ListCursor* cursor = gListCursors; cursor; cursor = cursor->outer_) {
    if (cursor->list_ != list) continue;
    cursor->at_ = ListTailNode(list);
    cursor->ahead_ = true;
  }
}

// `later` goes in front of `earlier`. A cursor that stands on either goes on from the first of the
// two, now `later`: the marks pass over whichever of them it has stepped already.
inline void ListCursorsSwapped(ListNode* earlier, ListNode* later) {
  for (ListCursor* cursor = gListCursors; cursor; cursor = cursor->outer_) {
    if (cursor->at_ != earlier && cursor->at_ != later) continue;
    cursor->at_ = later;
    cursor->ahead_ = true;
  }
}

// `node`, in `list`, counts as stepped for every walk of the list running now: what its own start
// did in this frame (an effect group updated as it starts) was its step.
inline void ListCursorsNoteStepped(ListHead* list, ListNode* node) {
  ++gListLinkSerial;
  for (ListCursor* cursor = gListCursors; cursor; cursor = cursor->outer_) {
    if (cursor->list_ == list) cursor->marks_->Add(node);
  }
}

// The record a node begins; every listed record starts with its ListNode.
template <typename Record>
inline Record* ListRecord(ListNode* node) {
  return reinterpret_cast<Record*>(node);
}

// The place of a walk over a list of records whose steps raise script events: it stays in the list
// whatever the handlers free or move (see ListCursor), and hands out each node's record.
template <typename Record>
class RecordListCursor {
 public:
  explicit RecordListCursor(ListHead* list, ListPass* pass = nullptr) : cursor_(list, pass) {}
  Record* Next() {
    ListNode* node = cursor_.Next();
    return node ? ListRecord<Record>(node) : nullptr;
  }

 private:
  ListCursor cursor_;
};
