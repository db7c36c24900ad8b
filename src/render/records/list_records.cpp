// The one registry of running list walks that the inline list operations of list_records.h step:
// a walk's cursor joins it for the walk's length. And the pool of step marks the walks and passes
// take: its sets, and the slots they have grown to, are kept for the process's life, so a frame's
// walks allocate nothing once every set has grown to the largest walk it served.
#include "render/records/list_records.h"

#include <cstring>
#include <memory>
#include <vector>

ListCursor* gListCursors = nullptr;
uint64_t gListLinkSerial = 0;

namespace {

struct PooledMarks {
  ListStepMarks marks;
  bool inUse = false;
};

// Walks nest only as deep as events nest, so a short scan finds a free set.
struct MarksPool {
  std::vector<std::unique_ptr<PooledMarks>> sets;
};

MarksPool& Pool() {
  static auto* pool = new MarksPool();
  return *pool;
}

}  // namespace

void ListStepMarks::Begin() {
  logCount_ = filed_ = count_ = 0;
  since_ = gListLinkSerial;
  if (++round_ != 0) return;
  // After 2^32 rounds a slot's old round could come back: clear them once.
  if (slots_) std::memset(static_cast<void*>(slots_), 0, sizeof(Slot) * (size_t{mask_} + 1));
  round_ = 1;
}

void ListStepMarks::Insert(const ListNode* node) {
  if ((count_ + 1) * 2 > mask_ + 1) Grow();
  for (uint32_t i = Home(node);; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.round != round_) {
      slot = Slot{node, round_};
      ++count_;
      return;
    }
    if (slot.node == node) return;
  }
}

void ListStepMarks::File() {
  for (; filed_ < logCount_; ++filed_) Insert(log_[filed_]);
}

void ListStepMarks::Grow() {
  Slot* old = slots_;
  const uint32_t oldSize = slots_ ? mask_ + 1 : 0;
  const uint32_t size = oldSize ? oldSize * 2 : 64;
  slots_ = new Slot[size]();
  mask_ = size - 1;
  count_ = 0;
  for (uint32_t i = 0; i < oldSize; ++i) {
    if (old[i].round == round_) Insert(old[i].node);
  }
  delete[] old;
}

void ListStepMarks::GrowLog() {
  const uint32_t capacity = logCapacity_ ? logCapacity_ * 2 : 64;
  const ListNode** log = new const ListNode*[capacity];
  if (logCount_) std::memcpy(static_cast<void*>(log), static_cast<const void*>(log_), sizeof(*log) * logCount_);
  delete[] log_;
  log_ = log;
  logCapacity_ = capacity;
}

ListStepMarks* ListTakeStepMarks() {
  MarksPool& pool = Pool();
  PooledMarks* free = nullptr;
  for (const auto& set : pool.sets) {
    if (!set->inUse) {
      free = set.get();
      break;
    }
  }
  if (!free) free = pool.sets.emplace_back(std::make_unique<PooledMarks>()).get();
  free->inUse = true;
  free->marks.Begin();
  return &free->marks;
}

void ListGiveStepMarks(ListStepMarks* marks) {
  for (const auto& set : Pool().sets) {
    if (&set->marks == marks) set->inUse = false;
  }
}
