// Crash handling: exception names, the machine-stack dump layout, the story call stack of a
// running assembled story (walked from inside one of its native calls), the log and dump files
// written by the filter, real faults in child processes that leave both files and still end (a
// fault taken inside the heap among them), a link or a pipe at the log's name (never written
// through, never holding the crash), a fault in a first start whose game folder cannot take the
// files (they go to the user data folder, made by the crash when the start had not made it yet),
// and the critical-error box.
#include "app/crash.h"
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/game_main.h"
#include "app/game_services.h"
#include "asm/assembler.h"
#include "core/byte_order.h"
#include "core/system_block.h"
#include "engine_types/demo_universe_types.h"
#include "platform/gpu.h"
#include "platform/memory_status.h"
#include "platform/registry.h"
#include "support/heap_calls.h"
#include "support/script_runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"
#include "support/written_names.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string Hex6(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06x", value);
  return text;
}

// Runs the test's body in the current folder of its own temp folder.
class InTempFolder {
 public:
  InTempFolder() {
    char* old = getcwd(nullptr, 0);
    old_ = old ? old : ".";
    std::free(old);
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "chdir";
  }
  ~InTempFolder() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string old_;
};

TEST(Crash, ExceptionNames) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  const Case kCases[] = {
      {0xC0000005, "Access violation"},
      {0x80000003, "Unhandled breakpoint"},
      {0xC000008E, "Floating point division by zero"},
      {0xC0000094, "Integer division by zero"},
      {0xC000001D, "Unknown exception"},
      {0xC0000095, "Unknown exception"},
      {0, "Unknown exception"},
  };
  for (const Case& c : kCases) EXPECT_STREQ(GetExceptionName(c.code), c.name) << std::hex << c.code;
}

TEST(Crash, FaultSignalsMapToTheirExceptionCodes) {
  struct Case {
    int signal;
    int code;
    uint32_t exception;
  };
  const Case kCases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGBUS, BUS_ADRERR, 0xC0000005}, {SIGFPE, FPE_INTDIV, 0xC0000094},
      {SIGFPE, FPE_FLTDIV, 0xC000008E},   {SIGTRAP, 0, 0x80000003},         {SIGILL, ILL_ILLOPN, 0xC000001D},
      {SIGABRT, SI_TKILL, 0x40000015},
  };
  for (const Case& c : kCases) EXPECT_EQ(OsCrashExceptionCode(c.signal, c.code), c.exception) << c.signal;
}

TEST(Crash, StackDumpLinesOfThirtyTwoBytesAndAPaddedLastLine) {
  unsigned char bytes[40];
  for (int k = 0; k < 26; ++k) bytes[k] = uint8_t('A' + k);
  const unsigned char tail[] = {0x00, 0x01, 0x7E, 0x7F, 0x20, 0x0A};
  std::memcpy(bytes + 26, tail, sizeof tail);
  for (int k = 0; k < 8; ++k) bytes[32 + k] = uint8_t('0' + k);
  std::string out;
  CrashStream stream;
  CrashStreamToSink(&stream, &out);
  DumpMachineStack(&stream, bytes, sizeof bytes);
  CrashStreamClose(&stream);
  EXPECT_EQ(out,
            "Stack dump:\r\n"
            "41424344 45464748 494a4b4c 4d4e4f50 51525354 55565758 595a0001 7e7f200a   "
            "ABCD EFGH IJKL MNOP QRST UVWX YZ.. ~. . \r\n"
            "30313233 34353637 -------- -------- -------- -------- -------- --------   0123 4567 \r\n"
            "\r\n"
            "\r\n");
}

TEST(Crash, StackDumpOfNoBytesIsItsHeadingOnly) {
  std::string out;
  CrashStream stream;
  CrashStreamToSink(&stream, &out);
  DumpMachineStack(&stream, nullptr, 0);
  CrashStreamClose(&stream);
  EXPECT_EQ(out, "Stack dump:\r\n\r\n\r\n");
}

// ---- The story call stack -----------------------------------------------------------------

// Main(a, b) calls Run("deep", 7) on the static object of class 12 by name, which calls the
// native T_Probe; the native either dumps the story stack or faults, as the test chose.
constexpr char kStory[] = R"(
.func Main main params=2
.class 12
.method Run run params=2
.end
main:
  pushb 7
  pushs "deep"
  push2
  pushb 12
  callname Run
back:
  ret
run:
  ldl 5
  push1
  native T_Probe
after:
  ret
)";

enum ProbeAction { kProbeDump, kProbeSegfault, kProbeDivide, kProbeBreakpoint, kProbeSegfaultInsideTheHeap };

// Both faults are made by the instruction itself, so no sanitizer check comes before the
// processor's trap.
void FaultByNullWrite() { asm volatile("xorl %%eax, %%eax\n\tmovl $1, (%%rax)" ::: "eax", "memory"); }

void FaultByDivision() {
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx", "cc");
}

void FaultByBreakpoint() { asm volatile("int3"); }

class StoryStack : public ScriptRunTest {
 protected:
  static inline StoryStack* self_ = nullptr;
  static inline const char* const kProbeNames[] = {"T_Probe", nullptr};

