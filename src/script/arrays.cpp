// Arrays: planned arrays materialised on first in-range access, insertion with growth by eight
// counted slots (the block itself by a quarter at a time), removal, resizing and the two sorts;
// the element block of a large array let go waits with the engine for the next large one.
// Every operation checks the array and the index before touching a block.
#include "script/arrays.h"

#include <algorithm>
#include <cstring>

#include "core/hash_table.h"
#include "core/memory.h"
#include "platform/heap.h"
#include "script/engine.h"

static ScriptArray* ArrayOf(const ScriptValue* value) {
  return value && value->type == kValueArray ? value->array : nullptr;
}

// Element blocks of at least this many slots are kept by the engine when their array lets them
// go (the largest one only): a script that builds a large array call after call (appending, or
// planning it at its size) would otherwise hand its block to the C library at every end, which
// gives such blocks' pages back to the system, and fault every page in again at the next call.
constexpr uint32_t kKeptElementsFrom = 1u << 12;

// Whether a block of `slots` slots is large enough to come from the engine's kept block, and the
// kept block holds that many.
static bool KeptElementsFit(const ScriptEngine* engine, size_t slots) {
  return engine && engine->keptElements && slots >= kKeptElementsFrom && engine->keptElementSlots >= slots;
}

// The engine's kept block, taken from it (where KeptElementsFit said it fits).
static ScriptValue* TakeKeptElements(ScriptEngine* engine) {
  ScriptValue* kept = engine->keptElements;
  engine->keptElements = nullptr;
  engine->keptElementSlots = 0;
  return kept;
}

// A block of at least `capacity` slots counted as `capacity` slots; zero-filled unless it is the
// engine's kept block, whose slots the callers write before they read them.
static ScriptValue* AllocElements(uint32_t capacity) {
  ScriptEngine* engine = gScriptEngine;
  if (KeptElementsFit(engine, capacity)) {
    if (!PoolCountCarvedRecord(capacity * kNominalValueSize, kPoolElements, engine)) return nullptr;
    return TakeKeptElements(engine);
  }
  return PoolAllocArray<ScriptValue>(capacity, kNominalValueSize, kPoolElements, engine);
}

static void FreeElements(ScriptValue* elements, uint32_t capacity) {
  ScriptEngine* engine = gScriptEngine;
  if (!engine || capacity < kKeptElementsFrom) {
    PoolFree(kPoolElements, elements, engine, capacity * kNominalValueSize);
    return;
  }
  // Uncounted as PoolFree would, then kept when it is the largest let go.
  PoolUncountCarvedRecord(kPoolElements, engine, capacity * kNominalValueSize);
  const size_t slots = OsHeapBlockSize(elements) / sizeof(ScriptValue);
  if (slots <= engine->keptElementSlots || slots > UINT32_MAX) {
    PoolFreeCarrier(elements);
    return;
  }
  PoolFreeCarrier(engine->keptElements);
  engine->keptElements = elements;
  engine->keptElementSlots = uint32_t(slots);
}

void FreeSpareArrayBlocks(ScriptEngine* engine) {
  if (!engine) return;
  PoolFreeCarrier(engine->keptElements);
  engine->keptElements = nullptr;
  engine->keptElementSlots = 0;
}

// Gives a planned array its block, every planned element integer 0. False on failure, the
// array still planned.
static bool Materialise(ScriptArray* array) {
  uint32_t n = static_cast<uint32_t>(-array->size);
  if (array->capacity < n) array->capacity = n;
  ScriptValue* elements = AllocElements(array->capacity);
  if (!elements) return false;
  for (uint32_t k = 0; k < n; ++k) SetValueInt(&elements[k], 0);
  array->elements = elements;
  array->size = static_cast<int32_t>(n);
  return true;
}

ScriptArray* AllocArrayValue(ScriptValue* value, int32_t n) {
  if (n < 0) return nullptr;
  ScriptEngine* engine = gScriptEngine;
  ScriptArray* array =
      static_cast<ScriptArray*>(PoolAllocRecord(sizeof(ScriptArray), kNominalArraySize, kPoolArray, engine));
  if (!array) return nullptr;
  array->refCount = 1;
  array->size = -n;
  array->capacity = static_cast<uint32_t>(n);
  array->id = engine && engine->arrays ? HashInsertNewKey(engine->arrays, reinterpret_cast<HashValue>(array)) : 0;
  ReleaseValue(value);
  value->type = kValueArray;
  value->array = array;
  return array;
}

ScriptValue* ArrayElementPtr(ScriptValue* value, int32_t i) {
  ScriptArray* array = ArrayOf(value);
  if (!array || i < 0) return nullptr;
  if (array->size < 0) {
    if (i >= -array->size) return nullptr;
    if (!Materialise(array)) return nullptr;
  }
  if (i >= array->size) return nullptr;
  return &array->elements[i];
}

