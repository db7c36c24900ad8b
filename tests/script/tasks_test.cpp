// Tasks and the native-module protocol, driven by a fake native module and a stand-in for the
// interpreter's side of a native call: answering at once, waiting and being resumed by id with
// the answer in place of the arguments, killed ids ignored, caller modules answered on every
// end, stack sizes and growth limits, the module table's bound and the run-list pass.
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_LEAK_CHECK 1
#endif
#endif
#ifdef KORVANE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "core/memory.h"
#include "script/containers.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "support/script_fixture.h"
#include "support/script_runner.h"

namespace {

// What the fake native module saw and what its caller-module row was answered.
struct Recorder {
  // Stays -1 until the fake module's kWait branch records the row it was called through.
  int32_t waitingModule = -1;
  // The task id taken at the kWait call; the resume calls below find the task again by this value.
  uint32_t waitingCookie = 0;
  std::vector<std::string> answers;  // "int:<cookie>:<n>", "text:<cookie>:<t or null>", "value:..."
};
// SetUp resets this for each test.
Recorder gRecord;

// Each value is the index of its name in kFakeNames, which is the function number the dispatcher
// receives.
enum FakeFunction { kAnswerNow = 0, kWait = 1, kAnswerText = 2, kKillSelf = 3 };

// Returns 1 when the call was handled and the task is still alive, and 0 when it ended its own
// caller, so the caller must not touch the task again.
int32_t FakeDispatcher(int32_t seModuleIndex, ScriptTask* task, int32_t function, int32_t argCount, ScriptValue*) {
  switch (function) {
    case kAnswerNow:
      // The answer depends on the argument count: two arguments give 42, as
      // NativeAnsweringAtOnceLeavesTheTaskReady checks.
      ReturnInt(task, gScriptEngine, 40 + argCount);
      return 1;
    case kWait:
      // Keeps (module, cookie) as a module does, and answers later.
      gRecord.waitingModule = seModuleIndex;
      // The cookie is the task id, which is what ModuleResumeInt, ModuleResumeString and
      // ModuleResumeValue look tasks up by.
      gRecord.waitingCookie = static_cast<uint32_t>(task->id);
      return 1;
    case kAnswerText:
      ReturnString(task, gScriptEngine, "now");
      return 1;
    case kKillSelf:
      // The task is gone after this, so the 0 below keeps CallNative from making it wait.
      EndTask(gScriptEngine, task);
      return 0;
  }
  return 1;
}

// Resume callbacks of the caller-module row: each answer becomes one string in gRecord.answers so
// a test can compare the whole sequence.
int32_t RecordInt(uint32_t cookie, int32_t value) {
  gRecord.answers.push_back("int:" + std::to_string(cookie) + ":" + std::to_string(value));
  return 0;
}
void RecordText(uint32_t cookie, const char* text) {
  // A null text is written as "null", which is how an abnormal end of a string-kind task shows up
  // in the cases.
  gRecord.answers.push_back("text:" + std::to_string(cookie) + ":" + (text ? text : "null"));
}
void RecordValue(uint32_t cookie, ScriptValue* value) {
  // Types other than int and text are recorded by their type number only.
  std::string what = value->type == kValueInt ? "int " + std::to_string(value->i)
                     : ValueIsText(value)     ? std::string("text ") + GetValueString(value)
                                              : "type " + std::to_string(value->type);
  gRecord.answers.push_back("value:" + std::to_string(cookie) + ":" + what);
}

// Null-terminated; a name's position is its function number, matching FakeFunction.
const char* const kFakeNames[] = {"Fake_AnswerNow", "Fake_Wait", "Fake_AnswerText", "Fake_KillSelf", nullptr};

class TasksTest : public ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    gRecord = Recorder{};
    // Row 1 gets the engine's own resume functions, so a module resuming through it reaches this
    // engine's waiting tasks.
    engine_->seModuleIndex =
        RegisterNativeModule(engine_, FakeDispatcher, kFakeNames, SEResumeInt, SEResumeString, SEResumeValue);
    // A row with no dispatcher or names, used only as the target of answers from ending tasks.
    callerModule_ = RegisterNativeModule(engine_, nullptr, nullptr, RecordInt, RecordText, RecordValue);
    // Row 0 is never handed out, because 0 is the failure value of RegisterNativeModule, so the
    // two registrations take rows 1 and 2.
    ASSERT_EQ(engine_->seModuleIndex, 1);
    ASSERT_EQ(callerModule_, 2);
    // A script name must be set for resumes to be accepted; ResumeGuardsDropTheAnswer clears it to
    // test the opposite case.
    engine_->scriptName = DuplicateString("story");
  }
  void TearDown() override {
    while (ScriptTask* t = TaskListFirst(&engine_->runList)) EndTask(engine_, t);
    while (ScriptTask* t = TaskListFirst(&engine_->waitList)) EndTask(engine_, t);
    engine_->scriptName = FreeString(engine_->scriptName);
    ScriptEngineTest::TearDown();
  }

  static void PushInt(ScriptTask* task, int32_t n) {
    // Stacks grow downward: sp is a non-positive offset from stackTop, so each push makes it one
    // more negative.
    task->sp -= 1;
    SetValueInt(TaskTopSlot(task), n);
  }
  static void PushText(ScriptTask* task, const char* text) {
    task->sp -= 1;
    SetValueString(TaskTopSlot(task), text);
  }

  // A ready task with one marker value at its bottom.
  ScriptTask* ReadyTask(int32_t marker = 1000) {
    // A request of 0 slots still gets the standard 32-slot stack.
    ScriptTask* task = NewTask(engine_, 0);
    EXPECT_NE(task, nullptr);
    // The marker sits below any later call, so tests can check that a resume removed nothing
    // beneath the call.
    PushInt(task, marker);
    // Puts the task on the run list in the ready state.
    StartTask(engine_, task);
    return task;
  }

  // The interpreter's side of a native call: arguments then their count on the stack, the
  // dispatcher called, and a task without an answer moved to the wait list.
  int32_t CallNative(ScriptTask* task, int32_t function, const std::vector<std::string>& args) {
    // Pushed in reverse so that args[0] is the first argument, lying just below the count.
    for (auto it = args.rbegin(); it != args.rend(); ++it) PushText(task, it->c_str());
    PushInt(task, static_cast<int32_t>(args.size()));
    // Cleared so that only an answer set by this dispatcher call counts.
    task->hasResult = 0;
    task->argCount = static_cast<uint16_t>(args.size());
    // The slot just below the count, i.e. the first argument.
    task->args = TaskTopSlot(task) + 1;
    const NativeModuleRow& row = engine_->modules[engine_->seModuleIndex];
    int32_t handled = row.dispatcher(engine_->seModuleIndex, task, function, task->argCount, task->args);
    // A handled call that gave no answer has to wait for a resume; when handled is 0 the task may
    // already be freed and is left alone.
    if (handled && !task->hasResult) MakeTaskWait(engine_, task);
    return handled;
  }

  // Row of the recording module, 2 after SetUp.
  int32_t callerModule_ = 0;
};