  void SetUp() override {
    ScriptRunTest::SetUp();
    self_ = this;
    probeModule_ = RegisterNativeModule(engine_, Probe, kProbeNames, nullptr, nullptr, nullptr);
    ASSERT_GT(probeModule_, 0);
  }
  void TearDown() override {
    self_ = nullptr;
    ScriptRunTest::TearDown();
  }

  static int32_t Probe(int32_t, ScriptTask* task, int32_t, int32_t, ScriptValue*) {
    switch (self_->action_) {
      case kProbeDump: {
        CrashStream stream;
        CrashStreamToSink(&stream, &self_->dump_);
        DumpStoryStack(&stream);
        CrashStreamClose(&stream);
        break;
      }
      case kProbeSegfault: FaultByNullWrite(); break;
      case kProbeDivide: FaultByDivision(); break;
      case kProbeBreakpoint: FaultByBreakpoint(); break;
      case kProbeSegfaultInsideTheHeap: FaultInsideTheHeap(FaultByNullWrite); break;
    }
    ReturnInt(task, self_->engine_, 0);
    return 1;
  }

  // The lines the story's stack gives while T_Probe runs.
  std::string ExpectedStack() const {
    return "Story call stack dump:\r\n"
           "[000000]->[" + Hex6(AsmLabel(asm_, "back")) + "]Main(3, 4)\r\n" +
           "[" + Hex6(AsmLabel(asm_, "back")) + "]->[" + Hex6(AsmLabel(asm_, "after")) +
           "]#12[12].Run('deep', 7)\r\n";
  }

  int32_t probeModule_ = 0;
  ProbeAction action_ = kProbeDump;
  std::string dump_;
};

TEST_F(StoryStack, EveryCallFrameOfTheRunningTaskOutermostFirst) {
  ASSERT_TRUE(Load(kStory)) << error_;
  action_ = kProbeDump;
  EXPECT_EQ(Call("Main", {3, 4}), "0");
  EXPECT_EQ(dump_, ExpectedStack());
}

TEST_F(StoryStack, NoEngineAndNoTaskHaveTheirOwnLines) {
  std::string out;
  CrashStream stream;
  CrashStreamToSink(&stream, &out);
  DumpStoryStack(&stream);
  ScriptEngine* engine = gScriptEngine;
  gScriptEngine = nullptr;
  DumpStoryStack(&stream);
  gScriptEngine = engine;
  // A current-task pointer that is no registered task is never followed.
  ScriptTask stranger{};
  engine_->currentTask = &stranger;
  DumpStoryStack(&stream);
  engine_->currentTask = nullptr;
  CrashStreamClose(&stream);
  EXPECT_EQ(out, "No story task running\r\nStory Engine not active\r\nNo story task running\r\n");
}

TEST_F(StoryStack, AStackTopOutsideTheStackIsNotWalked) {
  ASSERT_TRUE(Load(kStory)) << error_;
  ScriptTask* task = Start("Main", {3, 4});
  ASSERT_NE(task, nullptr);
  engine_->currentTask = task;
  std::string entry = Hex6(task->pc);
  const int32_t sane = task->sp;
  struct Case {
    int32_t sp;
    std::string frames;
  };
  const Case kCases[] = {
      {sane, "[000000]->[" + entry + "]Main(3, 4)\r\n"},
      {5, "[000000]->[" + entry + "]Main(<invalid num args>)\r\n"},
      {-int32_t(task->stackSize) - 1, "[000000]->[" + entry + "]Main(<invalid num args>)\r\n"},
  };
  for (const Case& c : kCases) {
    task->sp = c.sp;
    std::string out;
    CrashStream stream;
    CrashStreamToSink(&stream, &out);
    DumpStoryStack(&stream);
    CrashStreamClose(&stream);
    EXPECT_EQ(out, "Story call stack dump:\r\n" + c.frames) << c.sp;
  }
  task->sp = sane;
  engine_->currentTask = nullptr;
  KillTaskById(engine_, task->id);
}

TEST_F(StoryStack, FrameLinesOfDamagedFrames) {
  ASSERT_TRUE(Load(kStory)) << error_;
  ScriptValue values[4] = {};
  SetValueInt(&values[0], 2);
  SetValueInt(&values[1], 10);
  SetValueInt(&values[2], -3);
  ScriptValue tooMany[2] = {};
  SetValueInt(&tooMany[0], 5);
  ScriptValue notCounted[1] = {};
  SetValuePoolString(&notCounted[0], AsmString(asm_, "deep"));
  const ObjectInstance* global = &engine_->classes[0];
  const ObjectInstance* class12 = FindScriptObject(engine_, 12);
  ASSERT_NE(class12, nullptr);
  ObjectInstance instance{-5, 1, const_cast<ScriptClassRecord*>(&engine_->classes[1]), nullptr};
  struct Case {
    uint32_t position;
    const ObjectInstance* object;
    uint32_t previous;
    const ScriptValue* values;
    int64_t available;
    std::string line;
  };
  uint32_t after = AsmLabel(asm_, "after");
  const Case kCases[] = {
      {after, class12, 0x1234, values, 4, "[001234]->[" + Hex6(after) + "]#12[12].Run(10, -3)"},
      {after, &instance, 1, values, 4, "[000001]->[" + Hex6(after) + "]#-5(12)[12].Run(10, -3)"},
      {after, global, 0, nullptr, 0, "[000000]->[" + Hex6(after) + "]Run(<invalid num args>)"},
      // A count larger than the stack holds is not believed.
      {after, global, 0, tooMany, 2, "[000000]->[" + Hex6(after) + "]Run(<invalid num args>)"},
      {after, global, 0, notCounted, 1, "[000000]->[" + Hex6(after) + "]Run(<invalid num args>)"},
      // A position in no method has no name.
      {0, nullptr, 0, values, 3, "[000000]->[000000]<invalid function name>(10, -3)"},
      {0xFFFFFF, global, 0, values, 0, "[000000]->[ffffff]Run(<invalid num args>)"},
  };
  for (const Case& c : kCases) {
    std::string out;
    CrashStream stream;
    CrashStreamToSink(&stream, &out);
    DumpScriptFrame(&stream, c.position, c.object, c.previous, c.values, c.available);
    CrashStreamClose(&stream);
    EXPECT_EQ(out, c.line + "\r\n");
  }
  ReleaseValue(&notCounted[0]);
}

