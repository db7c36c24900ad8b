// The process entry: the command-line split, the priority options, the message pump's wait and
// drain, the exit status of a shutdown, and the processor probe over described processors.
#include "app/entry.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/shutdown.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "platform/os.h"
#include "platform/memory_status.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> Split(const std::string& line, int* argc) {
  // SplitCommandLine takes a writable, NUL-terminated char buffer, so the line is copied into one
  // first.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  // The slots are filled with a non-null pattern, so the null check below proves SplitCommandLine
  // wrote the terminator after the last word.
  char* argv[kArgumentSlots];
  std::memset(argv, 0xA5, sizeof argv);
  *argc = SplitCommandLine(buffer.data(), argv);
  std::vector<std::string> words;
  // The words are copied into strings before the buffer is destroyed at return.
  for (int i = 0; i < *argc; ++i) words.push_back(argv[i]);
  EXPECT_EQ(argv[*argc], nullptr);
  return words;
}

}  // namespace

// Each single blank ends a word, and the first word is always "WinCalled": "a  b" gives 4 words
// because the second blank ends an empty word, a trailing blank leaves an empty last word, and an
// empty line still yields one empty word after "WinCalled".
TEST(CommandLine, SplitsAtEveryBlank) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case kCases[] = {
      {"", {"WinCalled", ""}},
      {"-window", {"WinCalled", "-window"}},
      {"a  b", {"WinCalled", "a", "", "b"}},
      {"a b ", {"WinCalled", "a", "b", ""}},
      {" a", {"WinCalled", "", "a"}},
  };
  for (const Case& c : kCases) {
    int argc = 0;
    EXPECT_EQ(Split(c.line, &argc), c.words) << '"' << c.line << '"';
    EXPECT_EQ(argc, static_cast<int>(c.words.size()));
  }
}

// The slots hold at most 29 words, "WinCalled" included. With 28 or fewer words each one gets its
// own slot (27 words give argc 28). From 29 words on, argc stops at 29 and the last slot keeps the
// rest of the line with its blanks. For example, 40 words give argv[28] = "w28 w29 … w40".
TEST(CommandLine, LastWordKeepsTheRestOfALongLine) {
  struct Case {
    int words;
    int argc;
    const char* last;
  };
  const Case kCases[] = {
      {27, 28, "w27"},
      {28, 29, "w28"},
      {29, 29, "w28 w29"},
      {40, 29, "w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39 w40"},
  };
  for (const Case& c : kCases) {
    std::string line;
    // Builds "w1 w2 … wN" with single blanks, so the word count is known exactly.
    for (int i = 1; i <= c.words; ++i) line += (i > 1 ? " w" : "w") + std::to_string(i);
    int argc = 0;
    std::vector<std::string> words = Split(line, &argc);
    EXPECT_EQ(argc, c.argc) << c.words;
    EXPECT_EQ(words.back(), c.last) << c.words;
    // Index 1, because index 0 is the program name.
    EXPECT_EQ(words[1], "w1");
  }
}

namespace {
std::vector<OsPriority> gPriorities;
// Records every priority the options ask for and refuses only the high one, so the test can show
// that a refusal does not stop later options.
bool RecordPriority(OsPriority priority) {
  gPriorities.push_back(priority);
  return priority != kOsPriorityHigh;  // as for a user without the right to raise it
}
}  // namespace

// Only the exact words "-lowpri" and "-highpri", in any case, call the hook. The calls happen in
// command-line order, so the last one applied stands. Near misses such as "-lowprio", "lowpri" or
// "-highpri2" call nothing.
TEST(CommandLine, PriorityOptionsIgnoreCaseAndTheLastWins) {
  struct Case {
    const char* line;
    std::vector<OsPriority> calls;
  };
  const Case kCases[] = {
      {"-lowpri -highpri", {kOsPriorityIdle, kOsPriorityHigh}},
      {"-HIGHPRI x -LowPri", {kOsPriorityHigh, kOsPriorityIdle}},
      {"-lowpri", {kOsPriorityIdle}},
      {"-lowprio lowpri -highpri2", {}},
      {"", {}},
  };
  OsSetPriorityHook(RecordPriority);
  for (const Case& c : kCases) {
    gPriorities.clear();
    std::vector<char> buffer(c.line, c.line + std::strlen(c.line) + 1);
    char* argv[kArgumentSlots];
    int argc = SplitCommandLine(buffer.data(), argv);
    ApplyPriorityOptions(argc, argv);
    EXPECT_EQ(gPriorities, c.calls) << c.line;
  }
  // Resets the hook so later tests use the default priority setting.
  OsSetPriorityHook(nullptr);
}

