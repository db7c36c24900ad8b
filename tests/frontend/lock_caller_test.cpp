// A "NotifyTargetLock" handler that ends the task whose INS_CockpitSetTracking raised it (kills
// the task, or deletes the object whose method it runs): the native's answer, which comes after
// the event, reaches nobody. Neither the ended task's record (freed and poisoned while the
// event's frees are held, which the sanitizer sees) nor a task that took that record over
// (answered in the ended task's place, which any build sees) is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm/assembler.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit_world.h"
#include "script/loader.h"
#include "script/script_calls.h"
#include "script/tasks.h"
#include "universe/object_classes.h"

namespace {

// G 0: the caller's task id; G 1: the caller's object; G 2: what the handler does (1 kills the
// caller's task, 2 deletes its object); G 3: the handler ran.
const char* const kStory = R"(
.global int 0
.global int 0
.global int 0
.global int 0
.class 150
.method NotifyTargetLock lock frame=8 params=2
.end
.class 20
.method Track track frame=8 params=2
.end
.func Main main frame=8 params=3
main:                           ; (what the handler does, cockpit, target)
  check 8
  ldl 4
  mvg 2
  ldl 6                         ; the target
  ldl 6                         ; the cockpit
  push2
  newc 20
  dup
  mvg 1
  callobj track
  ret
track:                          ; (cockpit, target), a method of the object
  check 8
  push0
  native SE_GetTaskID
  mvg 0
  ldl 5
  ldl 5
  push2
  native INS_CockpitSetTracking
  ret
lock:
  check 8
  push1
  mvg 3
  push0
  native T_Prepare
  pop
  ldg 2
  push1
  jne deleteit
  ldg 0
  push1
  native SE_KillTask
  pop
  jmp done
deleteit:
  ldg 1
  delete
done:
  push0
  native T_TakeOver
  pop
  push0
  ret
)";

class LockCaller : public CockpitWorld {
 protected:
  static inline LockCaller* current_ = nullptr;
  static inline const char* const kTestNames[] = {"T_Prepare", "T_TakeOver", nullptr};

  void SetUp() override {
    CockpitWorld::SetUp();
    current_ = this;
    script_->seModuleIndex =
        RegisterNativeModule(script_, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString, SEResumeValue);
    InitCockpitModule();
    RegisterNativeModule(script_, Dispatch, kTestNames, nullptr, nullptr, nullptr);
    // The game's own event, not the world's recorder.
    gCockpitTrackingOutputs.notifyTargetLock = savedOutputs_.notifyTargetLock;
    const AsmResult assembled = Assemble(kStory);
    ASSERT_TRUE(assembled.ok) << assembled.error;
    ASSERT_TRUE(LoadScriptStoreFromMemory(script_, "lock", assembled.bytes.data(),
                                          static_cast<uint32_t>(assembled.bytes.size())));
    carrier_ = Object(70, kClassShip);
    Object(71, kClassShip);
    cockpit_ = NewCockpit();
    ASSERT_NE(cockpit_, nullptr);
    cockpit_->cockpitRefObject = carrier_;
  }

  void TearDown() override {
    UnloadScriptStore(script_);
    current_ = nullptr;
    CockpitWorld::TearDown();
  }

  // T_Prepare: with `fillSpares_`, the engine keeps as many ended tasks as it will, so the
  // caller's record, ended next, goes back to the heap. T_TakeOver: with `takeOver_`, a new task
  // (given the ended caller's record, the first kept one) is left waiting in a native call.
  static int32_t Dispatch(int32_t, ScriptTask* task, int32_t function, int32_t, ScriptValue*) {
    LockCaller* self = current_;
    ScriptEngine* engine = self->script_;
    if (function == 0 && self->fillSpares_) {
      std::vector<ScriptTask*> made;
      for (int k = 0; k < 8; ++k) made.push_back(NewTask(engine, 0));
      for (ScriptTask* t : made) EndTask(engine, t);
    }
    if (function == 1 && self->takeOver_) {
      ScriptTask* heir = NewTask(engine, 0);
      EXPECT_NE(heir, nullptr);
      if (heir) {
        --heir->sp;
        SetValueInt(TaskTopSlot(heir), 0);  // a native call of no arguments
        MakeTaskWait(engine, heir);
        self->heir_ = heir;
        self->heirId_ = heir->id;
      }
    }
    ReturnInt(task, engine, 0);
    return 1;
  }

  SpaceObject* carrier_ = nullptr;
  CockpitRecord* cockpit_ = nullptr;
  bool fillSpares_ = false;
  bool takeOver_ = false;
  ScriptTask* heir_ = nullptr;
  int32_t heirId_ = 0;
};

TEST_F(LockCaller, AHandlerThatEndsTheCallerLeavesTheNativesAnswerUndelivered) {
  struct Case {
    const char* name;
    int32_t handler;  // 1 kills the caller's task, 2 deletes its object
    bool fillSpares;  // the caller's record goes back to the heap
    bool takeOver;    // a new task takes the caller's record over
  };
  const Case kCases[] = {
      {"kill, the record taken over", 1, false, true},
      {"delete, the record taken over", 2, false, true},
      {"kill, the record freed", 1, true, false},
      {"delete, the record freed", 2, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fillSpares_ = c.fillSpares;
    takeOver_ = c.takeOver;
    heir_ = nullptr;
    FreeSpareTasks(script_);
    const uint32_t endsBefore = script_->taskEnds;
    ASSERT_TRUE(CallScriptFunction(0, 0, 0, "Main", kResultInt, 3, c.handler, static_cast<int32_t>(cockpit_->handle),
                                   71));
    EXPECT_GT(script_->taskEnds, endsBefore);
    EXPECT_TRUE(TaskListIsEmpty(&script_->runList)) << "a task was answered in the ended caller's place";
    if (c.takeOver) {
      ASSERT_NE(heir_, nullptr);
      ASSERT_EQ(FindTask(script_, heirId_), heir_);
      EXPECT_EQ(heir_->state, kTaskWaiting);
      EXPECT_EQ(heir_->hasResult, 0);
      EndTask(script_, heir_);
    }
    // The lock itself is taken: the cockpit and the target are still there.
    EXPECT_EQ(cockpit_->trackMode, kTrackObject);
    CockpitSetTracking(cockpit_, kTrackNone, nullptr);
  }
}

}  // namespace