// ---- The filter's files ---------------------------------------------------------------------

struct DumpFile {
  bool ok = false;
  uint32_t signal = 0, exceptionCode = 0, segment = 0;
  uint64_t instructionPointer = 0, stackPointer = 0;
  std::vector<std::pair<std::string, uint64_t>> registers;
  std::string stack;
};

uint64_t Load64(const unsigned char* p) { return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4); }

DumpFile ParseDump(const std::string& bytes) {
  DumpFile dump;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  if (size < 52 || bytes.compare(0, 4, "KCDM") != 0 || LoadBE32(p + 4) != kCrashDumpVersion) return dump;
  dump.signal = LoadBE32(p + 8);
  dump.exceptionCode = LoadBE32(p + 16);
  dump.segment = LoadBE32(p + 20);
  dump.instructionPointer = Load64(p + 24);
  dump.stackPointer = Load64(p + 40);
  uint32_t count = LoadBE32(p + 48);
  size_t at = 52;
  if (count > 64 || size < at + 16 * size_t(count) + 4) return dump;
  for (uint32_t k = 0; k < count; ++k, at += 16)
    dump.registers.emplace_back(std::string(bytes.data() + at, strnlen(bytes.data() + at, 8)), Load64(p + at + 8));
  uint32_t length = LoadBE32(p + at);
  at += 4;
  if (size != at + length + 4 || bytes.compare(at + length, 4, "/KCD") != 0) return dump;
  dump.stack = bytes.substr(at, length);
  dump.ok = true;
  return dump;
}

CrashContext FakeContext(uint32_t code, const void* stack, size_t stackLength) {
  CrashContext context{};
  context.exceptionCode = code;
  context.signal = SIGSEGV;
  context.codeSegment = 0x33;
  context.instructionPointer = 0x00007f0012345678ull;
  context.stackPointer = reinterpret_cast<uint64_t>(stack);
  context.stackEnd = stack ? context.stackPointer + stackLength : 0;
  for (int k = 0; k < kCrashRegisterCount; ++k) {
    static const char* const kNames[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",
                                         "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "eflags"};
    context.registerNames[k] = kNames[k];
    context.registers[k] = 0x1000u + unsigned(k);
  }
  return context;
}

TEST(CrashFilter, WritesTheLogLayoutAndTheDump) {
  InTempFolder folder;
  ScriptEngine* engine = gScriptEngine;
  gScriptEngine = nullptr;
  unsigned char stack[40];
  for (int k = 0; k < 40; ++k) stack[k] = uint8_t(k);
  CrashContext context = FakeContext(0xC0000005, stack, sizeof stack);
  CrashExceptionFilter(&context);
  gScriptEngine = engine;

  std::vector<std::string> lines = SplitLines(ReadFile(folder.dir().File("VexaCrash.log")));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], std::string(38, '='));
  EXPECT_EQ(lines[1].rfind("Crash event occurred on ", 0), 0u);
  EXPECT_EQ(lines[1].size(), std::strlen("Crash event occurred on ") + 24);
  EXPECT_NE(lines[2].find("test_app_crash"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "The exception \"Access violation\" (0xc0000005) was caused at address 0033:00007f0012345678");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], std::string("Process owned by user: ") + OsCrashUserName());
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Story Engine not active");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "Stack dump:");
  EXPECT_EQ(lines[10].substr(0, 17), "00010203 04050607");
  EXPECT_EQ(lines[11].substr(0, 18), "20212223 24252627 ");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[14], std::string(38, '='));
  EXPECT_EQ(lines[15], "");
  EXPECT_EQ(lines[16], "");

  DumpFile dump = ParseDump(ReadFile(folder.dir().File("VexaCrash.dmp")));
  ASSERT_TRUE(dump.ok);
  EXPECT_EQ(dump.exceptionCode, 0xC0000005u);
  EXPECT_EQ(dump.segment, 0x33u);
  EXPECT_EQ(dump.instructionPointer, 0x00007f0012345678ull);
  ASSERT_EQ(dump.registers.size(), size_t(kCrashRegisterCount));
  EXPECT_EQ(dump.registers[16], std::make_pair(std::string("rip"), uint64_t(0x1010)));
  EXPECT_EQ(dump.stack, std::string(reinterpret_cast<const char*>(stack), sizeof stack));
}