// Kept out of line: inlined into the helpers below, the compiler cannot tell an element from
// their temporary and warns that they might return the temporary's address.
[[gnu::noinline]] ScriptValue* ArrayWrite(ScriptValue* value, int32_t i, const ScriptValue* src) {
  ScriptValue* element = ArrayElementPtr(value, i);
  if (element) CopyValue(element, src);
  return element;
}

ScriptValue* ArrayWriteInt(ScriptValue* value, int32_t i, int32_t n) {
  ScriptValue temp{};
  SetValueInt(&temp, n);
  return ArrayWrite(value, i, &temp);
}

ScriptValue* ArrayWriteString(ScriptValue* value, int32_t i, const char* text) {
  ScriptValue temp{};
  SetValueString(&temp, text);
  ScriptValue* element = ArrayWrite(value, i, &temp);
  ReleaseValue(&temp);
  return element;
}

ScriptValue* ArrayWriteStringN(ScriptValue* value, int32_t i, const char* text, int32_t length) {
  ScriptValue temp{};
  SetValueStringN(&temp, text, length);
  ScriptValue* element = ArrayWrite(value, i, &temp);
  ReleaseValue(&temp);
  return element;
}

// Eight more slots for an array whose block is full. The slots are counted eight at a time,
// but the block itself grows by a quarter of its length at least: an array appended to element
// by element would otherwise go to the heap at every eighth insertion, and once the heap can no
// longer grow it in place, copy all its elements each time. A block with room left past its
// counted slots takes the eight without a heap call. False, array and counters unchanged, on
// failure.
static bool GrowElements(ScriptArray* array) {
  ScriptEngine* engine = gScriptEngine;
  const uint32_t capacity = array->capacity + kArrayGrowStep;
  const uint32_t oldNominal = array->capacity * kNominalValueSize, newNominal = capacity * kNominalValueSize;
  const size_t room = OsHeapBlockSize(array->elements) / sizeof(ScriptValue);
  const uint32_t slots = std::max(capacity, (array->capacity + array->capacity / 4 + 7) & ~7u);
  if (room >= capacity) {
    if (!PoolCountResizedRecord(oldNominal, newNominal, kPoolElements, engine)) return false;
  } else if (KeptElementsFit(engine, slots)) {
    // Onto the kept block: its pages are in memory already, and the array grows into it without
    // another move.
    if (!PoolCountResizedRecord(oldNominal, newNominal, kPoolElements, engine)) return false;
    ScriptValue* elements = TakeKeptElements(engine);
    std::memcpy(static_cast<void*>(elements), array->elements, sizeof(ScriptValue) * size_t(array->size));
    PoolFreeCarrier(array->elements);
    array->elements = elements;
  } else {
    ScriptValue* elements = static_cast<ScriptValue*>(PoolResizeRecord(
        array->elements, sizeof(ScriptValue) * size_t{slots}, oldNominal, newNominal, kPoolElements, engine));
    if (!elements) return false;
    // The slots past the size are never read: each is written whole when an insertion reaches it.
    array->elements = elements;
  }
  array->capacity = capacity;
  return true;
}

// Every insertion but the commonest (ArrayInsert's first case), kept apart so that case pays for
// none of the work of the others.
[[gnu::noinline]] static int32_t InsertElement(ScriptValue* value, ScriptArray* array, int32_t i,
                                               const ScriptValue* src) {
  if (array->size <= 0) {
    int32_t n = -array->size;
    if (i < 0) i = n;
    if (i > n) return -1;
    // A planned array just plans one more element and materialises through the write.
    array->size = -(n + 1);
    array->capacity = static_cast<uint32_t>(n + 1);
    if (!ArrayWrite(value, i, src)) return -1;
    return 0;
  }
  int32_t s = array->size;
  if (i < 0) i = s;
  if (i > s) return -1;
  // src may be an element of this very array: take the copy before anything moves.
  ScriptValue incoming{};
  CopyValue(&incoming, src);
  if (static_cast<uint32_t>(s) + 1 > array->capacity && !GrowElements(array)) {
    ReleaseValue(&incoming);
    return -1;
  }
  if (i < s)
    std::memmove(static_cast<void*>(array->elements + i + 1), array->elements + i,
                 sizeof(ScriptValue) * static_cast<size_t>(s - i));
  MoveValue(&array->elements[i], &incoming);
  array->size = s + 1;
  return 0;
}

int32_t ArrayInsert(ScriptValue* value, int32_t i, const ScriptValue* src) {
  ScriptArray* array = ArrayOf(value);
  if (!array) return -1;
  // The commonest insertion: a value that owns nothing appended where the block has room.
  if ((i < 0 || i == array->size) && src && ArrayAppendPlainInline(array, src)) return 0;
  return InsertElement(value, array, i, src);
}

