// Tables: chained hashes over integer and text keys that double their buckets at four entries
// per bucket, with their entries carved from chunks the table owns; a table of integer keys at
// least half of whose range is present (filled in order from its first key, or found so when
// its buckets double) finds them by number, keeps only their data meanwhile (in one block, in
// key order) and makes its entries and chains only when something needs them (a walk, a
// removal, another key), and one filled in any order gives a range of its integer keys places
// of their own by number when its entries are compacted. Whatever the store, the walk order
// (bucket, then chain) is that of the plain chained table. Every operation checks the table
// before touching a block.
#include "script/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/hash_table.h"
#include "script/engine.h"
#include "script/string_pool.h"
#include "script/value_print.h"

ScriptTable* ScriptValueGetTableEntry(const ScriptValue* value) {
  return value && value->type == kValueTable ? value->table : nullptr;
}

ScriptTable* AllocTableValue(ScriptValue* value) {
  ScriptEngine* engine = gScriptEngine;
  ScriptTable* table =
      static_cast<ScriptTable*>(PoolAllocRecord(sizeof(ScriptTable), kNominalTableSize, kPoolTable, engine));
  ReleaseValue(value);
  value->type = kValueTable;
  value->table = table;
  if (!table) return nullptr;
  table->refCount = 1;
  table->bucketCount = kTableInitialBuckets;
  table->nextIntKey = 1;
  table->unchained = true;
  table->id = engine && engine->tables ? HashInsertNewKey(engine->tables, reinterpret_cast<HashValue>(table)) : 0;
  return table;
}

static uint32_t TextHash(const char* text) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = 2 * h + *p;
  return h;
}

// A hash of the whole text for the tables' indexes (FNV-1a): every byte moves every bit.
static uint32_t TextIndexHash(const char* text) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = (h ^ *p) * 16777619u;
  return h;
}

template <typename Cell>
[[gnu::always_inline]] static inline void SetEntryData(ScriptTable* table, Cell* entry, const ScriptValue* src);

// The engine's pool-text cache, emptied when the pool is another than the one it was filled for.
static PoolHashCache* PoolCache(ScriptEngine* engine) {
  PoolHashCache& cache = engine->poolHashes;
  if (cache.pool != engine->stringPool || cache.poolSize != engine->stringPoolSize) {
    std::memset(static_cast<void*>(&cache), 0, sizeof cache);
    cache.pool = engine->stringPool;
    cache.poolSize = engine->stringPoolSize;
  }
  return &cache;
}

// The hash of a pool text, kept per id in a small cache of the engine: a script names its table
// keys by pool texts, and hashing the same few texts on every access cost more than the rest of
// the lookup.
static uint32_t PoolTextHash(ScriptEngine* engine, uint32_t id) {
  if (!engine) return TextHash(SB_String(engine, id));
  PoolHashCache* cache = PoolCache(engine);
  const uint32_t slot = (id * 0x9E3779B1u) >> (32 - kPoolHashCacheBits);
  if (cache->ids[slot] == id + 1) return cache->hashes[slot];
  const uint32_t h = TextHash(SB_String(engine, id));
  cache->ids[slot] = id + 1;
  cache->hashes[slot] = h;
  return h;
}

// Both hashes of a string object's text in one pass, kept in the object.
static void HashStringObject(StringObject* string) {
  uint32_t h = 0, index = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string->text); *p; ++p) {
    h = 2 * h + *p;
    index = (index ^ *p) * 16777619u;
  }
  string->textHash = h;
  string->indexHash = index;
}

// The hash of a text key and its text (null when the key has none). A string object keeps its
// text's hash: a key built at run time is then hashed once, not at every lookup and rehash.
static uint32_t KeyTextHash(const ScriptValue* key, const char** text) {
  if (key->type == kValueString) {
    StringObject* string = key->string;
    *text = string ? string->text : nullptr;
    if (!*text) return 0;
    if (!string->textHash) HashStringObject(string);
    return string->textHash;
  }
  *text = GetValueString(key);
  if (!*text) return 0;
  return PoolTextHash(gScriptEngine, key->u);
}

// The index hash of an integer or text key (see TableIndexHome).
static uint32_t KeyIndexHash(const ScriptValue* key) {
  if (key->type == kValueInt) return key->u;
  if (key->type == kValueString) {
    if (key->string && key->string->text && !key->string->textHash) HashStringObject(key->string);
    return key->string ? key->string->indexHash : 0;
  }
  const char* text = GetValueString(key);
  return text ? TextIndexHash(text) : 0;
}

static uint32_t EntryIndexHash(const TableEntry* entry) {
  if (entry->keyType == kValueInt) return uint32_t(entry->keyBits);
  const ScriptValue key = TableEntryKey(entry);
  return KeyIndexHash(&key);
}

// Chained tables from this many entries on keep an index; it has at least twice as many slots
// as entries.
constexpr uint32_t kTableIndexFrom = 32;

static void IndexPut(ScriptTable* table, uint32_t h, uint32_t link) {
  const uint32_t mask = TableIndexMask(table);
  uint32_t slot = TableIndexHome(table, h);
  while (table->index[slot]) slot = (slot + 1) & mask;
  table->index[slot] = link;
}

static void DropIndex(ScriptTable* table) {
  PoolFreeCarrier(table->index);
  table->index = nullptr;
}

// An empty index in place of the table's old one, sized for `entries`; false (no index, the
// chains serve) when the memory may not be had.
static bool NewEmptyIndex(ScriptTable* table, uint32_t entries) {
  DropIndex(table);
  uint32_t bits = 6;
  while (bits < 31 && (1u << bits) < 2 * entries + 2) ++bits;
  // Zeroed by the system where it can (the pages of a large index are fresh): no pass of its own.
  uint32_t* index = static_cast<uint32_t*>(PoolAllocZeroedCarrier(sizeof(uint32_t) << bits));
  if (!index) return false;
  table->index = index;
  table->indexShift = 32 - bits;
  return true;
}

// A new index of every entry, sized for `entries`.
// Every entry (but those living at their own place) into the table's new, empty index.
static void IndexEntries(ScriptTable* table) {
  for (uint32_t n = table->directSpan; n < table->used; ++n) {
    const TableEntry* entry = TableEntryAt(table, n);
    if (entry->keyType != kValueNone) IndexPut(table, EntryIndexHash(entry), n + 1);
  }
}

static void BuildIndex(ScriptTable* table, uint32_t entries) {
  if (NewEmptyIndex(table, entries)) IndexEntries(table);
}

// The index slots a lookup of integer key `key` passes, and their entries, fetched at once in a
// table past the caches: each is a miss of its own that the lookup would otherwise wait for one
// after the other.
static void FetchIntLookup(const ScriptTable* table, uint32_t key) {
  const uint32_t mask = TableIndexMask(table);
  uint32_t slot = TableIndexHome(table, key);
  __builtin_prefetch(&table->index[slot]);
  for (uint32_t link; (link = table->index[slot]) != 0; slot = (slot + 1) & mask)
    __builtin_prefetch(TableEntryAt(table, link - 1));
}

// An integer key just added to a table that may still become unchained: its range takes it in.
static void RangeTakesKey(ScriptTable* table, int32_t key) {
  table->chainedLo = table->count == 1 ? key : std::min(table->chainedLo, key);
  table->chainedHi = table->count == 1 ? key : std::max(table->chainedHi, key);
}

// Entries the index holds: all but those living at their own place.
static uint32_t IndexedCount(const ScriptTable* table) { return table->count - table->directCount; }

// A chained table's new entry (its key in place, the count raised) into the index.
static void IndexAdded(ScriptTable* table, uint32_t link) {
  if (link - 1 < table->directSpan) return;
  const uint32_t indexed = IndexedCount(table);
  if (!table->index) {
    if (indexed >= kTableIndexFrom) BuildIndex(table, indexed);
  } else if (2 * indexed > TableIndexMask(table) + 1) {
    // Half full at most: the doubling of the buckets that comes at the same count builds a new
    // index anyway when it compacts the entries, so it is not built twice.
    BuildIndex(table, indexed);
  } else {
    IndexPut(table, EntryIndexHash(TableEntryAt(table, link - 1)), link);
  }
}

// An entry about to leave (its key still in place) out of the index: the slots after it that
// could not sit in their home slot while it was there move back (linear probing keeps no gaps).
static void IndexRemoved(ScriptTable* table, uint32_t link) {
  if (!table->index || link - 1 < table->directSpan) return;
  const uint32_t mask = TableIndexMask(table);
  uint32_t hole = TableIndexHome(table, EntryIndexHash(TableEntryAt(table, link - 1)));
  while (table->index[hole] != link) hole = (hole + 1) & mask;
  for (uint32_t slot = (hole + 1) & mask; table->index[slot]; slot = (slot + 1) & mask) {
    const uint32_t home = TableIndexHome(table, EntryIndexHash(TableEntryAt(table, table->index[slot] - 1)));
    // The entry may move to the hole unless its home lies cyclically in (hole, slot].
    if (((slot - home) & mask) >= ((slot - hole) & mask)) {
      table->index[hole] = table->index[slot];
      hole = slot;
    }
  }
  table->index[hole] = 0;
}

uint32_t TableHash(const ScriptValue* key, uint32_t bucketCount) {
  uint32_t mask = bucketCount - 1;
  if (key->type == kValueInt) return key->u & mask;
  if (ValueIsText(key)) {
    const char* text;
    return KeyTextHash(key, &text) & mask;
  }
  return 0;
}