TEST(CrashFilter, UnknownStackEndAndAnyOtherCodeAndTheSecondCrashReplacesBoth) {
  InTempFolder folder;
  ScriptEngine* engine = gScriptEngine;
  gScriptEngine = nullptr;
  unsigned char stack[4096] = {};
  CrashContext first = FakeContext(0xC0000005, stack, sizeof stack);
  CrashExceptionFilter(&first);
  CrashContext second = FakeContext(0xC000001D, nullptr, 0);
  CrashExceptionFilter(&second);
  gScriptEngine = engine;

  std::string log = ReadFile(folder.dir().File("VexaCrash.log"));
  std::vector<std::string> lines = SplitLines(log);
  ASSERT_EQ(lines.size(), 13u) << log;
  EXPECT_EQ(lines[3], "The exception \"Unknown exception\" (0xc000001d) was caused at address 0033:00007f0012345678");
  EXPECT_EQ(lines[9], "WARNING: failed to generate stack dump!");
  EXPECT_EQ(log.find("Stack dump:"), std::string::npos);
  DumpFile dump = ParseDump(ReadFile(folder.dir().File("VexaCrash.dmp")));
  ASSERT_TRUE(dump.ok);
  EXPECT_EQ(dump.exceptionCode, 0xC000001Du);
  EXPECT_EQ(dump.stack.size(), 0u);
}

// When the current folder cannot take the crash files, they go to the user's data folder and the
// console says where; a link standing in a file's place is never written through.
TEST(CrashFilter, FilesTheCurrentFolderCannotTakeGoToTheUserDataFolder) {
  struct Case {
    const char* what;
    void (*block)(const TempDir& here, const TempDir& elsewhere);  // what stands in the files' place
  };
  const Case kCases[] = {
      {"links to files elsewhere",
       [](const TempDir& here, const TempDir& elsewhere) {
         elsewhere.Write("precious.txt", "keep me");
         for (const char* name : {"VexaCrash.log", "VexaCrash.dmp"}) {
           ASSERT_EQ(symlink(elsewhere.File("precious.txt").c_str(), here.File(name).c_str()), 0);
         }
       }},
      {"folders of the files' names",
       [](const TempDir& here, const TempDir&) {
         for (const char* name : {"VexaCrash.log", "VexaCrash.dmp"}) {
           ASSERT_EQ(mkdir(here.File(name).c_str(), 0755), 0);
         }
       }},
  };
  // The user data folder is worked out once per process, so one documents folder serves all cases.
  static TempDir documents;
  ScopedEnv env("XDG_DOCUMENTS_DIR", documents.path().c_str());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    InTempFolder folder;
    TempDir elsewhere;
    SystemBlock block{};
    block.product = &kProductRecord;
    SystemBlock* savedSystem = gSystem;
    gSystem = &block;
    RememberCrashFallbackFolder();  // as the game's start does once it knows its product
    c.block(folder.dir(), elsewhere);
    ScriptEngine* engine = gScriptEngine;
    gScriptEngine = nullptr;
    unsigned char stack[40] = {};
    CrashContext context = FakeContext(0xC0000005, stack, sizeof stack);
    ::testing::internal::CaptureStderr();
    CrashExceptionFilter(&context);
    const std::string note = ::testing::internal::GetCapturedStderr();
    gScriptEngine = engine;
    gSystem = savedSystem;

    const std::string userFolder = documents.path() + "/Korvane/" + kProductRecord.folderName;
    EXPECT_EQ(note, "Crash files written to the user data folder: " + userFolder + "\n");
    std::vector<std::string> lines = SplitLines(ReadFile(userFolder + "/VexaCrash.log"));
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[3], "The exception \"Access violation\" (0xc0000005) was caused at address 0033:00007f0012345678");
    EXPECT_TRUE(ParseDump(ReadFile(userFolder + "/VexaCrash.dmp")).ok);
    if (std::strcmp(c.what, "links to files elsewhere") == 0) {
      EXPECT_EQ(elsewhere.Read("precious.txt"), "keep me");
    }
  }
}

// The folder the console line names as the crash files' place; empty when there is no such line.
std::string NamedCrashFolder(const std::string& errors) {
  const std::string lead = "Crash files written to the user data folder: ";
  const size_t at = errors.find(lead);
  if (at == std::string::npos) return "";
  const size_t end = errors.find('\n', at);
  return errors.substr(at + lead.size(), end == std::string::npos ? std::string::npos : end - at - lead.size());
}