TEST_F(TasksTest, NativeAnsweringAtOnceLeavesTheTaskReady) {
  ScriptTask* task = ReadyTask();
  int32_t sp = task->sp;
  // Two arguments plus their count take three slots.
  EXPECT_EQ(CallNative(task, kAnswerNow, {"a", "b"}), 1);
  EXPECT_EQ(task->hasResult, 1);
  EXPECT_EQ(task->result.type, kValueInt);
  EXPECT_EQ(task->result.i, 42);
  // The stack is the interpreter's to settle: the native call touched nothing on it.
  EXPECT_EQ(task->sp, sp - 3);
  EXPECT_EQ(task->state, kTaskReady);
  EXPECT_EQ(TaskListFirst(&engine_->runList), task);
  EXPECT_TRUE(TaskListIsEmpty(&engine_->waitList));
}

TEST_F(TasksTest, WaitingTaskResumedByIdGetsTheAnswerInPlaceOfItsArguments) {
  struct Case { std::vector<std::string> args; int resumeKind; std::string expected; };
  const Case kCases[] = {
      {{}, 0, "int 7"},
      {{"x", "y", "z"}, 0, "int 7"},
      {{"x"}, 1, "text later"},
      {{"x", "y"}, 2, "table"},
  };
  for (const Case& c : kCases) {
    // Another ready task is queued first, so the check that the woken task lands at the head of
    // the run list means something.
    ScriptTask* other = ReadyTask(1);
    ScriptTask* task = ReadyTask();
    int32_t sp = task->sp;
    ASSERT_EQ(CallNative(task, kWait, c.args), 1);
    EXPECT_EQ(task->state, kTaskWaiting);
    EXPECT_EQ(TaskListFirst(&engine_->waitList), task);
    EXPECT_EQ(TaskListFirst(&engine_->runList), other);
    ASSERT_EQ(gRecord.waitingModule, engine_->seModuleIndex);
    ASSERT_EQ(gRecord.waitingCookie, static_cast<uint32_t>(task->id));

    ScriptValue table{};
    switch (c.resumeKind) {
      case 0: ModuleResumeInt(gRecord.waitingModule, 7, gRecord.waitingCookie); break;
      case 1: ModuleResumeString(gRecord.waitingModule, "later", gRecord.waitingCookie); break;
      case 2:
        AllocTableValue(&table);
        ModuleResumeValue(gRecord.waitingModule, &table, gRecord.waitingCookie);
        EXPECT_EQ(table.table->refCount, 2u);  // the task holds a copy
        // Drops the test's own reference; the task's copy keeps the table alive.
        ReleaseValue(&table);
        break;
    }
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(task->state, kTaskReady);
    EXPECT_EQ(TaskListFirst(&engine_->runList), task);  // woken tasks go to the head
    EXPECT_TRUE(TaskListIsEmpty(&engine_->waitList));
    // The arguments and their count are removed and one answer slot pushed: with three arguments
    // sp went to sp - 4 and comes back to sp - 1.
    EXPECT_EQ(task->sp, sp - 1);
    ScriptValue* top = TaskTopSlot(task);
    if (c.resumeKind == 0) {
      EXPECT_EQ(top->type, kValueInt);
      EXPECT_EQ(top->i, 7);
    } else if (c.resumeKind == 1) {
      EXPECT_STREQ(GetValueString(top), "later");
    } else {
      EXPECT_EQ(top->type, kValueTable);
    }
    // A resumed answer goes on the stack, not into result.
    EXPECT_EQ(task->result.type, kValueNone);
    EXPECT_EQ(top[1].i, 1000);  // the marker below the call is untouched
    // Every argument text went with the call.
    EXPECT_EQ(ScriptStringCount(engine_), c.resumeKind == 1 ? 1u : 0u);
    EndTask(engine_, task);
    EndTask(engine_, other);
  }
}