// The bucket of an entry's key.
static uint32_t EntryBucket(const TableEntry* entry, uint32_t bucketCount) {
  if (entry->keyType == kValueInt) return uint32_t(entry->keyBits) & (bucketCount - 1);
  const ScriptValue key = TableEntryKey(entry);
  return TableHash(&key, bucketCount);
}

// Integer keys match by payload, text keys (pool id or string object) by their bytes; no other
// key type ever matches. `hash` is the key text's.
static bool TextKeyMatches(const TableEntry* entry, const char* keyText, uint32_t hash) {
  if (entry->keyHash != uint16_t(hash)) return false;
  const char* text;
  if (entry->keyType == kValueString) {
    const StringObject* string = reinterpret_cast<const StringObject*>(entry->keyBits);
    text = string ? string->text : nullptr;
  } else if (entry->keyType == kValuePoolString) {
    text = SB_String(gScriptEngine, uint32_t(entry->keyBits));
  } else {
    return false;
  }
  return text && (text == keyText || std::strcmp(text, keyText) == 0);
}

// The first entry of a chain (number + 1) from its last.
static uint32_t ChainFirst(const ScriptTable* table, uint32_t last) {
  return last ? TableEntryAt(table, last - 1)->next : 0;
}

static uint32_t RememberedPoolLink(const ScriptTable* table, uint32_t id) {
  return TableRememberedPoolLink(gScriptEngine, table, id);
}

bool TableSetRememberedPoolEntrySlow(ScriptTable* table, uint32_t id, const ScriptValue* data) {
  // A table due to double its buckets (a doubling failed) tries again on every store.
  if (table->count >= kTableLoadFactor * table->bucketCount) return false;
  const uint32_t link = RememberedPoolLink(table, id);
  if (!link) return false;
  SetEntryData(table, TableEntryAt(table, link - 1), data);
  return true;
}

// FindKey for a pool text. The engine remembers where recent lookups found a pool text in a
// table: a table's texts are unique, so an entry below its `used` that holds this very pool
// text is the one the chain walk would find, whatever became of the table since. The walk
// compares the text's bytes only with keys of the same hash.
static uint32_t FindPoolKey(const ScriptTable* table, uint32_t id, uint32_t* bucket) {
  ScriptEngine* engine = gScriptEngine;
  const uint32_t hash = PoolTextHash(engine, id);
  *bucket = hash & (table->bucketCount - 1);
  if (const uint32_t remembered = RememberedPoolLink(table, id)) return remembered;
  PoolHashCache* cache = PoolCache(engine);
  const uint32_t slot =
      uint32_t(((reinterpret_cast<uintptr_t>(table) >> 4) ^ id) * 0x9E3779B1u) >> (32 - kPoolHashCacheBits);
  uint32_t link;
  const char* text = nullptr;
  // An indexed table finds the key, or its absence, without its bucket: one miss fewer for a
  // table past the caches.
  if (table->index) {
    text = SB_String(engine, id);
    const uint32_t mask = TableIndexMask(table);
    for (uint32_t probe = TableIndexHome(table, TextIndexHash(text));; probe = (probe + 1) & mask) {
      link = table->index[probe];
      if (!link) return 0;
      const TableEntry* entry = TableEntryAt(table, link - 1);
      if (entry->keyType == kValuePoolString && uint32_t(entry->keyBits) == id) break;
      if (TextKeyMatches(entry, text, hash)) {
        if (entry->keyType == kValuePoolString) return link;  // the same text under another id
        break;
      }
    }
    cache->foundTables[slot] = table;
    cache->foundIds[slot] = id;
    cache->foundLinks[slot] = link;
    return link;
  }
  const uint32_t last = table->buckets[*bucket];
  if (!last) return 0;
  link = last;
  do {
    link = TableEntryAt(table, link - 1)->next;
    const TableEntry* entry = TableEntryAt(table, link - 1);
    if (entry->keyType == kValuePoolString && uint32_t(entry->keyBits) == id) break;
    if (entry->keyHash == uint16_t(hash) && entry->keyType == kValueString) {
      if (!text) text = SB_String(engine, id);
      if (TextKeyMatches(entry, text, hash)) break;
    } else if (entry->keyHash == uint16_t(hash) && entry->keyType == kValuePoolString) {
      if (!text) text = SB_String(engine, id);
      if (TextKeyMatches(entry, text, hash)) return link;  // the same text under another id
    }
    if (link == last) return 0;
  } while (true);
  cache->foundTables[slot] = table;
  cache->foundIds[slot] = id;
  cache->foundLinks[slot] = link;
  return link;
}

// The entry holding a key (number + 1, 0 when absent), with the key's bucket. The table has
// buckets.
static uint32_t FindKey(const ScriptTable* table, const ScriptValue* key, uint32_t* bucket) {
  if (key->type == kValueInt) {
    *bucket = key->u & (table->bucketCount - 1);
    return TableFindIntLink(table, key->i);
  }
  if (key->type == kValuePoolString && gScriptEngine) return FindPoolKey(table, key->u, bucket);
  const char* text = nullptr;
  const uint32_t hash = ValueIsText(key) ? KeyTextHash(key, &text) : 0;
  *bucket = hash & (table->bucketCount - 1);
  if (!text) return 0;
  // An indexed table finds the key, or its absence, without its bucket: one miss fewer for a
  // table past the caches.
  if (table->index) {
    const uint32_t mask = TableIndexMask(table);
    for (uint32_t probe = TableIndexHome(table, KeyIndexHash(key));; probe = (probe + 1) & mask) {
      const uint32_t link = table->index[probe];
      if (!link || TextKeyMatches(TableEntryAt(table, link - 1), text, hash)) return link;
    }
  }
  const uint32_t last = table->buckets[*bucket];
  if (!last) return 0;
  uint32_t link = last;
  do {
    link = TableEntryAt(table, link - 1)->next;
    if (TextKeyMatches(TableEntryAt(table, link - 1), text, hash)) return link;
  } while (link != last);
  return 0;
}

TableEntry* TableFindChainedIntEntry(const ScriptTable* table, int32_t key) {
  const uint32_t link = TableFindIntLink(table, key);
  return link ? TableEntryAt(table, link - 1) : nullptr;
}

static bool BuildChains(ScriptTable* table);

TableEntry* TableFindEntry(const ScriptValue* table, const ScriptValue* key) {
  ScriptTable* t = ScriptValueGetTableEntry(table);
  if (!t || !key) return nullptr;
  if (t->unchained) {
    ScriptValue data;
    if (key->type != kValueInt || !TableFindIntData(t, key->i, &data) || !BuildChains(t)) return nullptr;
  }
  if (!t->buckets && !(t->listed && key->type == kValueInt)) return nullptr;
  uint32_t bucket = 0;
  const uint32_t link = FindKey(t, key, &bucket);
  return link ? TableEntryAt(t, link - 1) : nullptr;
}

bool TableFindData(const ScriptValue* table, const ScriptValue* key, ScriptValue* data) {
  const ScriptTable* t = ScriptValueGetTableEntry(table);
  if (!t || !key) return false;
  if (t->unchained) return key->type == kValueInt && TableFindIntData(t, key->i, data);
  if (!t->buckets && !(t->listed && key->type == kValueInt)) return false;
  uint32_t bucket = 0;
  const uint32_t link = FindKey(t, key, &bucket);
  if (!link) return false;
  *data = TableEntryData(TableEntryAt(t, link - 1));
  return true;
}

// Entries are carved from chunks their table owns rather than each being its own heap block: an
// insertion then costs no heap call, and a table goes with one free per chunk. Every entry is
// still counted (and can still fail) as its own record. The first chunk grows from a few entries
// to a whole chunk, so a small table holds little and a large one wastes at most one chunk.
// Whole chunks a table lets go are kept by the engine for the next large table (taking fresh
// pages from the system and touching them is what a large table costs most); they are linked
// through their first bytes while they wait. Whole chunks come from huge-page regions: a million
// entries read in scattered order would otherwise miss the address translation on nearly every
// read as well as the caches.
struct TableEntryBlock {
  TableEntryBlock* next;
};
constexpr uint32_t kFirstChunkEntries = 4;
constexpr size_t kChunkBytes = sizeof(TableEntry) * kTableChunkEntries;

static TableEntry* TakeWholeChunk(ScriptEngine* engine) {
  if (engine && engine->spareEntryBlocks) {
    TableEntryBlock* spare = engine->spareEntryBlocks;
    engine->spareEntryBlocks = spare->next;
    return reinterpret_cast<TableEntry*>(spare);
  }
  return static_cast<TableEntry*>(PoolAllocFixedCarrier(kChunkBytes));
}

static void LetGoChunk(ScriptEngine* engine, TableEntry* chunk, uint32_t entries) {
  if (!chunk) return;
  if (engine && entries == kTableChunkEntries) {
    TableEntryBlock* spare = reinterpret_cast<TableEntryBlock*>(chunk);
    spare->next = engine->spareEntryBlocks;
    engine->spareEntryBlocks = spare;
  } else if (entries == kTableChunkEntries) {
    PoolFreeFixedCarrier(chunk);
  } else {
    PoolFreeCarrier(chunk);
  }
}

static void FreeKeptRun(ScriptEngine* engine);

void FreeSpareTableBlocks(ScriptEngine* engine) {
  if (!engine) return;
  FreeKeptRun(engine);
  while (TableEntryBlock* block = engine->spareEntryBlocks) {
    engine->spareEntryBlocks = block->next;
    PoolFreeFixedCarrier(block);
  }
}

