// The element and addition operations of the byte code that the natives share: an element read
// (LoadElement), an element stored by copy or by move, the sum of two values (numbers added,
// texts joined with texts and numbers) and an integer added to a value. Called by the dispatch
// loop (interpreter.cpp) where its inline fast paths do not serve, and by the SE_ natives. A
// join that cannot be made leaves its value as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "script/containers.h"
#include "script/interpreter.h"
#include "script/interpreter_internal.h"

namespace {

// Makes `a` a new string object holding x (nx bytes) followed by y (ny bytes); `a` stays as it
// was when it cannot. The object's own text is written in place: no copy of the joined text is
// made on the way.
void SetConcatenation(ScriptValue* a, const char* x, size_t nx, const char* y, size_t ny) {
  if (nx + ny > size_t(INT32_MAX) - 1) return;
  ScriptValue made{};
  SetValueJoinedString(&made, x, nx, y, ny);
  if (made.type != kValueString) return;
  ReleaseValue(a);
  *a = made;
}

void SetConcatenation(ScriptValue* a, const char* x, const char* y) {
  SetConcatenation(a, x, std::strlen(x), y, std::strlen(y));
}

// A text joined with an integer (the commonest join: keys such as "k" + i) formats it by hand:
// the library's formatter costs as much as the rest of the join. Gives the length written.
size_t FormatNumber(const ScriptValue* v, char* out, size_t size) {
  const char* start = out;
  if (v->type == kValueInt && size >= 12) {
    char digits[10];
    uint32_t magnitude = v->i < 0 ? 0u - v->u : v->u;
    int count = 0;
    do {
      digits[count++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    if (v->i < 0) *out++ = '-';
    while (count) *out++ = digits[--count];
    *out = '\0';
    return size_t(out - start);
  }
  const int n = v->type == kValueInt ? std::snprintf(out, size, "%d", v->i)
                                     : std::snprintf(out, size, "%g", ValueDouble(v));
  return n < 0 ? 0 : std::min(size_t(n), size - 1);
}

}  // namespace

void AddValues(ScriptValue* a, const ScriptValue* b) {
  if (a->type == kValueInt && b->type == kValueInt) {
    a->i = int32_t(a->u + b->u);
    return;
  }
  bool aText = ValueIsText(a), bText = ValueIsText(b);
  if (aText && bText) {
    const char* x = TextOf(a);
    const char* y = TextOf(b);
    if (*x == '\0') CopyValue(a, b);
    else if (*y != '\0') SetConcatenation(a, x, y);
    return;
  }
  char number[64];
  if (aText && ValueIsNumber(b)) {
    const size_t n = FormatNumber(b, number, sizeof number);
    const char* x = TextOf(a);
    SetConcatenation(a, x, std::strlen(x), number, n);
    return;
  }
  if (ValueIsNumber(a) && bText) {
    const size_t n = FormatNumber(a, number, sizeof number);
    const char* y = TextOf(b);
    SetConcatenation(a, number, n, y, std::strlen(y));
    return;
  }
  if (a->type == kValueInt && b->type == kValueDouble) {
    SetValueDouble(a, double(a->i) + ValueDouble(b));
    return;
  }
  if (a->type == kValueDouble && ValueIsNumber(b)) {
    double add = b->type == kValueInt ? double(b->i) : ValueDouble(b);
    if (a->doubleCell) *a->doubleCell += add;
    else SetValueDouble(a, add);
  }
}

void AddIntToValue(ScriptValue* value, int32_t k) {
  if (value->type == kValueInt) {
    value->i = int32_t(value->u + uint32_t(k));
  } else if (value->type == kValueDouble) {
    if (value->doubleCell) *value->doubleCell += k;
  } else if (ValueIsText(value)) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", k);
    SetConcatenation(value, TextOf(value), number);
  }
}

void LoadElement(const ScriptValue* container, ScriptValue* index) {
  if (container->type == kValueArray && index->type == kValueInt) {
    ScriptValue* element = ArrayElementPtr(const_cast<ScriptValue*>(container), index->i);
    if (element) CopyValue(index, element);
    else SetValueInt(index, 0);
    return;
  }
  if (ValueIsText(container) && index->type == kValueInt) {
    const char* text = TextOf(container);
    int32_t i = index->i;
    SetValueInt(index, i >= 0 && size_t(i) < std::strlen(text) ? uint8_t(text[i]) : 0);
    return;
  }
  if (container->type == kValueTable && (index->type == kValueInt || ValueIsText(index))) {
    ScriptValue data;
    if (TableFindData(container, index, &data)) {
      CopyValue(index, &data);
    } else {
      SetValueInt(index, 0);
    }
    return;
  }
  SetValueInt(index, 0);
}

void StoreElementCopy(ScriptValue* container, const ScriptValue* index, const ScriptValue* value) {
  if (container->type == kValueArray && index->type == kValueInt) {
    ArrayWrite(container, index->i, value);
  } else if (container->type == kValueTable && (index->type == kValueInt || ValueIsText(index))) {
    TableSet(container, index, value);
  }
}

void StoreElementMove(ScriptValue* container, const ScriptValue* index, ScriptValue* value) {
  if (container->type == kValueArray && index->type == kValueInt) {
    ScriptValue* element = ArrayElementPtr(container, index->i);
    if (element) {
      ReleaseValue(element);
      MoveValue(element, value);
      return;
    }
  }
  StoreElementCopy(container, index, value);
  ReleaseValue(value);
}
