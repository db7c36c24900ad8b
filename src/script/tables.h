// Tables of script values (type 9): chained hashes over integer and text keys whose walk order
// (bucket, then chain) the save game and the scripts see, with the faster stores behind that
// order (numbered runs, entries listed in insertion order, indexes, places of their own for
// integer keys). Called by the value operations, the interpreter, the SE_ natives, the XML and
// save-game code. Every operation reports a bad table through its return value and leaves the
// table unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/engine.h"
#include "script/script_memory.h"
#include "script/value.h"

// An entry of a table: its key and data kept as type code and payload side by side (a
// ScriptValue would pad each to 16 bytes), and its chain link as an entry number. Entries live
// in chunks their table owns; TableEntryKey and TableEntryData give the two values.
struct TableEntry {
  uint32_t next;     // number + 1 of the next entry in the chain; 0 ends it
  uint8_t keyType;   // kValueNone marks an entry on its table's free list
  uint8_t dataType;
  // A text key's hash, its low 16 bits: a chain's other text keys are passed over without a look
  // at their bytes. Unused for other keys.
  uint16_t keyHash;
  uintptr_t keyBits;
  uintptr_t dataBits;
};

// The data of an entry of a table filled in order (see ScriptTable::unchained): the key is known
// from the slot's place, so a slot holds the data alone: four to a 64-byte cache line, none
// straddling two, where whole entries of 24 bytes do. A table read in scattered order past the
// caches then misses once per key.
struct TableSlot {
  uintptr_t dataBits;
  uint8_t dataType;
};
// The type of a slot whose key the table does not hold: no value ever has it, and it is at least
// kValueFirstOwning, so a store that overwrites plain data in place passes such a slot by.
constexpr uint8_t kTableSlotEmpty = 0xFF;

struct TableEntryBlock;

constexpr uint32_t kTableChunkShift = 8;
constexpr uint32_t kTableChunkEntries = 1u << kTableChunkShift;  // entries of every chunk but a small first

struct ScriptTable {
  uint32_t id;
  uint32_t refCount;
  // Number + 1 of each chain's LAST entry (0: empty), null until the first insertion. Chains are
  // circular, the last entry linking to the first, so an insertion appends without a walk.
  uint32_t* buckets;
  uint32_t bucketCount;  // power of two, 4 for a new table
  uint32_t nextIntKey;   // 1 for a new table
  uint32_t count;
  // Where the entries live. Entry n is in chunk n / kTableChunkEntries; the first chunk grows from
  // a few entries to a whole chunk, the others are whole from the start. Entries carved so far
  // are numbered below `used`; removed ones wait in the free list for the next insertion. All
  // chunks go when the table is emptied, cleared or freed.
  uint32_t used;
  uint32_t capacity;     // entries the chunks hold
  uint32_t freeEntries;  // number + 1 of the first free entry, 0 when none
  uint32_t chunkSlots;   // length of the chunk directory
  TableEntry* firstChunk;
  TableEntry** chunks;   // every chunk (the first too) once there is more than one; else null
  // Unchained: the table holds integer keys alone and none was ever removed, so a key is found
  // by its number alone: slot n of `run` holds the data of key firstKey + n for every n below
  // `used` (kTableSlotEmpty in a slot whose key is absent), and the buckets are not built yet.
  // They are counted as if they were (bucketCount says their size, doubled where the chains
  // would have been), and a walk, a removal or any other key builds them from firstBucketCount
  // on, appending the keys in `order` (the keys as they were inserted, or as the chains held
  // them when the table became unchained) as insertions would have: the same chains, and so
  // the same walk. Such a table holds no entries, only their data (the chunks are empty;
  // `capacity` counts the run's slots from run[0] up).
  bool unchained;
  // Listed: the table holds integer keys alone, none was ever removed, and its chains are not
  // built: its entries lie in the order in which appending them to the chains from
  // firstBucketCount on builds those chains (as an unchained table's `order` does), and the
  // index alone finds them. A table whose run may not take a key goes so rather than build its
  // chains, so a table filled in scattered order pays for no bucket, chain or doubling until it
  // is walked or a key is removed (which build the chains as for an unchained table). The
  // buckets are counted as if they were made; `buckets` is null.
  bool listed;
  bool mayOwn;  // false while the table never stored a key or data that owns something
  // Set for good by a removal or a key other than an integer (until the table is cleared): the
  // chains then hold what no list of keys appended in order rebuilds, and the table stays
  // chained.
  bool chainedForGood;
  uint32_t firstBucketCount;
  uint32_t firstKey;  // the key of slot 0 while unchained
  // The lowest and highest integer key of a chained table that may still become unchained (not
  // chainedForGood, count above 0), or a wider range: an insertion that leaves at least half of
  // that range present unchains the table without waiting for its next doubling.
  int32_t chainedLo;
  int32_t chainedHi;
  // The count at which the entries were last made from a run or chained from a list (0:
  // never): the table is unchained again without a doubling only once its count has doubled
  // since, so a table walked between insertions does not pay for its chains again and again.
  uint32_t chainedFrom;
  // One block, grown by doubling (upward and downward), so a large table's data lies in key
  // order in one stretch of memory rather than wherever freed chunks happened to be. Null
  // unless unchained. The block starts runLead slots below run[0].
  TableSlot* run;
  uint32_t runLead;
  // The keys in insertion order (`count` of them, room for orderCapacity); null while the table
  // was filled in key order with no key missing (the n-th key inserted is firstKey + n).
  uint32_t* order;
  uint32_t orderCapacity;
  // A chained table of more than a few entries also finds its keys through an index: open
  // addressing over the entries' numbers + 1 (0: an empty slot) by a hash of the whole key, so a
  // lookup costs one slot and its entry whatever the chains' lengths (the table hash of texts
  // takes few values: a million texts share about a thousand of them) and wherever the chain's
  // entries lie. The chains alone keep the order; the index is rebuilt from the entries whenever
  // it is lost. Null when there is none.
  uint32_t* index;
  uint32_t indexShift;  // 32 - log2 of the index's slot count
  // Integer keys directBase .. directBase + directSpan - 1 each live at a place of their own,
  // entry key - directBase, so a lookup reads that one entry (a table filled in scattered order
  // then reads as one filled in order). Chosen when the entries are compacted, over a range at
  // least half of whose keys are present; a place without its key stays empty for it (it is on
  // no free list), and no other key ever takes it. Such entries stay out of the index. A span of
  // 0: no such range.
  uint32_t directBase;
  uint32_t directSpan;
  uint32_t directCount;  // entries living at their own place
};