TEST_F(TasksTest, KilledTaskIdIsIgnored) {
  ScriptTask* task = ReadyTask();
  ASSERT_EQ(CallNative(task, kWait, {"arg"}), 1);
  uint32_t cookie = gRecord.waitingCookie;
  // Removes the task from the id table and the wait list, so the cookie now names nobody.
  KillTaskById(engine_, static_cast<int32_t>(cookie));
  EXPECT_EQ(HashCount(engine_->tasks), 0u);
  EXPECT_TRUE(TaskListIsEmpty(&engine_->waitList));
  // All three kinds of resume with the dead cookie must be dropped without putting anything on the
  // run list.
  ModuleResumeInt(gRecord.waitingModule, 7, cookie);
  ModuleResumeString(gRecord.waitingModule, "late", cookie);
  ScriptValue seven{};
  SetValueInt(&seven, 7);
  ModuleResumeValue(gRecord.waitingModule, &seven, cookie);
  EXPECT_TRUE(TaskListIsEmpty(&engine_->runList));
  // Neither the "late" answer nor the argument text may stay allocated.
  EXPECT_EQ(ScriptStringCount(engine_), 0u);
  KillTaskById(engine_, static_cast<int32_t>(cookie));  // a second kill finds nothing
}

TEST_F(TasksTest, ResumeGuardsDropTheAnswer) {
  struct Case { int32_t module; bool scriptLoaded; };
  // Module 32 and 1000 are past the table, -1 is negative, row 0 is never registered, and row 1 is
  // tried with no script loaded.
  const Case kCases[] = {{32, true}, {-1, true}, {0, true}, {1, false}, {1000, true}};
  for (const Case& c : kCases) {
    ScriptTask* task = ReadyTask();
    ASSERT_EQ(CallNative(task, kWait, {}), 1);
    char* name = engine_->scriptName;
    // A null script name stands for no script loaded; it is restored before any check.
    if (!c.scriptLoaded) engine_->scriptName = nullptr;
    ModuleResumeInt(c.module, 7, static_cast<uint32_t>(task->id));
    // Answering a caller row on failure must not reach the recorder for these modules either.
    ResumeCallerOnFailure(kResultInt, 5, c.module);
    engine_->scriptName = name;
    EXPECT_EQ(task->state, kTaskWaiting) << "module " << c.module;
    EXPECT_TRUE(gRecord.answers.empty());
    EndTask(engine_, task);
  }
}

