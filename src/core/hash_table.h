// The one associative container of the system: a chained hash table from 32-bit keys (never 0)
// to pointer-wide values, handing out its own keys from a counter. Beside it: a priority-ordered
// doubly linked list and a counted word list.
#pragma once

#include <cstdint>

using HashValue = uintptr_t;  // a number or a pointer

struct HashEntry {
  HashEntry* next;
  uint32_t key;
  HashValue value;
};

struct HashTable {
  HashEntry** buckets;  // null until the first insertion
  uint32_t bucketCount; // power of two, 8 at creation
  uint32_t keyCounter;  // last key handed out, 1 at creation
  uint32_t entryCount;
  // The block of the entry removed last, kept for the next insertion: registries whose handles
  // come and go (a task per script call) then take nothing from the heap. Uncounted while kept.
  HashEntry* spare;
};

HashTable* HashCreate();
void HashDestroy(HashTable* table);
int HashInsert(HashTable* table, uint32_t key, HashValue value);
HashEntry* HashLookup(const HashTable* table, uint32_t key);
HashValue HashRemove(HashTable* table, uint32_t key);
uint32_t HashNextKey(const HashTable* table, uint32_t key);
uint32_t HashInsertNewKey(HashTable* table, HashValue value);
// Put-off insertions: the key HashInsertNewKey would hand out now, its entry counted as that
// insertion counts it, for a value entered later with HashInsertReserved (or dropped with
// HashUncountReserved, counted as HashRemove would). `reserved` is the number of keys taken so
// and not yet entered or dropped. 0, with nothing taken or counted, when putting the insertion
// off could be told from making it: the table has no buckets yet, it would grow (the reserved
// keys counted in), or the counter would wrap round to keys a reserved one may hold. Keys
// reserved one after another are entered in the order they were taken.
uint32_t HashReserveNewKey(HashTable* table, uint32_t reserved);
int HashInsertReserved(HashTable* table, uint32_t key, HashValue value);
void HashUncountReserved(HashTable* table);
uint32_t HashCount(const HashTable* table);
uint32_t HashGetKeyCounter(const HashTable* table);
void HashSetKeyCounter(HashTable* table, uint32_t counter);

// Value of a key, or fallback when absent: the lookup most callers write inline. The walk is the
// table's contract (bucket = key & (count - 1), then the chain), so hot paths skip the call.
inline HashValue HashGet(const HashTable* table, uint32_t key, HashValue fallback = 0) {
  if (!table || !table->buckets) return fallback;
  for (const HashEntry* e = table->buckets[key & (table->bucketCount - 1)]; e; e = e->next) {
    if (e->key == key) return e->value;
  }
  return fallback;
}

// Removes the key only while it still names `value`: a record that gave its key to another keeps
// from taking the newcomer's entry with it when it goes.
inline void HashRemoveIfValue(HashTable* table, uint32_t key, HashValue value) {
  if (table && HashGet(table, key) == value) HashRemove(table, key);
}

struct PriorityNode {
  PriorityNode* next;
  PriorityNode* prev;
  int32_t priority;
};
// Two sentinels: head.next is the first node and stands as its previous; tail.next is null and
// tail.prev the last node. Nodes stand between them in descending priority. A list is empty when
// head.next is &tail.
struct PriorityList {
  PriorityNode head;
  PriorityNode tail;
};
void SortedListInit(PriorityList* list);
void SortedListInsert(PriorityList* list, PriorityNode* node);
void SortedListResort(PriorityList* list);
PriorityNode* ListUnlink(PriorityNode* node);

// The insert and the re-sort above, written once for every list kept in descending priority, so
// all of them place ties alike: a node goes after every node of higher priority and before those
// of its own. `Links` reaches one kind of list: Node, Head() (the sentinel before the first node),
// Tail() (the one after the last), Next, Prev, Priority (never asked of a sentinel), Unlink and
// InsertBefore(at, node).
template <typename Links>
void SortedListInsertBy(const Links& links, typename Links::Node* node) {
  typename Links::Node* at = links.Next(links.Head());
  while (at != links.Tail() && links.Priority(at) > links.Priority(node)) at = links.Next(at);
  links.InsertBefore(at, node);
}

// After priorities have changed: each node that now stands above the one before it is taken out
// and inserted again, and the walk goes on from the node that was before it.
template <typename Links>
void SortedListResortBy(const Links& links) {
  typename Links::Node* node = links.Next(links.Head());
  while (node != links.Tail()) {
    typename Links::Node* before = links.Prev(node);
    if (before != links.Head() && links.Priority(node) > links.Priority(before)) {
      links.Unlink(node);
      SortedListInsertBy(links, node);
      node = before;
    }
    node = links.Next(node);
  }
}

struct IdList {
  uint32_t count;
  uint32_t values[1];  // count entries follow
};
bool IdListContains(const IdList* list, uint32_t value);