// The index slot where a key of hash h (an integer key's value, a text's TextIndexHash) is first
// looked for, and the mask of the slot numbers. Keys that differ below the slot count keep their
// order, so integer keys read in order read the index in order; the bits above are mixed in, so
// keys a multiple of the slot count apart still spread.
[[gnu::always_inline]] inline uint32_t TableIndexMask(const ScriptTable* table) {
  return 0xFFFFFFFFu >> table->indexShift;
}
[[gnu::always_inline]] inline uint32_t TableIndexHome(const ScriptTable* table, uint32_t h) {
  return (h + (h >> (32 - table->indexShift)) * 0x9E3779B1u) & TableIndexMask(table);
}

// Entry n of a table (n below its `used`).
[[gnu::always_inline]] inline TableEntry* TableEntryAt(const ScriptTable* table, uint32_t n) {
  if (n < kTableChunkEntries) return table->firstChunk + n;
  return table->chunks[n >> kTableChunkShift] + (n & (kTableChunkEntries - 1));
}

// The key and data of an entry as values. They stay owned by the entry: never released.
inline ScriptValue TableEntryKey(const TableEntry* entry) {
  ScriptValue value;
  value.type = entry->keyType;
  value.bits = entry->keyBits;
  return value;
}
inline ScriptValue TableEntryData(const TableEntry* entry) {
  ScriptValue value;
  value.type = entry->dataType;
  value.bits = entry->dataBits;
  return value;
}

constexpr uint32_t kTableInitialBuckets = 4;
constexpr uint32_t kTableLoadFactor = 4;   // rehash when entries reach 4 per bucket