TEST_F(TasksTest, EndedTaskAnswersItsCallerModuleByKind) {
  enum class End { kAbnormal, kNormal };
  enum class Top { kInt9, kText, kTable, kEmpty };
  struct Case { End end; uint16_t kind; Top top; const char* answer; };
  // An abnormal end answers with the kind's empty value whatever is on the stack, and answers even
  // for kResultNone; a normal end reads the top slot, gives 0 or null when its type does not match
  // the kind, and sends nothing for kResultNone.
  const Case kCases[] = {
      {End::kAbnormal, kResultInt, Top::kInt9, "int:77:0"},
      {End::kAbnormal, kResultString, Top::kText, "text:77:null"},
      {End::kAbnormal, kResultValue, Top::kTable, "value:77:int 0"},
      {End::kAbnormal, kResultNone, Top::kInt9, "int:77:0"},
      {End::kNormal, kResultInt, Top::kInt9, "int:77:9"},
      {End::kNormal, kResultInt, Top::kText, "int:77:0"},
      {End::kNormal, kResultString, Top::kText, "text:77:done"},
      {End::kNormal, kResultString, Top::kInt9, "text:77:null"},
      {End::kNormal, kResultValue, Top::kTable, "value:77:type 9"},
      {End::kNormal, kResultValue, Top::kEmpty, "value:77:int 0"},
      {End::kNormal, kResultNone, Top::kInt9, nullptr},
  };
  for (const Case& c : kCases) {
    gRecord.answers.clear();
    ScriptTask* task = NewTask(engine_, 0);
    ASSERT_NE(task, nullptr);
    switch (c.top) {
      case Top::kInt9: PushInt(task, 9); break;
      case Top::kText: PushText(task, "done"); break;
      // The table is built directly in the new top slot, so the task owns its only reference.
      case Top::kTable: task->sp -= 1; AllocTableValue(TaskTopSlot(task)); break;
      case Top::kEmpty: break;
    }
    // The row, cookie and kind that the end answer is sent with.
    task->callerModule = callerModule_;
    task->cookie = 77;
    task->resultKind = c.kind;
    StartTask(engine_, task);
    if (c.end == End::kNormal) {
      // FreeTask is the normal end used here; killing the task while it waits is the abnormal one.
      FreeTask(engine_, task);
    } else {
      ASSERT_EQ(CallNative(task, kWait, {"pending"}), 1);  // killed while waiting
      EndTask(engine_, task);
    }
    std::vector<std::string> expected;
    if (c.answer) expected.push_back(c.answer);
    EXPECT_EQ(gRecord.answers, expected) << static_cast<int>(c.end) << " kind " << c.kind;
    // Either way the task must be gone from the id table.
    EXPECT_EQ(HashCount(engine_->tasks), 0u);
  }
}

TEST_F(TasksTest, NewTaskStackSizes) {
  struct Case { int32_t slots; uint32_t stackSize; };
  // Requests are rounded up to a multiple of 32 with 32 as the least, e.g. 65 gives 96; 32768 is
  // the largest accepted and anything above is refused with nullptr.
  const Case kCases[] = {{0, 32}, {-5, 32}, {32, 32}, {33, 64}, {64, 64}, {65, 96}, {32768, 32768}, {32769, 0},
                         {INT_MAX, 0}};
  for (const Case& c : kCases) {
    ScriptTask* task = NewTask(engine_, c.slots);
    if (c.stackSize == 0) {
      EXPECT_EQ(task, nullptr) << c.slots;
      continue;
    }
    ASSERT_NE(task, nullptr) << c.slots;
    EXPECT_EQ(task->stackSize, c.stackSize);
    EXPECT_EQ(task->sp, 0);
    EXPECT_EQ(task->state, kTaskNew);
    // The stack pool counts five bytes per slot, so a 96-slot stack shows as 480 bytes.
    EXPECT_EQ(Stats().currentBytes[kPoolStack], static_cast<int32_t>(c.stackSize * 5));
    EXPECT_EQ(Stats().currentBytes[kPoolTask], 64);
    // A new task is already registered under its id.
    EXPECT_EQ(FindTask(engine_, task->id), task);
    EndTask(engine_, task);
  }
}

TEST_F(TasksTest, NewTaskFailureIsAPlainFailure) {
  // First the record, then the stack fails: neither leaves anything behind.
  for (int32_t successes : {0, 1}) {
    // With 0 successes the task record's allocation fails; with 1 the record succeeds and the
    // stack's fails, and the record must then be given back.
    SetPoolAllocFailure(successes);
    EXPECT_EQ(NewTask(engine_, 10), nullptr) << successes;
    EXPECT_EQ(HashCount(engine_->tasks), 0u);
    EXPECT_EQ(Stats().currentBlocks[kPoolTask], 0);
    EXPECT_EQ(Stats().currentBlocks[kPoolStack], 0);
  }
  // The next request succeeds, so the injected failure does not outlast the call it hit.
  ScriptTask* task = NewTask(engine_, 10);
  ASSERT_NE(task, nullptr);
  EndTask(engine_, task);
}