// A link, a second name of a user's file or a pipe left at the log's or the dump's name: the
// filter never writes through the link nor waits on the pipe; that file goes to the user data
// folder (the console says where), the other stays in the current folder, the user's file is
// unchanged and the thing is left as it was.
TEST(CrashFilter, ALinkOrAPipeAtACrashFilesNameIsNeverWrittenThrough) {
  static TempDir documents;
  ScopedEnv env("XDG_DOCUMENTS_DIR", documents.path().c_str());
  struct Case {
    const char* blocked;  // the crash file whose name the thing stands at
    const WrittenNameBlockers::Blocker* blocker;
  };
  std::vector<Case> cases;
  for (const char* blocked : {"VexaCrash.log", "VexaCrash.dmp"}) {
    for (const WrittenNameBlockers::Blocker& blocker : WrittenNameBlockers::All()) cases.push_back({blocked, &blocker});
  }
  for (const Case& c : cases) {
    const WrittenNameBlockers::Blocker& blocker = *c.blocker;
    SCOPED_TRACE(std::string(c.blocked) + ": " + blocker.what);
    InTempFolder folder;
    WrittenNameBlockers names;
    const std::string at = folder.dir().File(c.blocked);
    const std::vector<int> kept = blocker.make(names, at);
    const ChildOutcome end = RunInChild(
        [&] {
          SystemBlock block{};
          block.product = &kProductRecord;
          gSystem = &block;
          RememberCrashFallbackFolder();
          gScriptEngine = nullptr;
          unsigned char stack[40] = {};
          CrashContext context = FakeContext(0xC0000005, stack, sizeof stack);
          CrashExceptionFilter(&context);
        },
        60);
    WrittenNameBlockers::CloseAll(kept);
    EXPECT_TRUE(names.UserFilesUntouched());
    EXPECT_TRUE(blocker.stands(names, at)) << "the thing at the name was replaced";
    ASSERT_TRUE(end.finished) << "the crash filter hung";
    EXPECT_EQ(end.status, 0) << end.errors;
    const std::string place = NamedCrashFolder(end.errors);
    EXPECT_FALSE(place.empty()) << end.errors;
    if (place.empty()) continue;
    const bool logBlocked = std::strcmp(c.blocked, "VexaCrash.log") == 0;
    const std::string logFolder = logBlocked ? place : folder.dir().path();
    std::vector<std::string> lines = SplitLines(ReadFile(logFolder + "/VexaCrash.log"));
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[3], "The exception \"Access violation\" (0xc0000005) was caused at address 0033:00007f0012345678");
    EXPECT_TRUE(ParseDump(ReadFile((logBlocked ? folder.dir().path() : place) + "/VexaCrash.dmp")).ok);
    std::remove((place + "/VexaCrash.log").c_str());
    std::remove((place + "/VexaCrash.dmp").c_str());
  }
}

// ---- Real faults ----------------------------------------------------------------------------

// The child's end: killed by a signal, or ended by a memory checker's own report after the
// files were written; never a normal end, never still running.
struct ChildEnd {
  bool finished = false;
  bool signalled = false;
  int signal = 0;
  int status = 0;
};

ChildEnd WaitForChild(pid_t child) {
  ChildEnd end;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      end.finished = true;
      end.signalled = WIFSIGNALED(status);
      end.signal = end.signalled ? WTERMSIG(status) : 0;
      end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return end;
}

TEST_F(StoryStack, RealFaultsInAStoryNativeLeaveBothFilesAndEndTheProcess) {
  ASSERT_TRUE(Load(kStory)) << error_;
  struct Case {
    ProbeAction action;
    bool install;  // false: only the install made before the program's entry
    int signal;
    const char* exception;
  };
  const Case kCases[] = {
      {kProbeSegfault, false, SIGSEGV, "\"Access violation\" (0xc0000005)"},
      {kProbeSegfault, true, SIGSEGV, "\"Access violation\" (0xc0000005)"},
      {kProbeDivide, true, SIGFPE, "\"Integer division by zero\" (0xc0000094)"},
      {kProbeBreakpoint, true, SIGTRAP, "\"Unhandled breakpoint\" (0x80000003)"},
  };
  TempDir folder;
  int round = 0;
  for (const Case& c : kCases) {
    ++round;
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (chdir(folder.path().c_str()) != 0) _exit(90);
      if (c.install && !InstallCrashFilter()) _exit(91);
      action_ = c.action;
      Call("Main", {3, 4});
      _exit(92);  // the fault did not end the process
    }
    ChildEnd end = WaitForChild(child);
    ASSERT_TRUE(end.finished) << "the crashed child hung";
    EXPECT_TRUE(end.signalled || (end.status != 0 && end.status < 90)) << "status " << end.status;
    if (end.signalled) {
      EXPECT_EQ(end.signal, c.signal);
    }

    std::string log = ReadFile(folder.File("VexaCrash.log"));
    std::vector<std::string> lines = SplitLines(log);
    ASSERT_GT(lines.size(), 14u) << log;
    // Each crash replaces the log of the one before.
    EXPECT_EQ(log.find("Crash event occurred on "), log.rfind("Crash event occurred on "));
    std::string fault = std::string("The exception ") + c.exception + " was caused at address ";
    ASSERT_EQ(lines[3].rfind(fault, 0), 0u) << lines[3];
    std::string where = lines[3].substr(fault.size());
    ASSERT_EQ(where.size(), 4u + 1 + 16) << where;
    EXPECT_EQ(where.substr(0, 5), "0033:");
    uint64_t address = std::stoull(where.substr(5), nullptr, 16);
    EXPECT_EQ(log.find(ExpectedStack()), log.find("Story call stack dump:")) << log;
    EXPECT_NE(log.find(ExpectedStack()), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nStack dump:\r\n"), std::string::npos);
    EXPECT_EQ(lines.size() >= 3 ? lines[lines.size() - 3] : "", std::string(38, '='));

    DumpFile dump = ParseDump(ReadFile(folder.File("VexaCrash.dmp")));
    ASSERT_TRUE(dump.ok) << "round " << round;
    EXPECT_EQ(dump.signal, uint32_t(c.signal));
    EXPECT_EQ(dump.instructionPointer, address);
    ASSERT_EQ(dump.registers.size(), size_t(kCrashRegisterCount));
    EXPECT_EQ(dump.registers[16].first, "rip");
    EXPECT_EQ(dump.registers[16].second, address);
    EXPECT_EQ(dump.registers[7].first, "rsp");
    EXPECT_EQ(dump.registers[7].second, dump.stackPointer);
    EXPECT_GT(dump.stack.size(), 0u);
  }
}

