// The reference-counted containers of the scripts and the string pool, for the callers that use
// several of them: arrays (script/arrays.h), tables (script/tables.h), string objects and the
// string pool (script/string_pool.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/arrays.h"
#include "script/string_pool.h"
#include "script/tables.h"

// The values' reference counting reads the count of each at one place.
static_assert(offsetof(ScriptArray, refCount) == sizeof(uint32_t) && offsetof(ScriptTable, refCount) == sizeof(uint32_t) &&
                  offsetof(StringObject, refCount) == sizeof(uint32_t),
              "counted records keep their count in their second word");