// Room for one more entry: the first chunk doubled, or one more whole chunk. False on failure,
// the table unchanged.
static bool GrowEntries(ScriptEngine* engine, ScriptTable* table) {
  if (table->capacity < kTableChunkEntries) {
    const uint32_t capacity = table->capacity ? 2 * table->capacity : kFirstChunkEntries;
    TableEntry* chunk;
    if (capacity == kTableChunkEntries && engine && engine->spareEntryBlocks) {
      chunk = TakeWholeChunk(engine);
      if (table->used) std::memcpy(chunk, table->firstChunk, sizeof(TableEntry) * table->used);
      PoolFreeCarrier(table->firstChunk);
    } else {
      chunk = static_cast<TableEntry*>(PoolResizeCarrier(table->firstChunk, sizeof(TableEntry) * capacity));
      if (!chunk) return false;
    }
    table->firstChunk = chunk;
    table->capacity = capacity;
    return true;
  }
  const uint32_t chunkCount = table->capacity >> kTableChunkShift;
  if (chunkCount == 0xFFFFFFFFu >> kTableChunkShift) return false;
  if (chunkCount >= table->chunkSlots) {
    const uint32_t slots = chunkCount < 4 ? 4 : 2 * chunkCount;
    TableEntry** chunks = static_cast<TableEntry**>(PoolResizeCarrier(table->chunks, sizeof(TableEntry*) * slots));
    if (!chunks) return false;
    chunks[0] = table->firstChunk;
    table->chunks = chunks;
    table->chunkSlots = slots;
  }
  TableEntry* chunk = TakeWholeChunk(engine);
  if (!chunk) return false;
  table->chunks[chunkCount] = chunk;
  table->capacity += kTableChunkEntries;
  return true;
}

// PoolCountCarvedRecord for one entry, without a call unless a failure is being injected.
[[gnu::always_inline]] static inline bool CountNewEntry(ScriptEngine* engine) {
  if (PoolFailureInjected()) return PoolCountCarvedRecord(kNominalEntrySize, kPoolEntry, engine);
  PoolCountRecordInline(kNominalEntrySize, kPoolEntry, engine ? &engine->statistics : nullptr);
  return true;
}

// A new entry counted as its own record, key and data empty: its number + 1, or 0 (nothing
// counted) when none may be had.
[[gnu::always_inline]] static inline uint32_t NewEntry(ScriptEngine* engine, ScriptTable* table) {
  uint32_t n;
  if (table->freeEntries) {
    n = table->freeEntries - 1;
    if (!CountNewEntry(engine)) return 0;
    table->freeEntries = TableEntryAt(table, n)->next;
  } else {
    if (table->used == table->capacity && !GrowEntries(engine, table)) return 0;
    if (!CountNewEntry(engine)) return 0;
    n = table->used++;
  }
  TableEntry* entry = TableEntryAt(table, n);
  entry->next = 0;
  entry->keyType = kValueNone;
  entry->dataType = kValueNone;
  return n + 1;
}

// NewEntry for an integer key of the table's direct range: the key's own place, empty until now.
static uint32_t TakeHome(ScriptEngine* engine, ScriptTable* table, uint32_t n) {
  if (!CountNewEntry(engine)) return 0;
  TableEntry* entry = TableEntryAt(table, n);
  entry->next = 0;
  entry->keyType = kValueNone;
  entry->dataType = kValueNone;
  table->directCount++;
  return n + 1;
}

// The record holds no entry store any more (what it held is freed elsewhere or not at all).
static void ForgetEntryStore(ScriptTable* table) {
  table->index = nullptr;
  table->run = nullptr;
  table->runLead = 0;
  table->order = nullptr;
  table->orderCapacity = 0;
  table->firstChunk = nullptr;
  table->chunks = nullptr;
  table->chunkSlots = 0;
  table->capacity = 0;
  table->used = 0;
  table->freeEntries = 0;
  table->directBase = 0;
  table->directSpan = 0;
  table->directCount = 0;
}

static void LetGoRun(ScriptEngine* engine, TableSlot* run, uint32_t capacity);

// Every chunk back (whole ones to the engine): the table without entries.
static void FreeEntryChunks(ScriptEngine* engine, ScriptTable* table) {
  DropIndex(table);
  PoolFreeCarrier(table->order);
  if (table->run) {
    LetGoRun(engine, table->run - table->runLead, table->runLead + table->capacity);
  } else if (table->chunks) {
    const uint32_t chunkCount = table->capacity >> kTableChunkShift;
    for (uint32_t k = 0; k < chunkCount; ++k) LetGoChunk(engine, table->chunks[k], kTableChunkEntries);
    PoolFreeCarrier(table->chunks);
  } else {
    LetGoChunk(engine, table->firstChunk, table->capacity);
  }
  ForgetEntryStore(table);
}

template <typename Cell>
static void SetOwningEntryData(ScriptTable* table, Cell* entry, const ScriptValue* src);

// Copies src into the data of an entry or of an unchained table's slot (its old data released);
// data owning nothing over data owning nothing without a call.
template <typename Cell>
[[gnu::always_inline]] static inline void SetEntryData(ScriptTable* table, Cell* entry, const ScriptValue* src) {
  if (entry->dataType < kValueFirstOwning && src && src->type >= kValueInt && src->type <= kValueCodeAddress) {
    entry->dataType = src->type;
    entry->dataBits = src->bits;
    return;
  }
  SetOwningEntryData(table, entry, src);
}

template <typename Cell>
static void SetOwningEntryData(ScriptTable* table, Cell* entry, const ScriptValue* src) {
  table->mayOwn = true;
  ScriptValue data;
  data.type = entry->dataType;
  data.bits = entry->dataBits;
  CopyValue(&data, src);
  entry->dataType = data.type;
  entry->dataBits = data.bits;
}

static uint32_t* AllocBuckets(ScriptEngine* engine, uint32_t count) {
  return PoolAllocArray<uint32_t>(count, kNominalBucketSize, kPoolBuckets, engine);
}

// Puts an entry at the end of the chain whose last entry is `last` (0: an empty chain); gives
// the chain's new last entry.
static uint32_t AppendToChain(ScriptTable* table, uint32_t last, uint32_t link) {
  TableEntry* entry = TableEntryAt(table, link - 1);
  if (!last) {
    entry->next = link;
  } else {
    TableEntry* tail = TableEntryAt(table, last - 1);
    entry->next = tail->next;
    tail->next = link;
  }
  return link;
}

// Puts an entry at the head of the chain whose last entry is `last`; gives its new last entry.
static uint32_t PushOntoChain(ScriptTable* table, uint32_t last, uint32_t link) {
  AppendToChain(table, last, link);
  return last ? last : link;
}

// Entries from which a table is taken to lie past the caches: fetching ahead pays there, and
// only costs steps in a table the caches hold.
constexpr uint32_t kFetchAheadFrom = 1u << 15;

static bool StoreInRun(ScriptEngine* engine, ScriptTable* table, uint32_t key, const ScriptValue* data);
static void UnchainWhenHalfFull(ScriptEngine* engine, ScriptTable* table);
static bool ListFromRun(ScriptEngine* engine, ScriptTable* table);
static int32_t ListedAdd(ScriptEngine* engine, ScriptTable* table, const ScriptValue* key, const ScriptValue* data);

bool TableKeyAccepted(const ScriptValue* key) {
  // Only integer and text keys are ever found again. An entry under any other key could only be
  // reached by walking the table, and a walk that goes on from such a key starts over for ever.
  return key->type == kValueInt || key->type == kValuePoolString || key->type == kValueString;
}

int32_t TableAdd(ScriptEngine* engine, ScriptTable* table, const ScriptValue* key, const ScriptValue* data) {
  if (!TableKeyAccepted(key)) return 0;
  if (key->type != kValueInt) table->chainedForGood = true;
  if (table->unchained && key->type == kValueInt) {
    const uint32_t before = table->count;
    if (StoreInRun(engine, table, key->u, data)) return table->count > before ? 1 : 0;
    if (before) ListFromRun(engine, table);  // without the memory for it, the chains take the key
  }
  if (table->listed && key->type == kValueInt) return ListedAdd(engine, table, key, data);
  if ((table->unchained || table->listed) && !BuildChains(table)) return 0;
  if (!table->buckets) {
    table->buckets = AllocBuckets(engine, table->bucketCount);
    if (!table->buckets) return 0;
  }
  // An integer key, the commonest, is looked up without a call.
  uint32_t bucket = key->u & (table->bucketCount - 1);
  if (key->type == kValueInt && table->used >= kFetchAheadFrom && table->index &&
      key->u - table->directBase >= table->directSpan) {
    // The chain's last entry (the new entry links to it) is fetched with the lookup's slots.
    if (const uint32_t last = table->buckets[bucket]) __builtin_prefetch(TableEntryAt(table, last - 1), 1);
    FetchIntLookup(table, key->u);
  }
  const uint32_t found = key->type == kValueInt ? TableFindIntLink(table, key->i) : FindKey(table, key, &bucket);
  if (found) {
    SetEntryData(table, TableEntryAt(table, found - 1), data);
    return 0;
  }
  const uint32_t home = key->u - table->directBase;
  const uint32_t link =
      key->type == kValueInt && home < table->directSpan ? TakeHome(engine, table, home) : NewEntry(engine, table);
  if (!link) return 0;
  // Taken after the new entry: growing the first chunk may have moved the entries. The copies
  // cannot touch this table (it is referenced), so the bucket still holds.
  TableEntry* entry = TableEntryAt(table, link - 1);
  if (key->type == kValueInt) {
    // An integer owns nothing: its copy is the value itself.
    entry->keyType = kValueInt;
    entry->keyBits = key->bits;
  } else {
    ScriptValue keyCopy{};
    CopyValue(&keyCopy, key);
    entry->keyType = keyCopy.type;
    entry->keyBits = keyCopy.bits;
    const char* text;
    entry->keyHash = uint16_t(KeyTextHash(&keyCopy, &text));
    if (keyCopy.type >= kValueFirstOwning) table->mayOwn = true;
  }
  SetEntryData(table, entry, data);
  table->buckets[bucket] = AppendToChain(table, table->buckets[bucket], link);
  table->count++;
  IndexAdded(table, link);
  if (key->type == kValueInt && !table->chainedForGood) {
    RangeTakesKey(table, key->i);
    UnchainWhenHalfFull(engine, table);
  }
  return 1;
}