// ---- A fault inside the heap --------------------------------------------------------------

constexpr char kHeapRoundFolder[] = "KORVANE_CRASH_HEAP_ROUND_FOLDER";
constexpr char kHeapCallsLine[] = "heap calls while the crash was handled: ";

// The game's filter, with the heap calls it makes counted where the build's heap shows them.
void CountingFilter(const CrashContext* context) {
  WatchHeapCalls();
  CrashExceptionFilter(context);
  const uint64_t calls = StopWatchingHeapCalls();
  if (!HeapCallsAreSeen()) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%s%llu\n", kHeapCallsLine, static_cast<unsigned long long>(calls));
  if (n > 0 && write(STDERR_FILENO, line, size_t(n)) < 0) std::_Exit(93);
}

// One round's process, started afresh by the test below (a new process, as the game is: nothing
// has read the zone or filled the heap's caches yet): the game's start-up as far as the crash
// files need it, then a story whose native faults from inside the heap.
TEST_F(StoryStack, DISABLED_OneRoundOfAFaultInsideTheHeap) {
  const char* folder = std::getenv(kHeapRoundFolder);
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(Load(kStory)) << error_;
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  ASSERT_EQ(chdir(folder), 0);
  static SystemBlock block{};
  block.product = &kProductRecord;
  gSystem = &block;
  RememberCrashFallbackFolder();
  ASSERT_TRUE(InstallCrashFilter());
  ASSERT_TRUE(OsInstallCrashFilter(CountingFilter));
  action_ = kProbeSegfaultInsideTheHeap;
  Call("Main", {3, 4});
  std::_Exit(92);  // the fault did not end the process
}

// A fault taken while the faulting thread holds the heap's lock: the filter makes no heap call
// (where the build shows them), so it never waits on that lock and its watchdog never has to end
// the process; every round leaves both whole files, in the current folder or, when the current
// folder has folders in their place, in the user data folder.
TEST_F(StoryStack, AFaultInsideTheHeapLeavesBothFilesEveryRound) {
  ASSERT_TRUE(Load(kStory)) << error_;
  static TempDir documents;
  const std::string userFolder = documents.path() + "/Korvane/" + kProductRecord.folderName;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const bool blocked = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (blocked ? ", current folder blocked" : ""));
    TempDir folder;
    if (blocked) {
      for (const char* name : {"VexaCrash.log", "VexaCrash.dmp"}) ASSERT_EQ(mkdir(folder.File(name).c_str(), 0755), 0);
    }
    std::remove((userFolder + "/VexaCrash.log").c_str());
    std::remove((userFolder + "/VexaCrash.dmp").c_str());
    const ChildOutcome end = RunInChild(
        [&] {
          setenv(kHeapRoundFolder, folder.path().c_str(), 1);
          setenv("XDG_DOCUMENTS_DIR", documents.path().c_str(), 1);
          // Every small block from the heap's shared lists, under its lock.
          setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
          // The memory checker's own report of the fault that ends the child need not name places.
          const char* checker = std::getenv("ASAN_OPTIONS");
          setenv("ASAN_OPTIONS", (std::string(checker ? checker : "") + ":symbolize=0").c_str(), 1);
          const int quiet = open("/dev/null", O_WRONLY);
          if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
          char self[] = "/proc/self/exe";
          char alsoDisabled[] = "--gtest_also_run_disabled_tests";
          char filter[] = "--gtest_filter=StoryStack.DISABLED_OneRoundOfAFaultInsideTheHeap";
          char* arguments[] = {self, alsoDisabled, filter, nullptr};
          execv(self, arguments);
          std::_Exit(94);
        },
        60);
    ASSERT_TRUE(end.finished) << "the crashed child hung";
    ASSERT_FALSE(end.signalled && end.signal == SIGALRM)
        << "the filter waited until its watchdog ended the process: " << end.errors;
    EXPECT_TRUE((end.signalled && end.signal == SIGSEGV) || (end.status > 0 && end.status < 90))
        << "signal " << end.signal << ", status " << end.status << ": " << end.errors;
    if (HeapCallsAreSeen()) {
      EXPECT_NE(end.errors.find(std::string(kHeapCallsLine) + "0\n"), std::string::npos) << end.errors;
    }

    const std::string place = blocked ? userFolder : folder.path();
    if (blocked) {
      EXPECT_NE(end.errors.find("Crash files written to the user data folder: " + userFolder + "\n"), std::string::npos)
          << end.errors;
    }
    const std::string log = ReadFile(place + "/VexaCrash.log");
    const std::vector<std::string> lines = SplitLines(log);
    ASSERT_GT(lines.size(), 14u) << log << end.errors;
    EXPECT_EQ(lines[0], std::string(38, '='));
    EXPECT_EQ(lines[1].size(), std::strlen("Crash event occurred on ") + 24) << lines[1];
    EXPECT_EQ(lines[3].rfind("The exception \"Access violation\" (0xc0000005) was caused at address 0033:", 0), 0u)
        << lines[3];
    EXPECT_NE(log.find(ExpectedStack()), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nStack dump:\r\n"), std::string::npos);
    EXPECT_EQ(lines[lines.size() - 3], std::string(38, '='));
    const DumpFile dump = ParseDump(ReadFile(place + "/VexaCrash.dmp"));
    ASSERT_TRUE(dump.ok);
    EXPECT_EQ(dump.signal, uint32_t(SIGSEGV));
    EXPECT_GT(dump.stack.size(), 0u);
  }
}