// The table record a table value holds, the one every table lookup works on; null for any other
// value.
ScriptTable* ScriptValueGetTableEntry(const ScriptValue* value);
ScriptTable* AllocTableValue(ScriptValue* value);
uint32_t TableHash(const ScriptValue* key, uint32_t bucketCount);
// The entry holding a key, null when there is none. An unchained table builds its chains first
// (its entries are made then): what needs only the data asks TableFindData.
TableEntry* TableFindEntry(const ScriptValue* table, const ScriptValue* key);
// The data under a key (still owned by the table); false when the table holds no such key.
bool TableFindData(const ScriptValue* table, const ScriptValue* key, ScriptValue* data);
// TableFindEntry for an integer key on a table record, inline for the interpreter's element
// loads and stores: the entry numbered by the key on an unchained table or for a key of the
// direct range, else through the index or the key's bucket and its chain. The link form gives
// the entry's number + 1 (0 when absent).
inline uint32_t TableFindIntLink(const ScriptTable* table, int32_t key) {
  if (table->unchained) {
    const uint32_t n = uint32_t(key) - table->firstKey;
    return n < table->used && table->run[n].dataType != kTableSlotEmpty ? n + 1 : 0;
  }
  if (const uint32_t home = uint32_t(key) - table->directBase; home < table->directSpan) {
    const TableEntry* entry = TableEntryAt(table, home);
    return entry->keyType == kValueInt && int32_t(entry->keyBits) == key ? home + 1 : 0;
  }
  if (table->index) {
    const uint32_t mask = TableIndexMask(table);
    for (uint32_t slot = TableIndexHome(table, uint32_t(key));; slot = (slot + 1) & mask) {
      const uint32_t link = table->index[slot];
      if (!link) return 0;
      const TableEntry* entry = TableEntryAt(table, link - 1);
      if (entry->keyType == kValueInt && int32_t(entry->keyBits) == key) return link;
    }
  }
  if (!table->buckets) return 0;
  const uint32_t last = table->buckets[uint32_t(key) & (table->bucketCount - 1)];
  if (!last) return 0;
  uint32_t link = last;
  for (;;) {
    link = TableEntryAt(table, link - 1)->next;
    const TableEntry* entry = TableEntryAt(table, link - 1);
    if (entry->keyType == kValueInt && int32_t(entry->keyBits) == key) return link;
    if (link == last) return 0;
  }
}
TableEntry* TableFindChainedIntEntry(const ScriptTable* table, int32_t key);
// The entry of `table` holding pool text `id` (number + 1) by the engine's memory of recent
// lookups alone; 0 when it does not remember one (which does not mean the text is absent). An
// entry holding the very id means the same text in any pool: no check of the pool here.
[[gnu::always_inline]] inline uint32_t TableRememberedPoolLink(const ScriptEngine* engine, const ScriptTable* table,
                                                               uint32_t id) {
  if (!engine) return 0;
  const PoolHashCache& cache = engine->poolHashes;
  const uint32_t slot =
      uint32_t(((reinterpret_cast<uintptr_t>(table) >> 4) ^ id) * 0x9E3779B1u) >> (32 - kPoolHashCacheBits);
  const uint32_t link = cache.foundLinks[slot];
  // An unchained table has no entries to look at (only integer keys, and their data alone).
  if (table->unchained || cache.foundTables[slot] != table || cache.foundIds[slot] != id || !link || link > table->used) return 0;
  const TableEntry* entry = TableEntryAt(table, link - 1);
  return entry->keyType == kValuePoolString && uint32_t(entry->keyBits) == id ? link : 0;
}
// The interpreter's short way for a pool text key: the entry the engine remembers finding the
// text in (null when it remembers none, whether or not the text is there), and a store into it
// where TableSet would do just that (false: nothing done, TableSet must store).
[[gnu::always_inline]] inline TableEntry* TableRememberedPoolEntry(const ScriptTable* table, uint32_t id) {
  const uint32_t link = TableRememberedPoolLink(gScriptEngine, table, id);
  return link ? TableEntryAt(table, link - 1) : nullptr;
}
bool TableSetRememberedPoolEntrySlow(ScriptTable* table, uint32_t id, const ScriptValue* data);
// Its plain case inline: data owning nothing over data owning nothing.
[[gnu::always_inline]] inline bool TableSetRememberedPoolEntry(ScriptTable* table, uint32_t id,
                                                               const ScriptValue* data) {
  // A table due to double its buckets (a doubling failed) tries again on every store.
  if (table->count >= kTableLoadFactor * table->bucketCount) return false;
  if (data->type < kValueInt || data->type > kValueCodeAddress)
    return TableSetRememberedPoolEntrySlow(table, id, data);
  const uint32_t link = TableRememberedPoolLink(gScriptEngine, table, id);
  if (!link) return false;
  TableEntry* entry = TableEntryAt(table, link - 1);
  if (entry->dataType >= kValueFirstOwning) return TableSetRememberedPoolEntrySlow(table, id, data);
  entry->dataType = data->type;
  entry->dataBits = data->bits;
  return true;
}
// The data under an integer key, for the interpreter's element loads: false when the table has
// no such key. The data stays owned by the table. An unchained table reads the key's slot (an
// empty one says the key is absent by its type, read with the data); a
// key of the direct range its own place, without a call (a table filled in scattered order
// reads so); any other key the index or its chain.
[[gnu::always_inline]] inline bool TableFindIntData(const ScriptTable* table, int32_t key, ScriptValue* data) {
  const TableEntry* entry;
  if (table->unchained) {
    const uint32_t n = uint32_t(key) - table->firstKey;
    if (n >= table->used) return false;
    const TableSlot* slot = &table->run[n];
    if (slot->dataType == kTableSlotEmpty) return false;
    data->type = slot->dataType;
    data->bits = slot->dataBits;
    return true;
  }
  if (const uint32_t home = uint32_t(key) - table->directBase; home < table->directSpan) {
    entry = TableEntryAt(table, home);
    if (entry->keyType != kValueInt || int32_t(entry->keyBits) != key) return false;
  } else if (!(entry = TableFindChainedIntEntry(table, key))) {
    return false;
  }
  data->type = entry->dataType;
  data->bits = entry->dataBits;
  return true;
}
// TableSet's commonest case, inline for the interpreter's stores: an integer key of a numbered
// table that overwrites data owning nothing, or, on a table filled in key order, appends the key
// after its last with room in its run and no doubling of the counted buckets due, the data owning
// nothing either. A key of an empty slot, or one past either end, goes to TableSet.
// `statistics` are the engine's. False, nothing changed, when TableSet must do the store.
[[gnu::always_inline]] inline bool TableSetNumberedInline(ScriptTable* table, const ScriptValue* key,
                                                          const ScriptValue* data, PoolStatistics* statistics) {
  if (!table->unchained || key->type != kValueInt || data->type < kValueInt || data->type > kValueCodeAddress)
    return false;
  const uint32_t n = key->u - table->firstKey;
  if (n < table->used) {
    TableSlot* slot = &table->run[n];
    if (slot->dataType >= kValueFirstOwning) return false;
    slot->dataType = data->type;
    slot->dataBits = data->bits;
    return true;
  }
  if (n != table->used || n == 0 || n >= table->capacity || table->order ||
      table->count + 1 >= kTableLoadFactor * table->bucketCount || PoolFailureInjected())
    return false;
  PoolCountRecordInline(kNominalEntrySize, kPoolEntry, statistics);
  TableSlot* slot = &table->run[n];
  slot->dataType = data->type;
  slot->dataBits = data->bits;
  table->used = n + 1;
  table->count++;
  return true;
}
// Integer and text keys only: any other key is refused (TableAdd and TableSet answer 0).
bool TableKeyAccepted(const ScriptValue* key);
int32_t TableAdd(ScriptEngine* engine, ScriptTable* table, const ScriptValue* key, const ScriptValue* data);
int32_t TableSet(ScriptValue* table, const ScriptValue* key, const ScriptValue* data);
void TableRehash(ScriptEngine* engine, ScriptTable* table, uint32_t bucketCount);
int32_t TableRemove(ScriptValue* table, const ScriptValue* key);
TableEntry* TableNext(const ScriptValue* table, const ScriptValue* key);
// Up to `most` (at most kTablePeekMost) entries of a table in TableNext's order, their keys and
// data (still the table's) into keys and data; gives how many. Reads the table as it lies: its
// chains are never built, nothing is changed or allocated, and a damaged chain ends the read. For
// reports written while the heap may be locked or broken (the crash log).
constexpr uint32_t kTablePeekMost = 64;
uint32_t TablePeekEntries(const ScriptTable* table, uint32_t most, ScriptValue* keys, ScriptValue* data);
// A walk in TableNext's order without a lookup per step: a cursor of {0, 0} starts it, each call
// gives the next entry, null at the end. The table must not change during the walk; its first
// step builds the chains of an unchained table.
struct TableCursor {
  uint32_t bucket;
  uint32_t entry;  // number + 1 of the entry last given, 0 before the first
};
TableEntry* TableStep(ScriptTable* table, TableCursor* cursor);
void TableClear(ScriptTable* table);

// Gives the engine's kept entry chunks back to the heap (the memory manager's low-memory call,
// and the engine's end).
void FreeSpareTableBlocks(ScriptEngine* engine);

// Called by ReleaseValue when the last reference goes.
void FreeTableRecord(ScriptTable* table);