int32_t TableSet(ScriptValue* table, const ScriptValue* key, const ScriptValue* data) {
  ScriptTable* t = ScriptValueGetTableEntry(table);
  if (!t) return 0;
  ScriptEngine* engine = gScriptEngine;
  if (TableSetNumberedInline(t, key, data, engine ? &engine->statistics : nullptr)) return 1;
  if (t->unchained && key->type == kValueInt && StoreInRun(engine, t, key->u, data)) return 1;
  // A refused key stores nothing, and the caller hears so; the story's author hears where.
  if (!TableKeyAccepted(key)) {
    char what[80];
    std::snprintf(what, sizeof what, "table: a key of type %d is never found again; nothing stored", key->type);
    ReportScriptFault(engine, what);
    return 0;
  }
  TableAdd(engine, t, key, data);
  if (t->count >= kTableLoadFactor * t->bucketCount) TableRehash(engine, t, 2 * t->bucketCount);
  return 1;
}

// Takes every entry of the old buckets, bucket by bucket and along each chain, and pushes it
// onto the head of its bucket among `count` (newLasts, all empty at first).
static void Rechain(ScriptTable* table, const uint32_t* oldLasts, uint32_t oldCount, uint32_t* newLasts,
                    uint32_t count) {
  for (uint32_t b = 0; b < oldCount; ++b) {
    const uint32_t last = oldLasts[b];
    if (!last) continue;
    uint32_t link = ChainFirst(table, last);
    for (;;) {
      TableEntry* entry = TableEntryAt(table, link - 1);
      const uint32_t next = entry->next;
      uint32_t& target = newLasts[EntryBucket(entry, count)];
      target = PushOntoChain(table, target, link);
      if (link == last) break;
      link = next;
    }
  }
}

// Doubling in place: old bucket b only feeds new buckets b and b + old count, so each old chain
// is split into two before the next is read, as a rebuild bucket by bucket would order them. The
// bucket array already has room for twice the count.
static void SplitChains(ScriptTable* table) {
  const uint32_t old = table->bucketCount;
  uint32_t* buckets = table->buckets;
  for (uint32_t b = 0; b < old; ++b) {
    const uint32_t last = buckets[b];
    uint32_t split[2] = {0, 0};
    if (last) {
      uint32_t link = ChainFirst(table, last);
      for (;;) {
        TableEntry* entry = TableEntryAt(table, link - 1);
        const uint32_t next = entry->next;
        uint32_t& target = split[EntryBucket(entry, 2 * old) == b ? 0 : 1];
        target = PushOntoChain(table, target, link);
        if (link == last) break;
        link = next;
      }
    }
    buckets[b] = split[0];
    buckets[b + old] = split[1];
  }
  table->bucketCount = 2 * old;
}

// The range of integer keys a compaction gives places of their own: from the lowest integer key
// to the highest, when at least half of its keys are present (its empty places cost no more
// than the entries it holds) and there are enough of them to be worth it. A span of 0: none.
constexpr uint32_t kTableDirectFrom = 16;

static void ChooseDirectRange(const ScriptTable* table, uint32_t* base, uint32_t* span, uint32_t* keys) {
  *base = *span = *keys = 0;
  uint32_t ints = 0;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (uint32_t n = 0; n < table->used; ++n) {
    const TableEntry* entry = TableEntryAt(table, n);
    if (entry->keyType != kValueInt) continue;
    const int32_t key = int32_t(entry->keyBits);
    lo = std::min(lo, key);
    hi = std::max(hi, key);
    ++ints;
  }
  if (ints < kTableDirectFrom) return;
  const uint64_t range = uint64_t(int64_t(hi) - int64_t(lo)) + 1;
  if (range > 2 * uint64_t(ints)) return;
  *base = uint32_t(lo);
  *span = uint32_t(range);
  *keys = ints;
}

// Doubles the buckets as SplitChains does while it copies the entries into a new store, and lets
// the old one go: the integer keys of a range at least half full each at their own place (see
// directBase), and the others in chain order after them, the entries of one old chain (the two
// new chains it splits into) side by side: a lookup finds its whole chain in a line or two,
// however scattered the insertions were. One walk of the old chains does both: a
// split and a second walk would write the links of entries all over the old store only for the
// copy to read them again. Done at each doubling of the buckets for a table of several chunks or
// with such a range; false, nothing changed, for another table or without the memory for it
// (the caller then splits the chains in place). The bucket array has room for twice the count.
static bool SplitIntoNewStore(ScriptEngine* engine, ScriptTable* table) {
  uint32_t base, span, direct;
  ChooseDirectRange(table, &base, &span, &direct);
  if (!table->chunks && !span) return false;
  const uint64_t total = uint64_t(span) + (table->count - direct);
  if (total > (uint64_t{0xFFFFFFFFu} >> kTableChunkShift) << kTableChunkShift) return false;
  TableEntry* first = nullptr;
  TableEntry** chunks = nullptr;
  uint32_t capacity = kFirstChunkEntries, slots = 0;
  if (total <= kTableChunkEntries) {
    while (capacity < total) capacity *= 2;
    first = capacity == kTableChunkEntries ? TakeWholeChunk(engine)
                                           : static_cast<TableEntry*>(PoolAllocCarrier(sizeof(TableEntry) * capacity));
    if (!first) return false;
  } else {
    const uint32_t chunkCount = uint32_t((total + kTableChunkEntries - 1) >> kTableChunkShift);
    slots = chunkCount < 4 ? 4 : 2 * chunkCount;
    chunks = static_cast<TableEntry**>(PoolAllocCarrier(sizeof(TableEntry*) * slots));
    if (!chunks) return false;
    for (uint32_t k = 0; k < chunkCount; ++k) {
      chunks[k] = TakeWholeChunk(engine);
      if (!chunks[k]) {
        while (k > 0) LetGoChunk(engine, chunks[--k], kTableChunkEntries);
        PoolFreeCarrier(chunks);
        return false;
      }
    }
    first = chunks[0];
    capacity = chunkCount << kTableChunkShift;
  }
  auto place = [&](uint32_t n) {
    return chunks ? chunks[n >> kTableChunkShift] + (n & (kTableChunkEntries - 1)) : first + n;
  };
  // The new index is filled as the entries move, not in a second pass over them.
  const bool indexing = table->count - direct >= kTableIndexFrom && NewEmptyIndex(table, table->count - direct);
  if (!indexing) DropIndex(table);
  for (uint32_t n = 0; n < span; ++n) {
    TableEntry* hole = place(n);
    hole->next = 0;
    hole->keyType = kValueNone;
    hole->dataType = kValueNone;
  }
  // In a table past the caches each index put waits a few entries behind the walk while its
  // slot is fetched: the slots of the keys in chain order lie all over the index, and each put
  // would otherwise wait for a miss of its own. Likewise the chain a few buckets ahead has its
  // last entry (which links to its first) fetched before the walk reaches it. A table that fits
  // the caches gains nothing by it and pays the extra steps.
  constexpr uint32_t kPutLag = 16, kChainLead = 4;
  const bool ahead = table->used >= kFetchAheadFrom;
  uint32_t lagHashes[kPutLag], lagLinks[kPutLag], puts = 0;
  auto put = [&](uint32_t h, uint32_t link) {
    if (!ahead) {
      IndexPut(table, h, link);
      return;
    }
    const uint32_t k = puts++ & (kPutLag - 1);
    if (puts > kPutLag) IndexPut(table, lagHashes[k], lagLinks[k]);
    lagHashes[k] = h;
    lagLinks[k] = link;
    __builtin_prefetch(&table->index[TableIndexHome(table, h)], 1);
  };
  const uint32_t old = table->bucketCount;
  uint32_t n = span;
  for (uint32_t b = 0; b < old; ++b) {
    if (ahead && b + kChainLead < old) {
      if (const uint32_t later = table->buckets[b + kChainLead]) __builtin_prefetch(TableEntryAt(table, later - 1));
    }
    // One walk of the chain deals each entry to new bucket b or b + old (the choice a data
    // move, not a branch: half of them go either way at random); each new chain holds its
    // entries in the reverse of their old order, as pushing each onto its head leaves them.
    const uint32_t last = table->buckets[b];
    uint32_t oldest[2] = {0, 0}, newest[2] = {0, 0};
    for (uint32_t link = ChainFirst(table, last); link;) {
      const TableEntry* from = TableEntryAt(table, link - 1);
      const uint32_t high = EntryBucket(from, 2 * old) != b;
      const uint32_t home = uint32_t(from->keyBits) - base;
      const bool atHome = from->keyType == kValueInt && home < span;
      const uint32_t at = atHome ? home : n++;
      const uint32_t next = link == last ? 0 : from->next;
      TableEntry* to = place(at);
      *to = *from;
      to->next = newest[high];
      if (indexing && !atHome) put(EntryIndexHash(from), at + 1);
      oldest[high] = oldest[high] ? oldest[high] : at + 1;
      newest[high] = at + 1;
      link = next;
    }
    // Each chain's last entry (its oldest) links round to its first (the newest).
    for (uint32_t high = 0; high < 2; ++high)
      if (oldest[high]) place(oldest[high] - 1)->next = newest[high];
    table->buckets[b] = oldest[0];
    table->buckets[b + old] = oldest[1];
  }
  for (uint32_t k = puts > kPutLag ? puts - kPutLag : 0; k < puts; ++k)
    IndexPut(table, lagHashes[k & (kPutLag - 1)], lagLinks[k & (kPutLag - 1)]);
  if (table->chunks) {
    const uint32_t oldChunks = table->capacity >> kTableChunkShift;
    for (uint32_t k = 0; k < oldChunks; ++k) LetGoChunk(engine, table->chunks[k], kTableChunkEntries);
    PoolFreeCarrier(table->chunks);
  } else {
    LetGoChunk(engine, table->firstChunk, table->capacity);
  }
  table->chunks = chunks;
  table->chunkSlots = slots;
  table->firstChunk = first;
  table->capacity = capacity;
  table->used = n;
  table->freeEntries = 0;
  table->directBase = base;
  table->directSpan = span;
  table->directCount = direct;
  table->bucketCount = 2 * old;
  return true;
}