// WinMain hands the split command line to the game main: in an empty game folder the start
// fails on the missing configuration story, and that failure must reach the shell.
TEST(Entry, HandsTheArgumentsToTheGameMain) {
  TempDir sandbox;
  std::string line = "-lowpri demo";
  // Runs in the death-test child, so the chdir, environment and registry path never touch the
  // parent.
  auto run = [&] {
    if (chdir(sandbox.path().c_str()) != 0) std::abort();
    setenv("XDG_DOCUMENTS_DIR", sandbox.path().c_str(), 1);
    RegistrySetFilePath(sandbox.File("registry.xml").c_str());
    // Figures of 8 GiB and 4 GiB. The struct is static so it outlives any later use of the pointer
    // by the override.
    static OsMemoryStatus plenty{uint64_t{8} << 30, uint64_t{4} << 30, uint64_t{8} << 30, uint64_t{4} << 30};
    OsOverrideMemoryStatus(&plenty);
    WinMain(1, 0, line.data(), 1);
  };
  // The child must exit with status 1, and its standard error must match "vexaconfig".
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "vexaconfig");
}

// A hang-up (the terminal closed, the remote session dropped) reaches the game as a terminate
// request does: as the quit event its message pump turns into the game's own end, with its
// settings written, not as the signal's default end of the process.
TEST(Entry, AHangUpEndsTheGameAsATerminateRequestDoes) {
  // Each exit status names where the child stopped: 4 if the SDL event system would not start, 3
  // if no quit message came within 1000 peeks, 0 if one did. _Exit reports the status without
  // running destructors or exit handlers.
  auto run = [] {
    OsSetHeadless(true);
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) std::_Exit(4);
    OsEndOnHangupAsOnTerminate();
    raise(SIGHUP);
    OsMessage message;
    for (int i = 0; i < 1000; ++i) {
      if (OsPeekMessage(&message, true) && message.code == SDL_QUIT) std::_Exit(0);
    }
    std::_Exit(3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Code 36 maps to status 0, and other codes pass through unchanged. Codes above 255 clamp to 255
// instead of wrapping, so 256 gives 255 rather than 0, which would read as success.
TEST(Shutdown, ExitStatusNeverHidesAFailure) {
  struct Case {
    uint32_t code;
    int status;
  };
  const Case kCases[] = {{0, 0}, {36, 0}, {1, 1}, {29, 29}, {35, 35}, {40, 40}, {255, 255}, {256, 255}, {65535, 255}};
  for (const Case& c : kCases) EXPECT_EQ(ShutdownExitStatus(c.code), c.status) << c.code;
  EXPECT_EXIT(ShutdownAndExit(7), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(ShutdownAndExit(36), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ShutdownAndExit(300), ::testing::ExitedWithCode(255), "");
}

// ---- Message pump ----------------------------------------------------------------------

namespace {

constexpr uint32_t kActivate = 100;
// A marker for this test only: Post turns it into OsPostQuitMessage instead of posting it as a
// code.
constexpr uint32_t kQuit = 0xFFFF;  // posted as the quit message, not a code

std::vector<uint32_t> gDelivered;

// Records each delivered code. kActivate also marks the application active, which is what ends a
// pump that is waiting for activation.
void WindowProcedure(const OsMessage* message) {
  gDelivered.push_back(message->code);
  if (message->code == kActivate) gStartup.appActive = 1;
}

class PumpTest : public ::testing::Test {
 protected:
  // Drains anything earlier tests left in the queue, then resets the start block and input state
  // so each test begins inactive with no flags.
  void SetUp() override {
    OsSetHeadless(true);
    OsMessage drop;
    while (OsPeekMessage(&drop, true)) {
    }
    OsSetWindowProcedure(WindowProcedure);
    gDelivered.clear();
    gStartup = StartupBlock{};
    input = InputState{};
  }
  // Clears the global pointer to this fixture's input state before the fixture is destroyed.
  void TearDown() override {
    OsSetWindowProcedure(nullptr);
    gInputState = nullptr;
    OsSetHeadless(false);
  }
  static void Post(const std::vector<uint32_t>& codes) {
    for (uint32_t code : codes) {
      if (code == kQuit) {
        OsPostQuitMessage();
      } else {
        OsPostMessage(code, 0);
      }
    }
  }
  InputState input;
};

}  // namespace

// When the application is active, or inactive but allowed to run in the background, the pump
// drains what is queued without waiting. It delivers 1 and 2, drops the quit message between them,
// and leaves the queue empty.
TEST_F(PumpTest, DeliversWhatWaitsAndDropsQuitWhileActiveOrInBackground) {
  struct Case {
    const char* what;
    uint32_t active;
    uint32_t inputFlags;  // with an input state
    bool hasInput;
  };
  const Case kCases[] = {
      {"active", 1, 0, false},
      {"inactive, runs in background", 0, kInputRunInBackground, true},
  };
  for (const Case& c : kCases) {
    gDelivered.clear();
    gStartup.appActive = c.active;
    input.flags = c.inputFlags;
    gInputState = c.hasInput ? &input : nullptr;
    Post({1, kQuit, 2});
    PumpMessages();
    EXPECT_EQ(gDelivered, (std::vector<uint32_t>{1, 2})) << c.what;
    OsMessage left;
    EXPECT_FALSE(OsPeekMessage(&left, false)) << c.what;
  }
}

// Without the background bit, an inactive pump delivers messages while it waits. Once kActivate
// has made it active, it drains the rest, 3 and 4.
TEST_F(PumpTest, InactiveWindowWaitsUntilActivatedThenDrains) {
  input.flags = kInputNewestKeyOnly;  // without the background bit
  gInputState = &input;
  Post({1, 2, kActivate, 3, 4});
  PumpMessages();
  EXPECT_EQ(gDelivered, (std::vector<uint32_t>{1, 2, kActivate, 3, 4}));
  EXPECT_EQ(gStartup.appActive, 1u);
}

// An empty queue ends the wait instead of blocking, so the application stays inactive.
TEST_F(PumpTest, InactiveWindowWithNothingToComeDoesNotHang) {
  PumpMessages();
  EXPECT_TRUE(gDelivered.empty());
  EXPECT_EQ(gStartup.appActive, 0u);
}

// The messages are posted in the parent before each EXPECT_EXIT, so the parent's queue still holds
// them afterwards and must be drained before the second case.
TEST_F(PumpTest, QuitWhileWaitingEndsTheProcessNormally) {
  Post({1, kQuit, kActivate});
  EXPECT_EXIT(PumpMessages(), ::testing::ExitedWithCode(0), "");
  OsMessage drop;
  while (OsPeekMessage(&drop, true)) {
  }
  // This time the quit comes after activation, while the pump is draining rather than waiting, and
  // it still ends the process with status 0.
  Post({kActivate, 5, kQuit});  // in the drain after the activation
  EXPECT_EXIT(PumpMessages(), ::testing::ExitedWithCode(0), "");
}

// ---- Processor -------------------------------------------------------------------------

namespace {

constexpr uint32_t kVendorIntel = 0x6C65746E;  // "ntel"
constexpr uint32_t kVendorAmd = 0x444D4163;    // "cAMD"
constexpr uint32_t kVendorOther = 0x736C7561;  // "auls"

// The mask with only bit n set, for n from 0 to 31.
constexpr uint32_t Bit(int n) { return 1u << n; }

// Describes one processor: the register values FakeCpuid answers for each leaf, whether the
// floating point unit is emulated, and the MXCSR value and mask placed in the state area.
struct FakeCpu {
  bool hasCpuid;
  uint32_t maxLeaf, vendorEcx;
  uint32_t signature, featureEcx, featureEdx;
  uint32_t extendedMax, extendedEdx;
  bool emulated;
  bool keepsXmm;  // the system saves and restores the SSE registers
  uint32_t mxcsr, mxcsrMask;
};

FakeCpu gCpu;
// The state area that FakeSave copies out and FakeLoad copies in. The tests read MXCSR and the
// probed word from it.
uint8_t gState[kOsFpuStateSize];
int gLoads = 0;

// Reads a 32-bit word at any byte offset; memcpy avoids an unaligned load.
uint32_t StateWord(size_t offset) {
  uint32_t value;
  std::memcpy(&value, gState + offset, sizeof value);
  return value;
}

// Returns false when the processor has no CPUID. Otherwise the registers start at zero, so a leaf
// the description does not cover answers all zeros.
bool FakeCpuid(uint32_t leaf, OsCpuRegisters* out) {
  if (!gCpu.hasCpuid) return false;
  *out = OsCpuRegisters{};
  if (leaf == 0) {
    out->eax = gCpu.maxLeaf;
    out->ecx = gCpu.vendorEcx;
  } else if (leaf == 1) {
    out->eax = gCpu.signature;
    out->ecx = gCpu.featureEcx;
    out->edx = gCpu.featureEdx;
  } else if (leaf == 0x80000000u) {
    out->eax = gCpu.extendedMax;
  } else if (leaf == 0x80000001u) {
    out->edx = gCpu.extendedEdx;
  }
  return true;
}
bool FakeEmulated() { return gCpu.emulated; }
void FakeSave(uint8_t* area) { std::memcpy(area, gState, kOsFpuStateSize); }
// Counts loads. When the system does not keep the SSE registers, the 256 bytes from offset 160 are
// put back as they were before the load, so anything written there is lost.
void FakeLoad(const uint8_t* area) {
  ++gLoads;
  uint8_t xmm[256];
  std::memcpy(xmm, gState + 160, sizeof xmm);
  std::memcpy(gState, area, kOsFpuStateSize);
  if (!gCpu.keepsXmm) std::memcpy(gState + 160, xmm, sizeof xmm);
}
const OsCpuBackend kFakeBackend = {FakeCpuid, FakeEmulated, FakeSave, FakeLoad};

// Each install starts from a zeroed state area holding the processor's MXCSR and mask. It also
// plants 0x12345678 at offset 268, so a test can check that a probe that writes there restores the
// word.
void Install(const FakeCpu& cpu) {
  gCpu = cpu;
  std::memset(gState, 0, sizeof gState);
  std::memcpy(gState + kOsFpuStateMxcsr, &cpu.mxcsr, 4);
  std::memcpy(gState + kOsFpuStateMxcsrMask, &cpu.mxcsrMask, 4);
  uint32_t xmm6High = 0x12345678;
  std::memcpy(gState + 268, &xmm6High, 4);
  gLoads = 0;
  OsSetCpuBackend(&kFakeBackend);
}

constexpr uint32_t kIntelEdx = Bit(0) | Bit(4) | Bit(8) | Bit(15) | Bit(20) | Bit(23) | Bit(24) | Bit(25) |
                               Bit(26) | Bit(27) | Bit(28) | Bit(29) | Bit(31);
const FakeCpu kIntel = {true, 5, kVendorIntel, 0x000006F2, Bit(0), kIntelEdx,
                        0x80000008, Bit(22) | Bit(30) | Bit(31), false, true, 0x1F80, 0xFFFF};
const FakeCpu kAmd = {true, 1, kVendorAmd, 0x00000F48, 0, Bit(0) | Bit(23) | Bit(24) | Bit(25),
                      0x80000008, Bit(22) | Bit(30) | Bit(31), false, true, 0x1F80, 0xFFBF};

// Takes the processor by value and returns a copy with one change, so each variant differs from
// its base in just the fields shown.
FakeCpu With(FakeCpu cpu, void (*change)(FakeCpu*)) {
  change(&cpu);
  return cpu;
}

class ProcessorTest : public ::testing::Test {
 protected:
  // 77 is a marker value: it shows when the setup leaves the feature level untouched.
  void SetUp() override {
    block = SystemBlock{};
    block.processorFeatureLevel = 77;
    gSystem = &block;
  }
  void TearDown() override {
    OsSetCpuBackend(nullptr);
    gSystem = nullptr;
  }
  SystemBlock block;
};

}  // namespace

// The low byte comes from the signature shifted right by four: 0x6F2 gives 0x6F and 0xF48 gives
// 0xF4. kCpuSseStateSaved is dropped when the SSE registers are not kept or the FPU is emulated.
// The AMD bits need an extended leaf above 0x80000000. With no CPUID or a maximum leaf of 0, the
// mask is 0.
TEST_F(ProcessorTest, FeatureMaskFromDescribedProcessors) {
  struct Case {
    const char* what;
    FakeCpu cpu;
    uint32_t mask;
  };
  const Case kCases[] = {
      {"Intel: model and family, standard bits kept, moved and dropped, SSE3, no AMD bits", kIntel,
       0x6F | kCpuIntel | kCpuSseStateSaved | kCpuFpu | kCpuTsc | kCpuCmpxchg8 | Bit(15) | Bit(20) | kCpuMmx |
           kCpuFxsr | kCpuSse | kCpuSse2 | kCpuSse3 | kCpuHtt},
      {"AMD with extended leaf", kAmd,
       0xF4 | kCpuAmd | kCpuSseStateSaved | kCpuFpu | kCpuMmx | kCpuFxsr | kCpuSse | kCpuAmdMmxExt |
           kCpuAmd3DNowExt | kCpuAmd3DNow},
      {"AMD without extended leaf", With(kAmd, [](FakeCpu* c) { c->extendedMax = 0x80000000u; }),
       0xF4 | kCpuAmd | kCpuSseStateSaved | kCpuFpu | kCpuMmx | kCpuFxsr | kCpuSse},
      {"other vendor", With(kAmd, [](FakeCpu* c) { c->vendorEcx = kVendorOther; }),
       0xF4 | kCpuSseStateSaved | kCpuFpu | kCpuMmx | kCpuFxsr | kCpuSse},
      {"system does not keep SSE registers", With(kAmd, [](FakeCpu* c) { c->keepsXmm = false; }),
       0xF4 | kCpuAmd | kCpuFpu | kCpuMmx | kCpuFxsr | kCpuSse | kCpuAmdMmxExt | kCpuAmd3DNowExt | kCpuAmd3DNow},
      {"emulated FPU", With(kAmd, [](FakeCpu* c) { c->emulated = true; }),
       0xF4 | kCpuAmd | kCpuFpu | kCpuMmx | kCpuFxsr | kCpuSse | kCpuAmdMmxExt | kCpuAmd3DNowExt | kCpuAmd3DNow},
      {"no CPUID", With(kIntel, [](FakeCpu* c) { c->hasCpuid = false; }), 0},
      {"no standard leaf", With(kIntel, [](FakeCpu* c) { c->maxLeaf = 0; }), 0},
  };
  for (const Case& c : kCases) {
    Install(c.cpu);
    // After every probe, the word planted at offset 268 must be back in place.
    EXPECT_EQ(GetCpuFeatures(), c.mask) << c.what;
    // The state test puts the probed word back.
    EXPECT_EQ(StateWord(268), 0x12345678u) << c.what;
  }
}

TEST_F(ProcessorTest, FloatingPointSetupFollowsTheFeatures) {
  constexpr uint32_t kBase = 0x1F80;
  // The bits that are expected set whenever SSE is present. Bit 6 is added only with SSE3 and a
  // mask that allows it; 0xFFBF is 0xFFFF with bit 6 cleared.
  constexpr uint32_t kSet = kBase | Bit(11) | Bit(8) | Bit(15);
  struct Case {
    const char* what;
    FakeCpu cpu;
    int result;
    uint32_t level;
    uint32_t mxcsr;
  };
  // The feature level follows the best feature: 8 for SSE3, 4 for SSE2, 2 for SSE and 1 for MMX
  // only. Without SSE or MMX the level stays 77. Without CPUID the result is 0.
  const Case kCases[] = {
      {"SSE3 with denormals-are-zero", kIntel, 1, 8, kSet | Bit(6)},
      {"SSE2, DAZ not in the mask", With(kIntel, [](FakeCpu* c) {
         c->featureEcx = 0;
         c->mxcsrMask = 0xFFBF;
       }),
       1, 4, kSet},
      {"SSE, mask 0 means no DAZ", With(kAmd, [](FakeCpu* c) { c->mxcsrMask = 0; }), 1, 2, kSet},
      {"MMX only: MXCSR untouched", With(kAmd, [](FakeCpu* c) { c->featureEdx = Bit(0) | Bit(23) | Bit(24); }), 1,
       1, kBase},
      {"no SSE or MMX: level kept", With(kAmd, [](FakeCpu* c) { c->featureEdx = Bit(0); }), 1, 77, kBase},
      {"no CPUID", With(kIntel, [](FakeCpu* c) { c->hasCpuid = false; }), 0, 77, kBase},
  };
  for (const Case& c : kCases) {
    Install(c.cpu);
    block.processorFeatureLevel = 77;
    EXPECT_EQ(SetupFloatingPoint(), c.result) << c.what;
    EXPECT_EQ(block.processorFeatureLevel, c.level) << c.what;
    EXPECT_EQ(StateWord(kOsFpuStateMxcsr), c.mxcsr) << c.what;
    // Without SSE, the setup must not load any state.
    if (!(c.cpu.featureEdx & kCpuSse)) {
      EXPECT_EQ(gLoads, 0) << c.what;
    }
  }
}

// A bit is set only if it lies within 0 to 31 and its position is set in the processor's mask. Bit
// 20 is refused because the mask 0xFFFF covers only bits 0 to 15; -1 and 32 are out of range.
TEST_F(ProcessorTest, MxcsrBitOutsideTheProcessorsMaskIsRefused) {
  struct Case {
    int bit;
    uint32_t mask;
    uint32_t mxcsr;
  };
  const Case kCases[] = {
      {13, 0xFFFF, 0x1F80 | Bit(13)},
      {6, 0xFFBF, 0x1F80},  // DAZ unsupported
      {6, 0, 0x1F80},       // mask 0: the processor's default, without DAZ
      {20, 0xFFFF, 0x1F80},  // reserved
      {-1, 0xFFFF, 0x1F80},
      {32, 0xFFFF, 0x1F80},
  };
  for (const Case& c : kCases) {
    FakeCpu cpu = kIntel;
    cpu.mxcsrMask = c.mask;
    Install(cpu);
    SetMxcsrBit(c.bit);
    EXPECT_EQ(StateWord(kOsFpuStateMxcsr), c.mxcsr) << c.bit;
  }
}

// Installs no fake backend, since TearDown has cleared it, so the probe runs on the real
// processor. The saved state is loaded back at the end so the flush bits do not reach later tests.
TEST_F(ProcessorTest, RealProcessorGetsFlushToZero) {
  alignas(16) uint8_t saved[kOsFpuStateSize];
  OsSaveFpuState(saved);
  uint32_t features = GetCpuFeatures();
  EXPECT_TRUE(features & kCpuSse2);  // every 64-bit processor has it
  EXPECT_TRUE(features & kCpuSseStateSaved);
  EXPECT_EQ(SetupFloatingPoint(), 1);
  // SSE2 is present here, so the level is at least 4.
  EXPECT_GE(block.processorFeatureLevel, 4u);
  alignas(16) uint8_t now[kOsFpuStateSize];
  OsSaveFpuState(now);
  uint32_t mxcsr;
  std::memcpy(&mxcsr, now + kOsFpuStateMxcsr, sizeof mxcsr);
  EXPECT_EQ(mxcsr & (Bit(11) | Bit(8) | Bit(15)), Bit(11) | Bit(8) | Bit(15));
  OsLoadFpuState(saved);
}