// An ended task of the standard size serves the next one: it must come back as fresh as a new
// record and stack (no value, position, object or state of its last run), counted again, and a
// refused counting refuses it whole.
TEST_F(TasksTest, EndedTaskServesTheNextOneAsIfNew) {
  ScriptTask* first = NewTask(engine_, 10);
  ASSERT_NE(first, nullptr);
  const int32_t firstId = first->id;
  // Fills the first task with a text value, a position, an object, a caller row and a kind, all of
  // which must be gone when the record is reused.
  PushText(first, "left behind");
  PushInt(first, 7);
  first->pc = 40;
  ObjectInstance object{};
  first->thisObject = &object;
  first->callerModule = callerModule_;
  first->resultKind = kResultInt;
  StartTask(engine_, first);
  // A normal end: the caller row gets one answer and the text on the stack is released.
  FreeTask(engine_, first);
  EXPECT_EQ(gRecord.answers.size(), 1u);
  // The record kept for reuse no longer counts in the pools.
  EXPECT_EQ(Stats().currentBlocks[kPoolTask], 0);
  EXPECT_EQ(Stats().currentBlocks[kPoolStack], 0);
  EXPECT_EQ(Stats().currentBlocks[kPoolString], 0);

  // A spare record is waiting, yet the pool counting can still fail, and then no task at all may
  // be handed out.
  for (int32_t successes : {0, 1}) {
    SetPoolAllocFailure(successes);
    EXPECT_EQ(NewTask(engine_, 10), nullptr) << successes;
    EXPECT_EQ(HashCount(engine_->tasks), 0u);
    EXPECT_EQ(Stats().currentBlocks[kPoolTask], 0);
    EXPECT_EQ(Stats().currentBlocks[kPoolStack], 0);
  }

  ScriptTask* next = NewTask(engine_, 10);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next, first);  // the same record, taken from the heap no second time
  // A reused record must get a new id; the old id must no longer find it.
  EXPECT_NE(next->id, firstId);
  EXPECT_EQ(FindTask(engine_, next->id), next);
  EXPECT_EQ(FindTask(engine_, firstId), nullptr);
  EXPECT_EQ(next->stackSize, 32u);
  EXPECT_EQ(next->sp, 0);
  EXPECT_EQ(next->pc, 0u);
  EXPECT_EQ(next->thisObject, nullptr);
  EXPECT_EQ(next->callerModule, 0);
  EXPECT_EQ(next->resultKind, kResultNone);
  EXPECT_EQ(next->state, kTaskNew);
  // Every slot of the reused stack must be cleared to none with zero bits, not only those the
  // first task used.
  for (uint32_t k = 1; k <= next->stackSize; ++k) {
    EXPECT_EQ(next->stackTop[-int32_t(k)].type, kValueNone) << k;
    EXPECT_EQ(next->stackTop[-int32_t(k)].bits, 0u) << k;
  }
  EXPECT_EQ(Stats().currentBytes[kPoolStack], 32 * 5);
  EXPECT_EQ(Stats().currentBytes[kPoolTask], 64);
  EndTask(engine_, next);

  // A task whose stack grew leaves its record with a stack of the standard size.
  ScriptTask* deep = NewTask(engine_, 40);
  ASSERT_NE(deep, nullptr);
  // 40 rounds up to 64.
  EXPECT_EQ(deep->stackSize, 64u);
  EndTask(engine_, deep);
  // Ending the grown task gives back its stack counting.
  EXPECT_EQ(Stats().currentBlocks[kPoolStack], 0);
  ScriptTask* again = NewTask(engine_, 0);
  ASSERT_NE(again, nullptr);
  // The reused record comes back with a 32-slot stack, not the 64 it grew to.
  EXPECT_EQ(again->stackSize, 32u);
  EXPECT_EQ(Stats().currentBytes[kPoolStack], 32 * 5);
  EndTask(engine_, again);
  // Releases the record kept for reuse, emptying the spare list.
  FreeSpareTasks(engine_);
  EXPECT_EQ(engine_->spareTasks, nullptr);
}

// A task waiting for reuse still holds its stack while the engine lives on (a game that keeps
// its engine to the end, a fuzzing process): a leak checker must not find the stack lost.
TEST_F(TasksTest, AWaitingTaskStillHoldsItsStack) {
  ScriptTask* task = NewTask(engine_, 10);
  ASSERT_NE(task, nullptr);
  EndTask(engine_, task);
  // The ended task becomes the head of the spare list.
  ASSERT_EQ(engine_->spareTasks, task);
#ifdef KORVANE_LEAK_CHECK
  // The leak check returns nonzero when it finds leaked memory, so the spare record's stack must
  // still be reachable.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  ScriptTask* next = NewTask(engine_, 10);
  ASSERT_EQ(next, task);
  // A reused record carries no argument pointer from its last use.
  EXPECT_EQ(next->args, nullptr);
  PushInt(next, 5);
  EXPECT_EQ(next->stackTop[-1].type, kValueInt);
  EndTask(engine_, next);
  FreeSpareTasks(engine_);
  EXPECT_EQ(engine_->spareTasks, nullptr);
}