enum class Unchaining { kDone, kNotFit, kRefused };
static Unchaining Unchain(ScriptEngine* engine, ScriptTable* table, bool doubling);

static bool DoubleBuckets(ScriptEngine* engine, ScriptTable* table) {
  if (!table->chainedForGood) {
    const Unchaining unchained = Unchain(engine, table, true);
    if (unchained != Unchaining::kNotFit) return unchained == Unchaining::kDone;
  }
  const uint32_t old = table->bucketCount;
  uint32_t* buckets = static_cast<uint32_t*>(PoolResizeRecord(table->buckets, sizeof(uint32_t) * 2 * old,
                                                              old * kNominalBucketSize, 2 * old * kNominalBucketSize,
                                                              kPoolBuckets, engine));
  if (!buckets) return false;
  table->buckets = buckets;
  if (!SplitIntoNewStore(engine, table)) SplitChains(table);
  return true;
}

// The largest run a table of the engine let go lately, kept for the next large one as whole
// chunks are: taking fresh pages from the system and touching them is what a large table costs
// most. One at a time, and only one of many slots.
constexpr uint32_t kKeptRunFrom = 1u << 12;
// Slots a run's block may hold, and so the widest range of keys an unchained table spans.
constexpr uint64_t kTableRunLimit = uint64_t{1} << 30;

static void LetGoRun(ScriptEngine* engine, TableSlot* run, uint32_t capacity) {
  if (!run) return;
  if (!engine || capacity < kKeptRunFrom || (engine->keptRun && engine->keptRunCapacity >= capacity)) {
    PoolFreeCarrier(run);
    return;
  }
  if (engine->keptRun) PoolFreeCarrier(engine->keptRun);
  engine->keptRun = run;
  engine->keptRunCapacity = capacity;
}

static void FreeKeptRun(ScriptEngine* engine) {
  if (!engine->keptRun) return;
  PoolFreeCarrier(engine->keptRun);
  engine->keptRun = nullptr;
  engine->keptRunCapacity = 0;
}

// An unchained table's run grown to hold one more slot: doubled from a few slots, so a small
// table holds little and a large one's data stays in one block in key order (the heap moves a
// large block's pages rather than copying them), or a kept run large enough. No huge-page
// advice: where the system compacts memory to find a huge page at the first touch, a growing
// run waited on that at every doubling. False on failure, the table unchanged.
static bool GrowRun(ScriptEngine* engine, ScriptTable* table, uint32_t need) {
  uint64_t wanted = table->capacity ? 2 * uint64_t{table->capacity} : kFirstChunkEntries;
  while (wanted < need) wanted *= 2;
  if (wanted + table->runLead > kTableRunLimit) return false;
  const uint32_t capacity = uint32_t(wanted);
  if (engine && engine->keptRun && table->runLead == 0 && capacity >= kKeptRunFrom &&
      engine->keptRunCapacity >= capacity) {
    TableSlot* run = engine->keptRun;
    engine->keptRun = nullptr;
    if (table->used) std::memcpy(static_cast<void*>(run), table->run, sizeof(TableSlot) * table->used);
    PoolFreeCarrier(table->run);
    table->run = run;
    table->capacity = engine->keptRunCapacity;
    engine->keptRunCapacity = 0;
    return true;
  }
  const uint32_t lead = table->runLead;
  TableSlot* block = static_cast<TableSlot*>(
      PoolResizeCarrier(table->run ? table->run - lead : nullptr, sizeof(TableSlot) * (size_t{lead} + capacity)));
  if (!block) return false;
  table->run = block + lead;
  table->capacity = capacity;
  return true;
}

// Slot 0 of an unchained table's run moved `down` slots lower, for key firstKey - down: the
// slots between stay empty. The block keeps room below its first slot, at least as much as the
// run spans, so a table filled downward copies its data a few times only. False on failure, the
// table unchanged.
static bool LowerRun(ScriptEngine* engine, ScriptTable* table, uint32_t down) {
  if (down > table->runLead) {
    const uint64_t lead = std::max({uint64_t{down}, uint64_t{table->used}, uint64_t{kFirstChunkEntries}});
    if (lead + table->capacity > kTableRunLimit) return false;
    TableSlot* block = static_cast<TableSlot*>(PoolAllocCarrier(sizeof(TableSlot) * size_t(lead + table->capacity)));
    if (!block) return false;
    std::memcpy(static_cast<void*>(block + lead), table->run, sizeof(TableSlot) * table->used);
    LetGoRun(engine, table->run - table->runLead, table->runLead + table->capacity);
    table->run = block + lead;
    table->runLead = uint32_t(lead);
  }
  table->run -= down;
  table->runLead -= down;
  table->capacity += down;
  table->used += down;
  table->firstKey -= down;
  for (uint32_t n = 0; n < down; ++n) table->run[n].dataType = kTableSlotEmpty;
  return true;
}

// The keys of a table filled in key order listed, with room for one more: false on failure.
static bool ListOrder(ScriptTable* table) {
  if (table->order && table->count < table->orderCapacity) return true;
  const uint64_t room = std::max(uint64_t{kFirstChunkEntries}, 2 * uint64_t{table->count});
  if (room > kTableRunLimit) return false;
  uint32_t* order = static_cast<uint32_t*>(PoolResizeCarrier(table->order, sizeof(uint32_t) * size_t(room)));
  if (!order) return false;
  if (!table->order)
    for (uint32_t n = 0; n < table->count; ++n) order[n] = table->firstKey + n;
  table->order = order;
  table->orderCapacity = uint32_t(room);
  return true;
}

// Makes an unchained table's entries from its run, entry n holding the n-th key inserted (see
// ScriptTable::order) and its slot's data, unlinked; the run and the list of keys go. False,
// the table untouched, when the chunks may not be had.
static bool EntriesFromRun(ScriptEngine* engine, ScriptTable* table) {
  TableSlot* run = table->run;
  uint32_t* order = table->order;
  const uint32_t span = table->used, runCapacity = table->capacity, lead = table->runLead,
                 orderCapacity = table->orderCapacity, entries = table->count;
  table->run = nullptr;
  table->order = nullptr;
  table->capacity = 0;
  table->used = 0;  // nothing for the chunks' growth to carry over
  while (table->capacity < entries) {
    if (!GrowEntries(engine, table)) {
      FreeEntryChunks(engine, table);
      table->run = run;
      table->runLead = lead;
      table->capacity = runCapacity;
      table->used = span;
      table->order = order;
      table->orderCapacity = orderCapacity;
      return false;
    }
  }
  for (uint32_t n = 0; n < entries; ++n) {
    const uint32_t key = order ? order[n] : table->firstKey + n;
    const TableSlot* slot = &run[key - table->firstKey];
    TableEntry* entry = TableEntryAt(table, n);
    entry->next = 0;
    entry->keyType = kValueInt;
    entry->dataType = slot->dataType;
    entry->keyHash = 0;
    entry->keyBits = key;  // as an integer value holds it
    entry->dataBits = slot->dataBits;
  }
  table->used = entries;
  table->runLead = 0;
  table->orderCapacity = 0;
  LetGoRun(engine, run - lead, lead + runCapacity);
  PoolFreeCarrier(order);
  return true;
}