int32_t ArrayRemove(ScriptValue* value, int32_t i) {
  ScriptArray* array = ArrayOf(value);
  if (!array || i < 0) return -1;
  if (array->size < 0) {
    int32_t n = -array->size;
    if (i >= n) return -1;
    array->size = -(n - 1);
    array->capacity = static_cast<uint32_t>(n - 1);
    return 0;
  }
  int32_t s = array->size;
  if (i >= s) return -1;
  if (s == 1) {
    ScriptValue* elements = array->elements;
    uint32_t capacity = array->capacity;
    array->elements = nullptr;
    array->size = 0;
    array->capacity = 0;
    ReleaseValue(&elements[0]);
    FreeElements(elements, capacity);
    return 0;
  }
  ScriptValue removed = array->elements[i];
  std::memmove(array->elements + i, array->elements + i + 1, sizeof(ScriptValue) * static_cast<size_t>(s - 1 - i));
  array->elements[s - 1].type = kValueNone;
  array->size = s - 1;
  // Released after the array is consistent again: the release may reach this array.
  ReleaseValue(&removed);
  return 0;
}

int32_t ArrayResize(ScriptValue* value, int32_t n) {
  ScriptArray* array = ArrayOf(value);
  if (!array || n < 0) return -1;
  if (array->size < 0) {
    array->size = -n;
    array->capacity = static_cast<uint32_t>(n);
    return n;
  }
  int32_t s = array->size;
  if (n == s) return n;
  ScriptValue* old = array->elements;
  uint32_t oldCapacity = array->capacity;
  ScriptValue* elements = nullptr;
  if (n > 0) {
    elements = AllocElements(static_cast<uint32_t>(n));
    if (!elements) return -1;
    int32_t common = std::min(n, s);
    if (common > 0) std::memcpy(elements, old, sizeof(ScriptValue) * static_cast<size_t>(common));
    for (int32_t k = common; k < n; ++k) SetValueInt(&elements[k], 0);
  }
  array->elements = elements;
  array->size = n;
  array->capacity = static_cast<uint32_t>(n);
  for (int32_t k = n; k < s; ++k) ReleaseValue(&old[k]);
  if (old) FreeElements(old, oldCapacity);
  return n;
}

namespace {
struct SortItem {
  int32_t key;
  const char* name;
  ScriptValue value;
};
}  // namespace

// ASCII letters compare without regard to case; every other byte as itself, unsigned.
static int32_t CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

static void SortRange(int32_t first, ScriptValue* array, const ScriptValue* keys, int32_t last, int32_t descending,
                      bool byName) {
  ScriptArray* a = ArrayOf(array);
  ScriptArray* k = ArrayOf(keys);
  if (!a || !k || a->size <= 0 || k->size <= 0) return;
  if (first < 0 || first >= last || last >= a->size || last >= k->size) return;
  size_t n = static_cast<size_t>(last - first) + 1;
  SortItem* items = static_cast<SortItem*>(MemCalloc(n * sizeof(SortItem)));
  if (!items) return;
  for (size_t j = 0; j < n; ++j) {
    const ScriptValue* key = &k->elements[first + j];
    items[j].key = key->i;
    const char* name = byName ? GetValueString(key) : nullptr;
    items[j].name = name ? name : "?";
  }
  // Moved out only after every key is read: keys may be the very array being sorted.
  for (size_t j = 0; j < n; ++j) MoveValue(&items[j].value, &a->elements[first + j]);
  // Keys compare, never subtract: a difference overflows for keys more than 2^31 apart.
  auto less = [descending, byName](const SortItem& x, const SortItem& y) {
    int32_t c = byName ? CompareNoCase(x.name, y.name) : (x.key < y.key ? -1 : x.key > y.key ? 1 : 0);
    return descending ? c > 0 : c < 0;
  };
  std::stable_sort(items, items + n, less);
  for (size_t j = 0; j < n; ++j) MoveValue(&a->elements[first + j], &items[j].value);
  MemFreeIfSet(items);
}

void ArraySortByKeys(int32_t first, ScriptValue* array, const ScriptValue* keys, int32_t last, int32_t descending) {
  SortRange(first, array, keys, last, descending, false);
}

void ArraySortByNames(int32_t first, ScriptValue* array, const ScriptValue* keys, int32_t last, int32_t descending) {
  SortRange(first, array, keys, last, descending, true);
}

void ArrayClear(ScriptArray* array) {
  ScriptValue* elements = array->elements;
  const int32_t size = array->size;
  const uint32_t capacity = array->capacity;
  array->elements = nullptr;
  array->size = 0;
  array->capacity = 0;
  if (!elements) return;
  // The block is detached first, so a release that comes back to this array (through a ring)
  // finds it empty rather than half given up. Only what an element owns is given up: the block
  // goes next, so a plain element is left as it is rather than marked empty.
  for (int32_t k = 0; k < size; ++k)
    if (elements[k].type >= kValueFirstOwning) ReleaseOwnedValue(&elements[k]);
  FreeElements(elements, capacity);
}

void FreeArrayRecord(ScriptArray* array) {
  ScriptEngine* engine = gScriptEngine;
  // An array the story's unload retired gave its id up; a later array may hold it now.
  if (engine) HashRemoveIfValue(engine->arrays, array->id, reinterpret_cast<HashValue>(array));
  ArrayClear(array);
  PoolFree(kPoolArray, array, engine, kNominalArraySize);
}
