// Debug texts of script values and code positions: every value type, the limits on nesting and
// elements, planned arrays, tables in iteration order, code addresses named by their method,
// containers that hold themselves, and the debug address with its bounded buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/script_calls.h"
#include "script/tables.h"
#include "script/value_print.h"
#include "support/heap_calls.h"
#include "support/script_runner.h"

namespace {

const char* const kScript = R"(
.string "ab" "name"
.func Main main
.class 12
.method Run run frame=4
.end
main:
  push0
  ret
run:
  push0
  ret
)";

class ValuePrint : public ScriptRunTest {
 protected:
  void SetUp() override {
    ScriptRunTest::SetUp();
    ASSERT_TRUE(Load(kScript)) << error_;
  }
  void TearDown() override {
    for (ScriptValue& v : held_) ReleaseValue(&v);
    ReleaseValue(&text_);
    ScriptRunTest::TearDown();
  }
  // A slot that lives until the test ends.
  ScriptValue* Hold() {
    held_[used_] = ScriptValue{};
    return &held_[used_++];
  }
  std::string Text(const ScriptValue* v, int32_t depth = 0x7FFFFFFF, int32_t max = 0x7FFFFFFF) {
    return FormatValueText(&text_, v, depth, max);
  }
  ScriptValue* IntArray(std::initializer_list<int32_t> items) {
    ScriptValue* v = Hold();
    AllocArrayValue(v, int32_t(items.size()));
    int32_t k = 0;
    for (int32_t n : items) ArrayWriteInt(v, k++, n);
    return v;
  }

  ScriptValue held_[48] = {};
  int used_ = 0;
  ScriptValue text_{};
};