// Appends the entries 0 .. used - 1, in that order, to the chains of `buckets` (room for
// `target`) from the first bucket count on, doubling them wherever the count reached four per
// bucket, up to `target`: the chains the insertions left.
static void ChainEntriesInOrder(ScriptTable* table, uint32_t* buckets, uint32_t target) {
  std::memset(buckets, 0, sizeof(uint32_t) * table->firstBucketCount);
  table->buckets = buckets;
  table->bucketCount = table->firstBucketCount;
  for (uint32_t n = 0; n < table->used; ++n) {
    const uint32_t b = uint32_t(TableEntryAt(table, n)->keyBits) & (table->bucketCount - 1);
    buckets[b] = AppendToChain(table, buckets[b], n + 1);
    if (n + 1 >= kTableLoadFactor * table->bucketCount && table->bucketCount < target) SplitChains(table);
  }
}

// The range of keys of a run that spans `span` slots from firstKey, for a table about to hold
// them as entries: the run's first and last slots hold keys. A range that wraps past the
// largest integer is taken as all of them: such a table waits for its doubling to be unchained
// again. Its chains count as built now, at its present count.
static void RememberRunRange(ScriptTable* table, uint32_t span) {
  const int32_t lo = int32_t(table->firstKey), hi = int32_t(table->firstKey + span - 1);
  table->chainedLo = lo <= hi ? lo : INT32_MIN;
  table->chainedHi = lo <= hi ? hi : INT32_MAX;
  table->chainedFrom = table->count;
}

// Builds the chains of an unchained or listed table as its insertions left them: each entry
// appended to its key's bucket in the order they were made, from the bucket count of the first
// insertion on, the buckets doubled wherever the count reached four per bucket, up to the count
// the table already has. The buckets were counted all along; only their memory is taken here,
// with the entries' (made from the run of an unchained table). False, the table still unchained
// or listed and intact, when that memory may not be had.
static bool BuildChains(ScriptTable* table) {
  if (!table->unchained && !table->listed) return true;
  if (table->unchained && table->used == 0) {
    FreeEntryChunks(gScriptEngine, table);
    table->unchained = false;
    return true;
  }
  const uint32_t target = table->bucketCount, span = table->used;
  uint32_t* buckets = static_cast<uint32_t*>(PoolAllocCarrier(sizeof(uint32_t) * target));
  if (!buckets) return false;
  if (table->listed) {
    // The entries and their index are there already.
    table->listed = false;
    table->chainedFrom = table->count;
    ChainEntriesInOrder(table, buckets, target);
    return true;
  }
  if (!EntriesFromRun(gScriptEngine, table)) {
    PoolFreeCarrier(buckets);
    return false;
  }
  RememberRunRange(table, span);
  table->unchained = false;
  ChainEntriesInOrder(table, buckets, target);
  if (table->count >= kTableIndexFrom) BuildIndex(table, table->count);
  return true;
}

// Makes an unchained table whose run may not take a key a listed one: its entries made from the
// run in the order of its keys, and an index of them. False, the table still unchained and
// intact, when that memory may not be had.
static bool ListFromRun(ScriptEngine* engine, ScriptTable* table) {
  const uint32_t span = table->used;
  if (!NewEmptyIndex(table, table->count + 1)) return false;
  if (!EntriesFromRun(engine, table)) return false;  // the index went with the chunks
  IndexEntries(table);
  RememberRunRange(table, span);
  table->unchained = false;
  table->listed = true;
  return true;
}

// A listed table's index made twice as large; false, the old one kept, without the memory.
static bool GrowListedIndex(ScriptTable* table) {
  uint32_t* old = table->index;
  const uint32_t oldShift = table->indexShift;
  table->index = nullptr;
  if (!NewEmptyIndex(table, table->count + 1)) {
    table->index = old;
    table->indexShift = oldShift;
    return false;
  }
  PoolFreeCarrier(old);
  IndexEntries(table);
  return true;
}

// TableAdd of an integer key to a listed table: the key found through the index, or its entry
// appended after the others; the buckets it would double are only counted, as an unchained
// table's are.
static int32_t ListedAdd(ScriptEngine* engine, ScriptTable* table, const ScriptValue* key, const ScriptValue* data) {
  if (table->used >= kFetchAheadFrom) FetchIntLookup(table, key->u);
  if (const uint32_t found = TableFindIntLink(table, key->i)) {
    SetEntryData(table, TableEntryAt(table, found - 1), data);
    return 0;
  }
  // The index keeps at least half of its slots empty. Without the memory for a larger one the
  // table takes its chains, which serve without an index; without that either, nothing is
  // stored.
  if (2 * (uint64_t{table->count} + 1) > uint64_t{TableIndexMask(table)} + 1 && !GrowListedIndex(table)) {
    if (!BuildChains(table)) return 0;
    return TableAdd(engine, table, key, data);
  }
  const uint32_t link = NewEntry(engine, table);
  if (!link) return 0;
  TableEntry* entry = TableEntryAt(table, link - 1);
  entry->keyType = kValueInt;
  entry->keyBits = key->bits;
  SetEntryData(table, entry, data);
  IndexPut(table, key->u, link);
  table->count++;
  RangeTakesKey(table, key->i);
  if (table->count >= kTableLoadFactor * table->bucketCount) {
    const uint32_t old = table->bucketCount;
    if (!PoolCountResizedRecord(old * kNominalBucketSize, 2 * old * kNominalBucketSize, kPoolBuckets, engine)) {
      BuildChains(table);  // the table goes on with its present buckets, as a failed doubling leaves them
      return 1;
    }
    table->bucketCount = 2 * old;
  }
  UnchainWhenHalfFull(engine, table);
  return 1;
}

// An unchained table that has just counted one more key: the buckets it would double are only
// counted.
static void CountedKeyAdded(ScriptEngine* engine, ScriptTable* table) {
  if (table->count >= kTableLoadFactor * table->bucketCount) {
    const uint32_t old = table->bucketCount;
    if (PoolCountResizedRecord(old * kNominalBucketSize, 2 * old * kNominalBucketSize, kPoolBuckets, engine))
      table->bucketCount = 2 * old;
    else
      BuildChains(table);  // the table goes on with its present buckets, as a failed doubling leaves them
  }
}

// The unchained table's insertion of key firstKey + `used`: the buckets it would make or double are only
// counted. False (nothing changed) when the entry may not be had.
static bool AppendNumbered(ScriptEngine* engine, ScriptTable* table, const ScriptValue* data) {
  const uint32_t n = table->used;
  const bool first = n == 0;
  if (first) {
    if (uint64_t{table->bucketCount} * kNominalBucketSize > 0x7FFFFFFFu) return false;
    if (!PoolCountCarvedRecord(table->bucketCount * kNominalBucketSize, kPoolBuckets, engine)) return false;
    table->firstBucketCount = table->bucketCount;
  }
  // The slot is made and then counted, as a new entry is.
  if ((n == table->capacity && !GrowRun(engine, table, n + 1)) || !CountNewEntry(engine)) {
    if (first) {
      // The buckets stay, as made buckets would: empty ones are given their memory now.
      uint32_t* buckets = static_cast<uint32_t*>(PoolAllocCarrier(sizeof(uint32_t) * table->bucketCount));
      if (!buckets) {
        PoolUncountCarvedRecord(kPoolBuckets, engine, table->bucketCount * kNominalBucketSize);
        return false;
      }
      std::memset(buckets, 0, sizeof(uint32_t) * table->bucketCount);
      FreeEntryChunks(engine, table);  // a chained table keeps its entries in chunks
      table->buckets = buckets;
      table->unchained = false;
    }
    return false;
  }
  TableSlot* slot = &table->run[n];
  slot->dataType = kValueNone;
  SetEntryData(table, slot, data);
  table->used = n + 1;
  table->count++;
  CountedKeyAdded(engine, table);
  return true;
}

// An integer key stored in an unchained table's run: over its data, after the last key in
// order, or at an empty slot, the run grown upward or downward for a key past either end, while
// at least half of the keys of the range the run spans are present. False, nothing changed,
// when the key would leave the range emptier than that or the memory for the larger run or
// the list of keys may not be had: the chains must take the key. True when a slot was stored
// or the entry's record could not be had (as TableAdd, nothing stored then).
static bool StoreInRun(ScriptEngine* engine, ScriptTable* table, uint32_t key, const ScriptValue* data) {
  if (table->used == 0) {
    table->firstKey = key;
    AppendNumbered(engine, table, data);
    return true;
  }
  uint32_t n = key - table->firstKey;
  if (n < table->used && table->run[n].dataType != kTableSlotEmpty) {
    SetEntryData(table, &table->run[n], data);
    return true;
  }
  if (n == table->used && !table->order) {
    AppendNumbered(engine, table, data);
    return true;
  }
  if (n >= table->used) {
    // Keys are numbered round the top of the integers, as the run's slots are: the nearer end
    // of the range takes the key.
    const uint32_t down = table->firstKey - key;
    const uint64_t above = uint64_t{n} + 1, below = uint64_t{table->used} + down;
    const uint64_t span = std::min(above, below);
    if (2 * (uint64_t{table->count} + 1) < span || span > kTableRunLimit) return false;
    if (!ListOrder(table)) return false;
    if (below < above) {
      if (!LowerRun(engine, table, down)) return false;
      n = 0;
    } else {
      if (above > table->capacity && !GrowRun(engine, table, uint32_t(above))) return false;
      for (uint32_t k = table->used; k <= n; ++k) table->run[k].dataType = kTableSlotEmpty;
      table->used = n + 1;
    }
  } else if (!ListOrder(table)) {
    return false;
  }
  // The slot is made and then counted, as a new entry is; an empty slot costs nothing to keep.
  if (!CountNewEntry(engine)) return true;
  TableSlot* slot = &table->run[n];
  slot->dataType = kValueNone;
  SetEntryData(table, slot, data);
  table->order[table->count++] = key;
  CountedKeyAdded(engine, table);
  return true;
}