TEST_F(TasksTest, StackGrowthAndItsLimit) {
  struct Case { int32_t initial, request; bool grows; uint32_t size; };
  // With three values on a 32-slot stack a request of 33 gives 64 and 100 gives 128, and even a
  // request of 10, which already fits, grows to 64; a refused growth keeps the old size.
  const Case kCases[] = {
      {32, 33, true, 64},          {32, 100, true, 128},     {32, 10, true, 64},
      {16352, 16385, true, 16416}, {16384, 16385, false, 16384}, {32, INT_MAX, false, 32},
      {32, -4, false, 32},
  };
  for (const Case& c : kCases) {
    ScriptTask* task = NewTask(engine_, c.initial);
    ASSERT_NE(task, nullptr);
    // Texts "0", "1", "2", with "2" ending on top.
    for (int32_t k = 0; k < 3; ++k) PushText(task, std::to_string(k).c_str());
    ScriptValue* top = TaskTopSlot(task);
    // top is passed by address because growth moves the stack and must repoint it.
    EXPECT_EQ(GrowTaskStack(engine_, task, c.request, &top), c.grows) << c.initial << " + " << c.request;
    EXPECT_EQ(task->stackSize, c.size);
    EXPECT_EQ(top, TaskTopSlot(task));
    EXPECT_STREQ(GetValueString(&top[0]), "2");
    EXPECT_STREQ(GetValueString(&top[2]), "0");
    // The three values stay at the top end of the stack, whether or not it moved.
    EXPECT_EQ(top + 3, task->stackTop);
    EXPECT_EQ(Stats().currentBytes[kPoolStack], static_cast<int32_t>(c.size * 5));
    // Exactly one stack block is counted afterwards, so a grown stack's old block was given back.
    EXPECT_EQ(Stats().currentBlocks[kPoolStack], 1);
    EndTask(engine_, task);
  }
}

TEST_F(TasksTest, ModuleTableRefusesA33rdRow) {
  std::vector<int32_t> rows;
  // No resume callbacks are needed just to take rows.
  for (int k = 0; k < 40; ++k) rows.push_back(RegisterNativeModule(engine_, FakeDispatcher, kFakeNames, nullptr,
                                                                   nullptr, nullptr));
  // Rows 1 and 2 are taken in SetUp, so 29 more fill rows 3 to 31 and every later call returns 0.
  for (int k = 0; k < 29; ++k) EXPECT_EQ(rows[k], 3 + k);
  for (int k = 29; k < 40; ++k) EXPECT_EQ(rows[k], 0);
  EXPECT_EQ(engine_->moduleCount, kModuleRowCount);
  // The last row holds the last accepted registration.
  EXPECT_EQ(engine_->modules[31].names, kFakeNames);
  EXPECT_EQ(engine_->modules[31].reserved, 0u);
}

// A stand-in interpreter for the run-list pass, scripted per task id.
enum class Act { kRun, kWait, kEnd, kStop, kWake };
// A task id with no entry reads as kRun, the first enumerator, because operator[] inserts a
// value-initialized Act.
std::map<int32_t, Act> gActs;
std::vector<int32_t> gRan;
// Id of the task the kWake action resumes.
int32_t gWakeId = 0;

// Stands in for running one task: it logs the id, does the scripted action, and returns 0 only for
// kStop, which ends the pass.
int32_t ScriptedRunner(ScriptEngine* engine, ScriptTask* task) {
  gRan.push_back(task->id);
  switch (gActs[task->id]) {
    case Act::kRun: return 1;
    case Act::kWait: MakeTaskWait(engine, task); return 1;
    case Act::kEnd: FreeTask(engine, task); return 1;
    case Act::kStop: return 0;
    // Resumes another task through the engine's int resume with value 1, in the middle of the
    // pass.
    case Act::kWake: SEResumeInt(static_cast<uint32_t>(gWakeId), 1); return 1;
  }
  return 1;
}