// An abort (what the runtime does with an exception nobody takes) leaves the log too, and the
// process still ends by the abort.
TEST(CrashFilter, AnAbortLeavesTheLogAndStillEndsTheProcess) {
  TempDir folder;
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(folder.path().c_str()) != 0) _exit(90);
    std::abort();
  }
  ChildEnd end = WaitForChild(child);
  ASSERT_TRUE(end.finished) << "the aborted child hung";
  EXPECT_TRUE(end.signalled);
  EXPECT_EQ(end.signal, SIGABRT);
  const std::string log = ReadFile(folder.File("VexaCrash.log"));
  EXPECT_NE(log.find("The exception \"Unknown exception\" (0x40000015) was caused at address "), std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nStack dump:\r\n"), std::string::npos) << log;
}

// A real crash with a pipe nobody reads at the log's name: the process is not held until the
// watchdog ends it with no log; it leaves the log in the user data folder and ends by its abort.
TEST(CrashFilter, APipeAtTheLogsNameDoesNotHoldARealCrash) {
  static TempDir documents;
  ScopedEnv env("XDG_DOCUMENTS_DIR", documents.path().c_str());
  TempDir folder;
  ASSERT_EQ(mkfifo(folder.File("VexaCrash.log").c_str(), 0600), 0);
  const ChildOutcome end = RunInChild(
      [&] {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (chdir(folder.path().c_str()) != 0) std::_Exit(90);
        static SystemBlock block{};
        block.product = &kProductRecord;
        gSystem = &block;
        RememberCrashFallbackFolder();
        std::abort();
      },
      60);
  ASSERT_TRUE(end.finished) << "the crashing child hung";
  EXPECT_TRUE(end.signalled) << end.errors;
  EXPECT_EQ(end.signal, SIGABRT) << "ended by the watchdog instead: " << end.errors;
  const std::string place = NamedCrashFolder(end.errors);
  ASSERT_FALSE(place.empty()) << end.errors;
  const std::string log = ReadFile(place + "/VexaCrash.log");
  EXPECT_NE(log.find("The exception \"Unknown exception\" (0x40000015) was caused at address "), std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nStack dump:\r\n"), std::string::npos) << log;
}

// ---- A first start ----------------------------------------------------------------------------

constexpr char kFirstStartGame[] = "KORVANE_CRASH_FIRST_START_GAME";
constexpr char kFirstStartFault[] = "KORVANE_CRASH_FIRST_START_FAULT";

// Faults where the round's variable says: before the general initialisation, which works the
// user data folder out, or at the first frame's picture.
StartupStepAction FaultBeforeTheGeneralInitialisation(int, const StartupStep& step) {
  if (std::string(step.number) == "4") FaultByNullWrite();
  return kStepRun;
}

// One round's process, started afresh by the test below (a new process, as the game is: the
// filter was installed before its entry, from its environment): the game's whole start, headless,
// in the round's game folder, with its fault.
TEST(CrashFilter, DISABLED_OneFirstStartThatFaults) {
  const char* game = std::getenv(kFirstStartGame);
  const char* fault = std::getenv(kFirstStartFault);
  ASSERT_TRUE(game && fault);
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  ASSERT_EQ(chdir(game), 0);
  ASSERT_TRUE(InstallCrashFilter());  // as the game's main does
  RegistrySetFilePath((std::string(game) + "/registry.xml").c_str());
  static OsMemoryStatus plenty{8192ull << 20, 4096ull << 20, 8192ull << 20, 4096ull << 20};
  OsOverrideMemoryStatus(&plenty);
  GpuSetBackend(kGpuBackendNull);
  setenv(kFrameLimitVariable, "3", 1);
  if (std::string(fault) == "early") SetStartupStepHook(FaultBeforeTheGeneralInitialisation);
  gGameServices.updateScreen = [] { FaultByNullWrite(); };
  static char* argv[] = {const_cast<char*>("WinCalled"), const_cast<char*>(""), nullptr};
  RunGameMain(2, argv);
  std::_Exit(92);  // the fault did not end the process
}

// A user who never started the game has no user data folder yet (no documents folder either), and
// the game folder cannot take the crash files (folders, or a pipe and a link, at their names). A
// fault early in the start, before the start works the user data folder out, or in the first
// frame, leaves both files in the user data folder, which the crash makes when it must, and the
// console says where.
TEST(CrashFilter, AFaultInAFirstStartLeavesBothFilesInTheUserDataFolder) {
  struct Block {
    const char* what;
    void (*make)(const TempDir& game, const TempDir& elsewhere);  // what stands in the files' place
  };
  const Block kBlocks[] = {
      {"folders of the files' names",
       [](const TempDir& game, const TempDir&) {
         for (const char* name : {kCrashLogName, kCrashDumpName}) ASSERT_EQ(mkdir(game.File(name).c_str(), 0755), 0);
       }},
      {"a pipe and a link",
       [](const TempDir& game, const TempDir& elsewhere) {
         ASSERT_EQ(mkfifo(game.File(kCrashLogName).c_str(), 0600), 0);
         ASSERT_EQ(symlink(elsewhere.File("nowhere").c_str(), game.File(kCrashDumpName).c_str()), 0);
       }},
  };
  struct Case {
    const char* fault;
    const Block* block;
  };
  const Case kCases[] = {
      {"early", &kBlocks[0]}, {"early", &kBlocks[1]}, {"frame", &kBlocks[0]}, {"frame", &kBlocks[1]}};
  AsmResult story = Assemble(".header 1\n.func \"Main\" main frame=1\nmain: ret\n");
  ASSERT_TRUE(story.ok) << story.error;
  const std::string storyBytes(story.bytes.begin(), story.bytes.end());
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.fault) + ", " + c.block->what);
    TempDir game, home, elsewhere;
    game.Write("L/vexaconfig.obj", storyBytes);
    game.Write("L/vexaintro.obj", storyBytes);
    game.Write("types/.keep", "");
    for (const typetool::TypeFile& file : typetool::DemoUniverseAuxFiles())
      ASSERT_TRUE(typetool::WriteTypeFile(game.File(std::string("types/") + file.name + ".txt"), file.fields, false));
    for (const typetool::TypeFile& file : typetool::DemoUniverseClassFiles())
      ASSERT_TRUE(typetool::WriteTypeFile(game.File(std::string("types/") + file.name + ".pck"), file.fields, true));
    c.block->make(game, elsewhere);
    const std::string documents = home.File("Documents");
    const std::string userFolder = documents + "/Korvane/" + kProductRecord.folderName;
    const ChildOutcome end = RunInChild(
        [&] {
          setenv(kFirstStartGame, game.path().c_str(), 1);
          setenv(kFirstStartFault, c.fault, 1);
          setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
          // The memory checker's own report of the fault that ends the child need not name places.
          const char* checker = std::getenv("ASAN_OPTIONS");
          setenv("ASAN_OPTIONS", (std::string(checker ? checker : "") + ":symbolize=0").c_str(), 1);
          const int quiet = open("/dev/null", O_WRONLY);
          if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
          char self[] = "/proc/self/exe";
          char alsoDisabled[] = "--gtest_also_run_disabled_tests";
          char filter[] = "--gtest_filter=CrashFilter.DISABLED_OneFirstStartThatFaults";
          char* arguments[] = {self, alsoDisabled, filter, nullptr};
          execv(self, arguments);
          std::_Exit(94);
        },
        120);
    ASSERT_TRUE(end.finished) << "the crashed start hung";
    EXPECT_TRUE((end.signalled && end.signal == SIGSEGV) || (end.status > 0 && end.status < 90))
        << "signal " << end.signal << ", status " << end.status << ": " << end.errors;
    EXPECT_NE(end.errors.find("Crash files written to the user data folder: " + userFolder + "\n"), std::string::npos)
        << end.errors;
    const std::vector<std::string> lines = SplitLines(ReadFile(userFolder + "/" + kCrashLogName));
    ASSERT_GT(lines.size(), 14u) << end.errors;
    EXPECT_EQ(lines[3].rfind("The exception \"Access violation\" (0xc0000005) was caused at address 0033:", 0), 0u)
        << lines[3];
    EXPECT_TRUE(ParseDump(ReadFile(userFolder + "/" + kCrashDumpName)).ok);
  }
}

// ---- The critical-error box -----------------------------------------------------------------

TEST(CriticalError, HeadlessBoxCarriesCaptionAndTheWholeText) {
  testing::internal::CaptureStderr();
  ShowCriticalError("Out of memory");
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown,
            "Critical Error: A critical error has occurred and Vexa cannot recover:\nOut of memory\n\n"
            "Please inform Korvane technical support.\n");
}

TEST(MessageBox, HeadlessBoxAnswersItsDefaultButton) {
  struct Case {
    uint32_t style;
    int32_t answer;
  };
  const Case kCases[] = {
      {0, 1},          {0x10, 1},      {0x1, 1},   {0x101, 2},
      {0x4, 6},        {0x104, 7},     {0x3, 6},   {0x203, 2},
      {0x200 | 0x4, 6},  // a third default on a two-button box falls back to the first
  };
  for (const Case& c : kCases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(OsMessageBox("text", "caption", c.style), c.answer) << std::hex << c.style;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
  }
}

}  // namespace