// Makes a chained or listed table unchained: its integer keys (it holds no other and none was
// ever removed) span a range at least half of whose keys are present. With `doubling`, it
// stands in for the doubling of the buckets: the chains the doubling would leave are listed key
// by key (each new chain's entries in its order: the doubling pushes each entry onto the head of
// its new chain, so each holds the entries of its old chain in reverse). Without, the present
// chains are listed as they are, or a listed table's entries in their order. Either way
// BuildChains appending the keys in that order builds those very chains, and the keys stored
// later append after them as they would have. The data moves into a run; the entries, chains
// and index go. kNotFit, nothing changed, for any other table or without the memory for it;
// kRefused, nothing changed, when the doubled buckets may not be counted (the doubling fails,
// as it would for a chained table).
static Unchaining Unchain(ScriptEngine* engine, ScriptTable* table, bool doubling) {
  if (table->count < kTableDirectFrom || table->freeEntries || !(table->buckets || table->listed))
    return Unchaining::kNotFit;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  uint32_t ints = 0;
  for (uint32_t n = 0; n < table->used; ++n) {
    const TableEntry* entry = TableEntryAt(table, n);
    if (entry->keyType == kValueNone) continue;  // a place of the direct range waiting for its key
    if (entry->keyType != kValueInt) return Unchaining::kNotFit;
    const int32_t key = int32_t(entry->keyBits);
    lo = std::min(lo, key);
    hi = std::max(hi, key);
    ++ints;
  }
  const uint64_t span = uint64_t(int64_t(hi) - int64_t(lo)) + 1;
  if (ints != table->count || span > 2 * uint64_t{ints} || span > kTableRunLimit / 2) return Unchaining::kNotFit;
  // The keys still missing from a range filled in scattered order lie at either end as often as
  // inside: the run has a little room at both, so they take it without a copy of the run.
  // A run the engine kept serves a large table if it is large enough: its pages are touched
  // already (a small one takes a block of its own, as GrowRun's do, rather than hold a large
  // table's pages). It is taken from the engine before anything else is allocated: a failed
  // allocation calls the low-memory hook, which frees whatever the engine still keeps.
  const uint32_t room = uint32_t(span / 32) + kFirstChunkEntries, lead = room / 2;
  uint32_t capacity = uint32_t(span) + room - lead;  // slots from the lowest key up
  const uint32_t orderCapacity = 2 * ints;
  const bool kept = engine && engine->keptRun && uint64_t{lead} + capacity >= kKeptRunFrom &&
                    engine->keptRunCapacity >= uint64_t{lead} + capacity;
  const uint32_t keptCapacity = kept ? engine->keptRunCapacity : 0;
  TableSlot* block;
  if (kept) {
    block = engine->keptRun;
    engine->keptRun = nullptr;
    engine->keptRunCapacity = 0;
    capacity = keptCapacity - lead;
  } else {
    block = static_cast<TableSlot*>(PoolAllocCarrier(sizeof(TableSlot) * (size_t{lead} + capacity)));
  }
  TableSlot* run = block ? block + lead : nullptr;
  uint32_t* order = run ? static_cast<uint32_t*>(PoolAllocCarrier(sizeof(uint32_t) * size_t{orderCapacity})) : nullptr;
  const uint32_t old = table->bucketCount, buckets = doubling ? 2 * old : old;
  const bool counted =
      order && (!doubling || PoolCountResizedRecord(old * kNominalBucketSize, buckets * kNominalBucketSize,
                                                    kPoolBuckets, engine));
  if (!counted) {
    if (kept) LetGoRun(engine, block, keptCapacity);  // back to the engine (or freed, if it kept another)
    else PoolFreeCarrier(block);
    PoolFreeCarrier(order);
    return order ? Unchaining::kRefused : Unchaining::kNotFit;
  }
  for (uint32_t n = 0; n < span; ++n) run[n].dataType = kTableSlotEmpty;
  // A listed table's entries are in the order its chains are built from already.
  for (uint32_t n = 0; table->listed && n < table->used; ++n) {
    const TableEntry* entry = TableEntryAt(table, n);
    const uint32_t key = uint32_t(entry->keyBits);
    TableSlot* slot = &run[key - uint32_t(lo)];
    slot->dataType = entry->dataType;
    slot->dataBits = entry->dataBits;
    order[n] = key;
  }
  uint32_t listed = 0;
  // Past the caches, the chain a few buckets ahead has its last entry (which links to its
  // first) fetched before the walk reaches it, as a doubling does.
  constexpr uint32_t kChainLead = 4;
  const bool ahead = table->used >= kFetchAheadFrom;
  for (uint32_t b = 0; table->buckets && b < old; ++b) {
    if (ahead && b + kChainLead < old) {
      if (const uint32_t later = table->buckets[b + kChainLead]) __builtin_prefetch(TableEntryAt(table, later - 1));
    }
    const uint32_t last = table->buckets[b];
    if (!last) continue;
    // A first walk of the chain moves the data and counts the keys of the lower new chain (all
    // of them without a doubling); the second lists each new chain's keys from its end.
    uint32_t low = 0, all = 0;
    for (uint32_t link = ChainFirst(table, last);;) {
      const TableEntry* entry = TableEntryAt(table, link - 1);
      const uint32_t key = uint32_t(entry->keyBits);
      low += (key & (buckets - 1)) == b;
      ++all;
      TableSlot* slot = &run[key - uint32_t(lo)];
      slot->dataType = entry->dataType;
      slot->dataBits = entry->dataBits;
      if (link == last) break;
      link = entry->next;
    }
    uint32_t lowAt = listed + low, highAt = listed + all;
    for (uint32_t link = ChainFirst(table, last);;) {
      const TableEntry* entry = TableEntryAt(table, link - 1);
      const uint32_t key = uint32_t(entry->keyBits);
      if (doubling) order[(key & (buckets - 1)) == b ? --lowAt : --highAt] = key;
      else order[listed++] = key;
      if (link == last) break;
      link = entry->next;
    }
    if (doubling) listed += all;
  }
  PoolFreeCarrier(table->buckets);  // still counted, as an unchained table's buckets are
  FreeEntryChunks(engine, table);
  if (!table->listed) table->firstBucketCount = buckets;
  table->buckets = nullptr;
  table->bucketCount = buckets;
  table->listed = false;
  table->unchained = true;
  table->firstKey = uint32_t(lo);
  table->run = run;
  table->runLead = lead;
  table->capacity = capacity;
  table->used = uint32_t(span);
  table->order = order;
  table->orderCapacity = orderCapacity;
  return Unchaining::kDone;
}

// An insertion into a chained or listed table of integer keys alone that leaves at least half
// of their range present unchains it there and then rather than at its next doubling: the table
// is read through its run that much sooner, and the largest entries, index and buckets are
// never made. Looked at every quarter of a bucket count's insertions (the range is kept as keys
// come, so the look costs nothing until it holds), and only once the count has doubled since
// the entries were last made from a run: a table walked between insertions, or one whose keys
// keep leaving its range half empty, is not unchained and chained again at every look.
static void UnchainWhenHalfFull(ScriptEngine* engine, ScriptTable* table) {
  const uint32_t step = std::max(1u, table->bucketCount / 4);
  if ((table->count & (step - 1)) || table->count >= kTableLoadFactor * table->bucketCount ||
      table->count < 2 * uint64_t{table->chainedFrom} || table->freeEntries)
    return;
  const uint64_t span = uint64_t(int64_t(table->chainedHi) - int64_t(table->chainedLo)) + 1;
  if (span <= 2 * uint64_t{table->count}) Unchain(engine, table, false);
}

void TableRehash(ScriptEngine* engine, ScriptTable* table, uint32_t bucketCount) {
  if (table->listed && !BuildChains(table)) return;
  if (!table->unchained && !table->buckets) {
    table->bucketCount = bucketCount;
    return;
  }
  if (table->unchained) {
    if (table->used == 0) {
      table->bucketCount = bucketCount;
      return;
    }
    if (!BuildChains(table)) return;
  }
  if (bucketCount == 2 * table->bucketCount) {
    DoubleBuckets(engine, table);  // on failure the table keeps working with its old buckets
    return;
  }
  uint32_t* buckets = AllocBuckets(engine, bucketCount);
  if (!buckets) return;  // the table keeps working with its old buckets
  Rechain(table, table->buckets, table->bucketCount, buckets, bucketCount);
  PoolFree(kPoolBuckets, table->buckets, engine, table->bucketCount * kNominalBucketSize);
  table->buckets = buckets;
  table->bucketCount = bucketCount;
}

// Releases what an entry holds; the entry becomes free (its counting is the caller's).
static void ReleaseEntryValues(TableEntry* entry) {
  ScriptValue key = TableEntryKey(entry), data = TableEntryData(entry);
  entry->keyType = kValueNone;
  entry->dataType = kValueNone;
  ReleaseValue(&key);
  ReleaseValue(&data);
}