TEST_F(TasksTest, RunPassVisitsEachReadyTaskOnce) {
  struct Case { std::vector<Act> acts; std::vector<int> ran; std::vector<int> left; };
  // Tasks are numbered 0, 1, 2 in run-list order; ran and left name them by that number.
  const Case kCases[] = {
      {{Act::kRun, Act::kRun, Act::kRun}, {0, 1, 2}, {0, 1, 2}},
      {{Act::kWait, Act::kRun, Act::kRun}, {0, 1, 2}, {1, 2}},   // first yields: pass goes on at the head
      {{Act::kRun, Act::kWait, Act::kRun}, {0, 1, 2}, {0, 2}},
      {{Act::kRun, Act::kEnd, Act::kEnd}, {0, 1, 2}, {0}},
      {{Act::kEnd, Act::kEnd, Act::kEnd}, {0, 1, 2}, {}},
      {{Act::kRun, Act::kStop, Act::kRun}, {0, 1}, {0, 1, 2}},
  };
  // Each case builds three ready tasks in run-list order and runs one pass over them.
  for (const Case& c : kCases) {
    gActs.clear();
    gRan.clear();
    std::vector<int32_t> ids;
    for (size_t k = 0; k < c.acts.size(); ++k) {
      ids.push_back(ReadyTask()->id);
      gActs[ids.back()] = c.acts[k];
    }
    RunTaskPass(engine_, ScriptedRunner);
    std::vector<int32_t> ran, left;
    for (int n : c.ran) ran.push_back(ids[n]);
    for (int n : c.left) left.push_back(ids[n]);
    EXPECT_EQ(gRan, ran);
    std::vector<int32_t> onList;
    // Walks the run list from its head sentinel, stopping at the tail sentinel.
    for (TaskNode* n = engine_->runList.head.succ; TaskNodeIsReal(n); n = n->succ) {
      onList.push_back(static_cast<ScriptTask*>(n)->id);
    }
    EXPECT_EQ(onList, left);
    while (ScriptTask* t = TaskListFirst(&engine_->runList)) EndTask(engine_, t);
    while (ScriptTask* t = TaskListFirst(&engine_->waitList)) EndTask(engine_, t);
  }
}

TEST_F(TasksTest, TaskWokenDuringAPassRunsInTheNextOne) {
  // The sleeper waits before the pass, so only a and b are on the run list when it starts.
  ScriptTask* sleeper = ReadyTask();
  ASSERT_EQ(CallNative(sleeper, kWait, {}), 1);
  gWakeId = sleeper->id;
  gActs.clear();
  gRan.clear();
  ScriptTask* a = ReadyTask();
  ScriptTask* b = ReadyTask();
  gActs[a->id] = Act::kWake;
  gActs[b->id] = Act::kRun;
  gActs[sleeper->id] = Act::kRun;
  RunTaskPass(engine_, ScriptedRunner);
  // The sleeper was woken during the pass but not run in it.
  EXPECT_EQ(gRan, (std::vector<int32_t>{a->id, b->id}));
  // Woken tasks go to the head of the run list.
  EXPECT_EQ(TaskListFirst(&engine_->runList), sleeper);
  gActs[a->id] = Act::kRun;
  gRan.clear();
  RunTaskPass(engine_, ScriptedRunner);
  // The next pass starts with the woken sleeper at the head.
  EXPECT_EQ(gRan, (std::vector<int32_t>{sleeper->id, a->id, b->id}));
}

TEST_F(TasksTest, DispatcherEndingItsOwnCallerReturnsZero) {
  ScriptTask* task = ReadyTask();
  // CallNative must return 0 and skip MakeTaskWait, since the task is already freed.
  EXPECT_EQ(CallNative(task, kKillSelf, {"x"}), 0);
  EXPECT_EQ(HashCount(engine_->tasks), 0u);
  EXPECT_TRUE(TaskListIsEmpty(&engine_->runList));
}

TEST_F(TasksTest, EndObjectTasksEndsThemOnBothLists) {
  ObjectInstance object{}, other{};
  ScriptTask* running = ReadyTask();
  ScriptTask* waiting = ReadyTask();
  ScriptTask* unrelated = ReadyTask();
  // Only the first two tasks belong to the object that is ended below.
  running->thisObject = &object;
  waiting->thisObject = &object;
  unrelated->thisObject = &other;
  waiting->callerModule = callerModule_;
  waiting->cookie = 5;
  waiting->resultKind = kResultString;
  // The waiting task has a caller row, so its end must send an answer.
  ASSERT_EQ(CallNative(waiting, kWait, {}), 1);
  EndObjectTasks(engine_, &object);
  // Only the unrelated task survives, still ready.
  EXPECT_EQ(HashCount(engine_->tasks), 1u);
  EXPECT_EQ(TaskListFirst(&engine_->runList), unrelated);
  EXPECT_TRUE(TaskListIsEmpty(&engine_->waitList));
  // Ended while waiting, the string-kind task answers its caller with null.
  EXPECT_EQ(gRecord.answers, (std::vector<std::string>{"text:5:null"}));
}

TEST_F(TasksTest, CorruptArgumentCountStaysInsideTheStack) {
  ScriptTask* task = ReadyTask();
  // Only the marker lies below the count, so a resume taking the count at face value would remove
  // slots outside the stack.
  PushInt(task, 500);  // claims 500 arguments with only the marker below it
  task->state = kTaskReady;
  MakeTaskWait(engine_, task);
  // The removal stops at the stack's start, taking the count and the marker, so sp goes to 0 and
  // the answer is pushed at -1.
  ModuleResumeInt(engine_->seModuleIndex, 3, static_cast<uint32_t>(task->id));
  EXPECT_EQ(task->sp, -1);
  EXPECT_EQ(TaskTopSlot(task)->i, 3);
  EXPECT_EQ(task->state, kTaskReady);
}