TEST_F(ValuePrint, EveryValueTypeHasItsText) {
  ScriptValue* integer = Hold();
  SetValueInt(integer, -3);
  ScriptValue* pool = Hold();
  SetValuePoolString(pool, AsmString(asm_, "ab"));
  ScriptValue* string = Hold();
  SetValueString(string, "ab");
  ScriptValue* real = Hold();
  SetValueDouble(real, 1.5);
  ScriptValue* wide = Hold();
  SetValueInt64(wide, 0x100000005ll);
  ScriptValue* negativeWide = Hold();
  SetValueInt64(negativeWide, -5000000000ll);
  ScriptValue* nullObject = Hold();
  SetValueObject(nullObject, nullptr);
  ScriptValue* classObject = Hold();
  SetValueObject(classObject, FindScriptObject(engine_, 12));
  ScriptValue* none = Hold();
  ScriptValue* four = Hold();
  four->type = 4;
  ScriptValue* zeroAddress = Hold();
  SetValueCodeAddress(zeroAddress, 0);
  ScriptValue* inRun = Hold();
  SetValueCodeAddress(inRun, AsmLabel(asm_, "run") + 1);
  ScriptValue* inMain = Hold();
  SetValueCodeAddress(inMain, AsmLabel(asm_, "main"));

  char runText[64], mainText[64];
  std::snprintf(runText, sizeof runText, "[%06x]12.Run()", AsmLabel(asm_, "run") + 1);
  std::snprintf(mainText, sizeof mainText, "[%06x]Main()", AsmLabel(asm_, "main"));
  struct Case {
    const ScriptValue* value;
    std::string text;
  };
  const Case kCases[] = {
      {integer, "-3"},
      {pool, "'ab'"},
      {string, "\"ab\""},
      {real, "1.5"},
      {wide, "4294967301"},
      {negativeWide, "-5000000000"},
      {nullObject, "<object null>"},
      {classObject, "<object 12>"},
      {none, "<type 0>"},
      {four, "<type 4>"},
      {zeroAddress, "[000000]"},
      {inRun, runText},
      {inMain, mainText},
  };
  for (const Case& c : kCases) EXPECT_EQ(Text(c.value), c.text) << c.text;

  // An offset before every method names none: class -1 and the pool's text for id 0.
  ReleaseValue(classObject);  // a class record goes with its script
  UnloadScriptStore(engine_);
  ASSERT_TRUE(Load(R"(
.func Late late
  nop
  nop
late:
  push0
  ret
)"));
  ScriptValue* early = Hold();
  SetValueCodeAddress(early, 1);
  EXPECT_EQ(Text(early), "[000001]-1.SB_String(0)()");
}

TEST_F(ValuePrint, ContainersRespectDepthAndElementLimits) {
  ScriptValue* nullArray = Hold();
  SetValueArray(nullArray, nullptr);
  ScriptValue* empty = Hold();
  AllocArrayValue(empty, 0);
  ScriptValue* planned = Hold();
  AllocArrayValue(planned, 3);  // never written: not materialised
  ScriptValue* outer = IntArray({0});
  ArrayWrite(outer, 0, IntArray({1, 2}));
  ScriptValue* nullTable = Hold();
  nullTable->type = kValueTable;
  ScriptValue* named = Hold();
  AllocTableValue(named);
  ScriptValue key{}, data{};
  SetValuePoolString(&key, AsmString(asm_, "name"));
  SetValueInt(&data, 12);
  TableSet(named, &key, &data);
  ScriptValue* twenty = Hold();
  AllocTableValue(twenty);
  for (int32_t k = 0; k < 20; ++k) {
    SetValueInt(&key, k);
    SetValueInt(&data, k * 10);
    TableSet(twenty, &key, &data);
  }
  ReleaseValue(&key);

  struct Case {
    const ScriptValue* value;
    int32_t depth;
    int32_t max;
    const char* text;
  };
  const Case kCases[] = {
      {nullArray, 5, 5, "NULLa"},
      {empty, 5, 5, "{}"},
      {empty, 0, 0, "{}"},
      {planned, 5, 16, "{0,0,0}"},
      {planned, 5, 2, "{0,0,...}"},
      {planned, 0, 16, "{...}"},
      {outer, 1, 16, "{{...}}"},
      {outer, 2, 16, "{{1,2}}"},
      {outer, 2, 1, "{{1,...}}"},
      {nullTable, 5, 5, "[]"},
      {named, 5, 5, "['name':12]"},
      {named, 0, 5, "[...]"},
      {named, 5, 0, "[]"},
      {named, 5, -1, "[...]"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Text(c.value, c.depth, c.max), c.text) << c.text;

  // Twenty entries with a limit of 16: sixteen pairs and the mark.
  std::string text = Text(twenty, 2, 16);
  EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 16);
  EXPECT_EQ(text.substr(text.size() - 5), ",...]");
  EXPECT_EQ(text.front(), '[');
}

TEST_F(ValuePrint, ContainersThatHoldThemselvesPrintAndEnd) {
  ScriptValue* array = IntArray({1, 0, 0});
  ArrayWrite(array, 1, array);
  ArrayWrite(array, 2, array);
  EXPECT_EQ(Text(array), "{1,{...},{...}}");

  ScriptValue* table = Hold();
  AllocTableValue(table);
  ScriptValue key{};
  SetValueInt(&key, 1);
  TableSet(table, &key, table);
  EXPECT_EQ(Text(table), "[1:[...]]");

  // Through each other: the array is shown again only below the table.
  ScriptValue* a = IntArray({0});
  ArrayWrite(a, 0, table);
  TableSet(table, &key, a);
  EXPECT_EQ(Text(a), "{[1:{...}]}");
  ReleaseValue(&key);

  // The cycles are broken by hand so the containers can go.
  ArrayWriteInt(array, 1, 0);
  ArrayWriteInt(array, 2, 0);
  ArrayWriteInt(a, 0, 0);
}

TEST_F(ValuePrint, ManySharedLongTextsStopAtTheBudget) {
  // One text of 1 MB shared by every element: without a bound the text would be 64 MB, and
  // enough elements would pass what one block can be.
  const std::string big(1 << 20, 'x');
  ScriptValue* text = Hold();
  SetValueString(text, big.c_str());
  ScriptValue* array = Hold();
  AllocArrayValue(array, 64);
  for (int32_t k = 0; k < 64; ++k) ArrayWrite(array, k, text);
  std::string shown = Text(array);
  EXPECT_LT(shown.size(), size_t(3) << 20);
  EXPECT_EQ(shown.substr(0, 3), "{\"x");
  EXPECT_EQ(shown.substr(shown.size() - 5), ",...}");

  ScriptValue* table = Hold();
  AllocTableValue(table);
  ScriptValue key{};
  for (int32_t k = 0; k < 64; ++k) {
    SetValueInt(&key, k);
    TableSet(table, &key, text);
  }
  shown = Text(table);
  EXPECT_LT(shown.size(), size_t(3) << 20);
  EXPECT_EQ(shown.substr(shown.size() - 5), ",...]");
  ReleaseValue(&key);
}

// The crash log's form of a text, gathered in a fixed block: gathering it makes no heap call.
struct Gathered {
  char text[1 << 16];
  size_t length;
};

std::string CrashForm(const ScriptValue* value, int32_t depth, int32_t max, uint64_t* heapCalls) {
  static Gathered gathered;
  gathered.length = 0;
  WatchHeapCalls();
  PutValueText(
      value, depth, max,
      [](void* out, const char* text, size_t length) {
        auto* g = static_cast<Gathered*>(out);
        const size_t room = sizeof g->text - g->length;
        std::memcpy(g->text + g->length, text, length < room ? length : room);
        g->length += length < room ? length : room;
      },
      &gathered);
  *heapCalls = StopWatchingHeapCalls();
  return std::string(gathered.text, gathered.length);
}

// The crash log's form: the text the script's own printer makes, handed out in pieces, with no
// heap call (where the build shows them), no report of a bad pool text, and every table left as
// it lay: a table whose chains were never built (filled in key order, in another order, or with
// keys far apart) is read in the order its walk will have once they are.
TEST_F(ValuePrint, TheCrashFormIsTheSameTextWithNoHeapCallAndTablesLeftAsTheyLay) {
  enum Kind { kUnchained, kListed, kChained };
  struct Table {
    const char* what;
    std::vector<int32_t> keys;  // in the order they are stored; 0 stands for a text key
    Kind kind;
  };
  std::vector<int32_t> hundredScattered, seventyInOrder;
  for (int32_t k = 0; k < 100; ++k) hundredScattered.push_back((k * 7919) % 100003 - 50000);
  for (int32_t k = 1; k <= 70; ++k) seventyInOrder.push_back(k);
  const Table kTables[] = {
      {"keys in order", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, kUnchained},
      {"keys in another order", {3, 1, 2, 5, 4, 9, 7, 8, 6, 10, 13, 11, 12, 20, 14, 19, 15, 18, 16, 17}, kUnchained},
      {"seventy keys in order", seventyInOrder, kUnchained},
      {"keys far apart", {1, 1000000, 7, -300000, 42, 65536, 17, 4, 1 << 20, 33}, kListed},
      {"a hundred keys far apart", hundredScattered, kListed},
      {"a text key", {5, 0, 9, 2}, kChained},
  };
  struct Limits {
    int32_t depth;
    int32_t max;
  };
  const Limits kLimits[] = {{1, 16}, {2, 16}, {2, 4}, {3, 64}};
  ScriptValue key{}, data{};
  for (const Limits& limits : kLimits) {
    for (const Table& t : kTables) {
      SCOPED_TRACE(std::string(t.what) + ", depth " + std::to_string(limits.depth) + ", at most " +
                   std::to_string(limits.max));
      ScriptValue* table = Hold();
      AllocTableValue(table);
      for (int32_t k : t.keys) {
        if (k == 0) SetValuePoolString(&key, AsmString(asm_, "name"));
        else SetValueInt(&key, k);
        // The data: numbers, texts and containers by turns.
        switch (k & 3) {
          case 0: SetValueDouble(&data, k / 4.0); break;
          case 1: SetValueString(&data, "ab"); break;
          case 2:
            AllocArrayValue(&data, 2);
            ArrayWriteInt(&data, 1, k);
            break;
          default: SetValueInt64(&data, int64_t(k) * (int64_t(1) << 33)); break;
        }
        TableSet(table, &key, &data);
      }
      const ScriptTable* record = ScriptValueGetTableEntry(table);
      ASSERT_EQ(record->unchained, t.kind == kUnchained);
      ASSERT_EQ(record->listed, t.kind == kListed);
      const uint32_t* buckets = record->buckets;

      uint64_t heapCalls = 0;
      const std::string crashForm = CrashForm(table, limits.depth, limits.max, &heapCalls);
      EXPECT_EQ(heapCalls, 0u);
      EXPECT_EQ(record->unchained, t.kind == kUnchained);
      EXPECT_EQ(record->listed, t.kind == kListed);
      EXPECT_EQ(record->buckets, buckets);
      EXPECT_EQ(crashForm, Text(table, limits.depth, limits.max));
    }
  }
  ReleaseValue(&key);
  ReleaseValue(&data);

  // The other kinds of value, and a pool text the pool does not hold: its blank, unreported.
  ScriptValue* real = Hold();
  SetValueDouble(real, -2.75e-7);
  ScriptValue* wide = Hold();
  SetValueInt64(wide, -5000000000ll);
  ScriptValue* pool = Hold();
  SetValuePoolString(pool, AsmString(asm_, "ab"));
  ScriptValue* string = Hold();
  SetValueString(string, "text");
  ScriptValue* object = Hold();
  SetValueObject(object, FindScriptObject(engine_, 12));
  ScriptValue* address = Hold();
  SetValueCodeAddress(address, AsmLabel(asm_, "run") + 1);
  ScriptValue* nested = IntArray({1, 0});
  ArrayWrite(nested, 1, IntArray({2, 3}));
  for (const ScriptValue* value : {real, wide, pool, string, object, address, nested}) {
    uint64_t heapCalls = 0;
    const std::string crashForm = CrashForm(value, 2, 16, &heapCalls);
    EXPECT_EQ(heapCalls, 0u) << crashForm;
    EXPECT_EQ(crashForm, Text(value, 2, 16));
  }
  ScriptValue* badPool = Hold();
  SetValuePoolString(badPool, engine_->stringPoolSize + 7);
  uint64_t heapCalls = 0;
  testing::internal::CaptureStderr();
  const std::string crashForm = CrashForm(badPool, 1, 16, &heapCalls);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(crashForm, "' '");
  EXPECT_EQ(heapCalls, 0u);
}

TEST_F(ValuePrint, TheTextReplacesTheSlotEvenWhenItIsTheValue) {
  ScriptValue* v = Hold();
  AllocArrayValue(v, 2);
  ArrayWriteString(v, 0, "x");
  EXPECT_STREQ(FormatValueText(v, v, 4, 4), "{\"x\",0}");
  EXPECT_EQ(v->type, kValueString);
}

TEST_F(ValuePrint, DebugAddressesNameObjectOffsetAndMethod) {
  uint32_t run = AsmLabel(asm_, "run");
  ObjectInstance instance{};
  instance.id = -5;
  instance.classRecord = FindClassRecord(engine_, 12);
  char expected[80];
  char out[50];

  std::snprintf(expected, sizeof expected, "#-5(12)[%06x]12.Run", run);
  EXPECT_STREQ(SE_GetDebugAddress(out, engine_, sizeof out, run, &instance), expected);

  std::snprintf(expected, sizeof expected, "#12[%06x]12.Run", run + 1);
  EXPECT_STREQ(SE_GetDebugAddress(out, engine_, sizeof out, run + 1, FindScriptObject(engine_, 12)), expected);

  std::snprintf(expected, sizeof expected, "[%06x]0.Main", AsmLabel(asm_, "main"));
  EXPECT_STREQ(SE_GetDebugAddress(out, engine_, sizeof out, AsmLabel(asm_, "main"), nullptr), expected);

  EXPECT_STREQ(SE_GetDebugAddress(out, engine_, sizeof out, 0, nullptr),
               "[000000]**invalid string in SE_GetDebugAddress**");

  // A small buffer cuts the text and keeps its terminator.
  char small[12];
  std::memset(small, 'z', sizeof small);
  SE_GetDebugAddress(small, engine_, sizeof small, run, &instance);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  EXPECT_STREQ(small, "#-5(12)[000");
}

}  // namespace