int32_t TableRemove(ScriptValue* table, const ScriptValue* key) {
  ScriptTable* t = ScriptValueGetTableEntry(table);
  if (!t || !key) return 0;
  ScriptValue held;
  if (t->unchained && (key->type != kValueInt || !TableFindIntData(t, key->i, &held) || !BuildChains(t))) return 0;
  if (t->listed && (key->type != kValueInt || !TableFindIntLink(t, key->i) || !BuildChains(t))) return 0;
  if (!t->buckets) return 0;
  uint32_t bucket = 0;
  const uint32_t found = FindKey(t, key, &bucket);
  if (!found) return 0;
  ScriptEngine* engine = gScriptEngine;
  t->chainedForGood = true;
  IndexRemoved(t, found);
  TableEntry* entry = TableEntryAt(t, found - 1);
  // Unlinked through the entry before it in the circle (the last one when it is the first).
  const uint32_t last = t->buckets[bucket];
  uint32_t before = last;
  while (TableEntryAt(t, before - 1)->next != found) before = TableEntryAt(t, before - 1)->next;
  if (before == found) {
    t->buckets[bucket] = 0;
  } else {
    TableEntryAt(t, before - 1)->next = entry->next;
    if (last == found) t->buckets[bucket] = before;
  }
  t->count--;
  // Off the chains before its values go: a release may reach this table again.
  ScriptValue oldKey = TableEntryKey(entry), oldData = TableEntryData(entry);
  entry->keyType = kValueNone;
  entry->dataType = kValueNone;
  PoolUncountCarvedRecord(kPoolEntry, engine, kNominalEntrySize);
  if (t->count == 0) {
    // Nothing lives in the chunks any more: they go now rather than with the table.
    FreeEntryChunks(engine, t);
  } else if (found - 1 < t->directSpan) {
    t->directCount--;  // the place waits for its key
  } else {
    entry->next = t->freeEntries;
    t->freeEntries = found;
  }
  ReleaseValue(&oldKey);
  ReleaseValue(&oldData);
  return 1;
}

// The first entry of the first non-empty bucket from `bucket` on (number + 1, 0 at the end),
// with that bucket.
static uint32_t FirstFrom(const ScriptTable* table, uint32_t* bucket) {
  for (uint32_t b = *bucket; b < table->bucketCount; ++b) {
    if (table->buckets[b]) {
      *bucket = b;
      return ChainFirst(table, table->buckets[b]);
    }
  }
  *bucket = table->bucketCount;
  return 0;
}

TableEntry* TableNext(const ScriptValue* table, const ScriptValue* key) {
  ScriptTable* t = ScriptValueGetTableEntry(table);
  if (!t || !BuildChains(t) || !t->buckets) return nullptr;
  uint32_t start = 0;
  if (key) {
    uint32_t bucket = 0;
    const uint32_t found = FindKey(t, key, &bucket);
    if (found) {
      if (t->buckets[bucket] != found) return TableEntryAt(t, TableEntryAt(t, found - 1)->next - 1);
      start = bucket + 1;
    }
  }
  const uint32_t first = FirstFrom(t, &start);
  return first ? TableEntryAt(t, first - 1) : nullptr;
}

// A table whose chains are not built walks, once they are, as BuildChains leaves them: its keys
// appended in the order they were inserted, from the first bucket count on, each doubling
// pushing every chain's entries onto the heads of its two halves (which turns their order
// round). So after s doublings a bucket holds, first, the entries appended an odd number of
// doublings before the end, latest first, then the others, earliest first. The first entries of
// the walk are the ones of the smallest (bucket, place) pairs, picked here in one pass over the
// keys.
static uint32_t PeekUnbuilt(const ScriptTable* table, uint32_t most, ScriptValue* keys, ScriptValue* data) {
  const uint32_t first = table->firstBucketCount, target = table->bucketCount;
  if (first == 0 || (first & (first - 1)) != 0 || first > target) return 0;
  const uint32_t inserted = table->unchained ? table->count : table->used;
  // The entry after which each doubling comes (see ChainEntriesInOrder).
  uint32_t doublingAfter[32];
  uint32_t doublings = 0;
  for (uint32_t buckets = first; buckets < target && doublings < 32; buckets *= 2) {
    const uint64_t after = uint64_t(kTableLoadFactor) * buckets - 1;
    if (after >= inserted) break;
    doublingAfter[doublings++] = uint32_t(after);
  }
  const uint32_t mask = (first << doublings) - 1;
  uint64_t places[kTablePeekMost];
  uint32_t found = 0, before = 0;  // doublings before the entry at hand
  for (uint32_t n = 0; n < inserted; ++n) {
    while (before < doublings && doublingAfter[before] < n) ++before;
    ScriptValue key, value;
    if (table->unchained) {
      const uint32_t k = table->order ? table->order[n] : table->firstKey + n;
      const uint32_t slot = k - table->firstKey;
      if (!table->run || slot >= table->used || table->run[slot].dataType == kTableSlotEmpty) continue;
      key.type = kValueInt;
      key.bits = k;  // as an entry holds an integer key
      value.type = table->run[slot].dataType;
      value.bits = table->run[slot].dataBits;
    } else {
      const TableEntry* entry = TableEntryAt(table, n);
      if (entry->keyType != kValueInt) continue;
      key = TableEntryKey(entry);
      value = TableEntryData(entry);
    }
    const bool turned = ((doublings - before) & 1) != 0;
    const uint64_t place = (uint64_t(uint32_t(key.i) & mask) << 33) | (turned ? uint64_t(~n) : (uint64_t(1) << 32) | n);
    if (found == most && place >= places[found - 1]) continue;
    uint32_t at = found < most ? found++ : found - 1;
    for (; at > 0 && places[at - 1] > place; --at) {
      places[at] = places[at - 1];
      keys[at] = keys[at - 1];
      data[at] = data[at - 1];
    }
    places[at] = place;
    keys[at] = key;
    data[at] = value;
  }
  return found;
}

uint32_t TablePeekEntries(const ScriptTable* table, uint32_t most, ScriptValue* keys, ScriptValue* data) {
  if (most > kTablePeekMost) most = kTablePeekMost;
  if (!table || most == 0 || table->count == 0 || table->bucketCount == 0) return 0;
  if (table->unchained || table->listed) {
    if (!table->unchained && (!table->firstChunk || (table->used > kTableChunkEntries && !table->chunks))) return 0;
    return PeekUnbuilt(table, most, keys, data);
  }
  if (!table->buckets || !table->firstChunk || (table->used > kTableChunkEntries && !table->chunks)) return 0;
  uint32_t found = 0;
  for (uint32_t b = 0; b < table->bucketCount && found < most; ++b) {
    const uint32_t last = table->buckets[b];
    if (last == 0 || last > table->used) continue;
    uint32_t link = ChainFirst(table, last);
    // A chain never holds more entries than were carved.
    for (uint32_t steps = 0; found < most && steps <= table->used; ++steps) {
      if (link == 0 || link > table->used) return found;
      const TableEntry* entry = TableEntryAt(table, link - 1);
      keys[found] = TableEntryKey(entry);
      data[found] = TableEntryData(entry);
      ++found;
      if (link == last) break;
      link = entry->next;
    }
  }
  return found;
}

TableEntry* TableStep(ScriptTable* table, TableCursor* cursor) {
  if (!table || !BuildChains(table) || !table->buckets) return nullptr;
  if (cursor->entry) {
    if (table->buckets[cursor->bucket] != cursor->entry) {
      cursor->entry = TableEntryAt(table, cursor->entry - 1)->next;
      return TableEntryAt(table, cursor->entry - 1);
    }
    ++cursor->bucket;
  }
  cursor->entry = FirstFrom(table, &cursor->bucket);
  return cursor->entry ? TableEntryAt(table, cursor->entry - 1) : nullptr;
}

void TableClear(ScriptTable* table) {
  ScriptEngine* engine = gScriptEngine;
  // Detached first, so a release below can never walk a half-freed table: the entries are
  // visited in the order they were carved, through a copy of the record.
  ScriptTable held = *table;
  table->buckets = nullptr;
  table->bucketCount = kTableInitialBuckets;
  table->nextIntKey = 1;
  table->count = 0;
  ForgetEntryStore(table);
  table->unchained = true;
  table->listed = false;
  table->mayOwn = false;
  table->chainedForGood = false;
  table->chainedFrom = 0;
  if (held.count) PoolUncountCarvedRecord(kPoolEntry, engine, kNominalEntrySize, held.count);
  for (uint32_t n = 0; held.mayOwn && n < held.used; ++n) {
    if (held.unchained) {
      TableSlot* slot = &held.run[n];
      if (slot->dataType < kValueFirstOwning || slot->dataType == kTableSlotEmpty) continue;
      ScriptValue data;
      data.type = slot->dataType;
      data.bits = slot->dataBits;
      slot->dataType = kValueNone;
      ReleaseValue(&data);
      continue;
    }
    TableEntry* entry = TableEntryAt(&held, n);
    if (entry->keyType >= kValueFirstOwning || entry->dataType >= kValueFirstOwning) ReleaseEntryValues(entry);
  }
  if (held.buckets) PoolFree(kPoolBuckets, held.buckets, engine, held.bucketCount * kNominalBucketSize);
  else if ((held.unchained || held.listed) && held.used)
    PoolUncountCarvedRecord(kPoolBuckets, engine, held.bucketCount * kNominalBucketSize);
  FreeEntryChunks(engine, &held);
}

void FreeTableRecord(ScriptTable* table) {
  ScriptEngine* engine = gScriptEngine;
  // A table the story's unload retired gave its id up; a later table may hold it now.
  if (engine) HashRemoveIfValue(engine->tables, table->id, reinterpret_cast<HashValue>(table));
  TableClear(table);
  PoolFree(kPoolTable, table, engine, kNominalTableSize);
}