TEST_F(TasksTest, ReturnValueMovesWithoutReleasing) {
  ScriptTask* task = ReadyTask();
  ScriptValue text{};
  SetValueString(&text, "moved");
  StringObject* record = text.string;
  // The value is moved into the result: the source is cleared and the reference count stays at 1.
  ReturnValue(task, engine_, &text);
  EXPECT_EQ(text.type, kValueNone);
  EXPECT_EQ(task->result.string, record);
  EXPECT_EQ(record->refCount, 1u);
  // A later answer replaces the moved text.
  EXPECT_EQ(CallNative(task, kAnswerText, {}), 1);
  EXPECT_STREQ(GetValueString(&task->result), "now");
}

// A native whose caller ends during the call (a handler of an event it raised kills the task, or
// deletes its object): the task is gone at once for every search, but its record and stack are
// the call's, kept until it returns and only then given back. Whichever way the caller ends, the
// native still reads its argument, its answer reaches nobody, nothing runs on in the ended task,
// and the next task is served from the memory given back (the fixture's counters see the rest).
class NativeCallEnds : public ScriptRunTest {
 protected:
  static inline const char* const kEndNames[] = {"E_EndCaller", nullptr};
  // Kept in statics because the dispatcher is a plain function with no access to the fixture.
  static inline ScriptEngine* engine = nullptr;
  // How the caller is ended, set per case.
  static inline void (*end)(ScriptEngine* engine, ScriptTask* task) = nullptr;
  // The argument text the dispatcher read after ending its caller.
  static inline std::string seen;

  void SetUp() override {
    ScriptRunTest::SetUp();
    engine = engine_;
    ASSERT_NE(RegisterNativeModule(engine_, EndCaller, kEndNames, nullptr, nullptr, nullptr), 0);
  }

  // Ends its own caller, checks that no search finds it, still reads the first argument and
  // answers 7; returning 1 leaves it to the run loop to drop the answer of an ended task.
  static int32_t EndCaller(int32_t, ScriptTask* task, int32_t, int32_t argCount, ScriptValue* args) {
    const int32_t id = task->id;
    end(engine, task);
    EXPECT_EQ(FindTask(engine, id), nullptr);
    // An ended task gives 0, so no resume could be sent to it.
    EXPECT_EQ(CallingTaskId(engine, task), 0) << "an ended caller is nobody to wake";
    // Reads the argument after the end, so a freed stack would show here.
    seen = argCount > 0 && ValueIsText(&args[0]) ? GetValueString(&args[0]) : "(none)";
    ReturnInt(task, engine, 7);
    return 1;
  }
};

TEST_F(NativeCallEnds, TheEndedCallerIsKeptUntilTheCallReturnsWhicheverWayItEnded) {
  struct Case {
    const char* what;
    void (*end)(ScriptEngine* engine, ScriptTask* task);
  };
  const Case kCases[] = {
      {"a handler kills it", [](ScriptEngine* e, ScriptTask* t) { KillTaskById(e, t->id); }},
      {"a handler deletes its object", [](ScriptEngine* e, ScriptTask* t) { EndObjectTasks(e, t->thisObject); }},
      {"two handlers kill it",
       [](ScriptEngine* e, ScriptTask* t) {
         const int32_t id = t->id;
         KillTaskById(e, id);
         KillTaskById(e, id);
       }},
      {"it ends, then memory runs low",
       [](ScriptEngine* e, ScriptTask* t) {
         EndTask(e, t);
         FreeSpareTasks(e);
       }},
  };
  // Main pushes "kept" and a count of 1 before calling E_EndCaller; the T_Log call after it runs
  // only if the ended task goes on. Next returns 5.
  ASSERT_TRUE(Load(".func Main main frame=8\nmain:\n  check 8\n  pushs \"kept\"\n  push1\n  native E_EndCaller\n"
                   "  push1\n  native T_Log\n  pop\n  push0\n  ret\n"
                   ".func Next next frame=8\nnext:\n  check 8\n  pushi 5\n  ret\n"))
      << error_;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    end = c.end;
    seen.clear();
    // Both the log and the argument are cleared so each case checks only its own run.
    log_.clear();
    Call("Main");
    EXPECT_EQ(seen, "kept") << "the argument slot lost its value before the call returned";
    EXPECT_TRUE(log_.empty()) << "the ended task ran on";
    // 7 is the dispatcher's answer, which must be dropped.
    for (const std::string& result : results_) EXPECT_NE(result, "7") << "the ended task's answer reached its caller";
    EXPECT_EQ(HashCount(engine_->tasks), 0u);
    // A new task must run from the record and stack the ended one gave back.
    EXPECT_EQ(Call("Next"), "5");
  }
}

}  // namespace
