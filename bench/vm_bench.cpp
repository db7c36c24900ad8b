// Our byte-code VM against Lua 5.4 on a suite of programs of varied shapes (tests/support/
// script_suite.h): loops with every test, arithmetic and bit operations, nested loops, a text
// built a little at a time, tables with text keys, arrays, method calls, calls of four arguments,
// recursion and a switch; then tables and arrays at 100, 10,000, 1,000,000 and 5,000,000 entries,
// filled and read in order and in scattered order, with integer and text keys, each also read
// several times over after its fill. Each program is assembled and loaded once, then called per iteration
// as the engine calls a script function; its Lua twin is written as Lua is usually written.
// After the Google Benchmark table the two machines run interleaved for several rounds and the
// median time ratio per program is printed (Lua time / our time, above 1 means we are faster),
// each answer compared exactly with ours, with the geometric mean; then the times of the loops
// that differ only in their test, against the first; then the peak heap growth of one call of
// each program on each machine.
//
// KORVANE_VM_BENCH_ONCE=<name> makes one call of that program on our VM and exits, for
// instruction counts under callgrind; KORVANE_VM_BENCH_CALLS=<n> makes it n calls, for profiles
// that the process start does not swamp; KORVANE_VM_BENCH_ARG=<n> gives it that argument (a sized
// program's size); KORVANE_VM_BENCH_PLAIN=1 loads it without fused forms. KORVANE_VM_BENCH_SIZED=0 leaves the sized programs out of the comparison, and
// KORVANE_VM_BENCH_ONLY=<text>[,<text>...] keeps only the programs whose printed name holds one of the
// texts.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "asm/assembler.h"
#include "core/memory.h"
#include "platform/huge_blocks.h"
#include "script/containers.h"
#include "script/engine.h"
#include "script/interpreter.h"
#include "script/loader.h"
#include "support/fusion_corpus.h"
#include "support/script_suite.h"

namespace {

bool Smoke() { return std::getenv("KORVANE_BENCH_SMOKE") != nullptr; }
// The constant-bound loop runs its full count whatever the argument.
int32_t ArgumentOf(const SuiteProgram& p) {
  return Smoke() && std::strcmp(p.name, "SumModConstant") != 0 ? p.testArgument : p.argument;
}

// One program of the comparison at one argument, with the name it is printed under.
struct Measured {
  std::string label;
  const char* name;
  int32_t argument;
};

std::vector<Measured> ComparedPrograms() {
  std::vector<Measured> all;
  for (const SuiteProgram& p : kSuitePrograms) all.push_back({p.name, p.name, ArgumentOf(p)});
  const char* sized = std::getenv("KORVANE_VM_BENCH_SIZED");
  if (!sized || std::strcmp(sized, "0") != 0) {
    for (const SuiteSizedProgram& p : kSuiteSizedPrograms)
      for (int32_t size : kSuiteSizes) {
        const int32_t argument = Smoke() ? p.testArgument : size;
        all.push_back({std::string(p.name) + "/" + std::to_string(argument), p.name, argument});
        if (Smoke()) break;
      }
  }
  const char* only = std::getenv("KORVANE_VM_BENCH_ONLY");
  std::vector<std::string> wanted;
  for (const char* at = only; at && *at;) {
    const char* comma = std::strchr(at, ',');
    wanted.emplace_back(at, comma ? size_t(comma - at) : std::strlen(at));
    at = comma ? comma + 1 : "";
  }
  std::vector<Measured> list;
  for (Measured& m : all)
    if (!only || std::any_of(wanted.begin(), wanted.end(),
                             [&](const std::string& w) { return m.label.find(w) != std::string::npos; }))
      list.push_back(std::move(m));
  return list;
}

int32_t gAnswer = 0;
int32_t CatchAnswer(uint32_t, int32_t value) {
  gAnswer = value;
  return 0;
}

struct Vm {
  ScriptEngine* engine = nullptr;
  int32_t module = 0;
  bool ok = false;

  Vm() {
    engine = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
    if (!engine) return;
    InitScriptEngine(engine);  // the SE_ library: the arrays program appends through it
    static const char* const kNoNames[] = {nullptr};
    module = RegisterNativeModule(engine, nullptr, kNoNames, CatchAnswer, nullptr, nullptr);
    AsmResult r = Assemble(kSuiteProgram);
    if (!r.ok) {
      std::fprintf(stderr, "vm_bench: %s\n", r.error.c_str());
      return;
    }
    ok = LoadScriptStoreFromMemory(engine, "bench", r.bytes.data(), uint32_t(r.bytes.size()));
  }
  ~Vm() {
    if (!engine) return;
    UnloadScriptStore(engine);
    FreeEngineTables(engine);
    MemFree(engine, sizeof(ScriptEngine), 0);
    gScriptEngine = nullptr;
  }

  // Calls a global function with one int argument, as the engine's calls do; gives its answer.
  int32_t Call(const char* name, int32_t argument) {
    const ScriptClassRecord* global = &engine->classes[0];
    const MethodRecord* method = nullptr;
    for (uint32_t k = 0; k < global->methodCount; ++k)
      if (std::strcmp(engine->stringPool + global->methods[k].name, name) == 0) method = &global->methods[k];
    if (!method) return -1;
    ScriptTask* task = NewTask(engine, int32_t(method->frameSize + method->paramCount + 7));
    if (!task) return -1;
    ScriptValue* top = task->stackTop;
    SetValueInt(--top, argument);
    SetValueInt(--top, 1);
    SetValueCodeAddress(--top, 0);
    --top;
    top->type = kValueObject;
    top->object = nullptr;
    task->sp = int32_t(top - task->stackTop);
    task->pc = method->codeOffset;
    task->thisObject = &engine->classes[0];
    task->callerModule = module;
    task->resultKind = kResultInt;
    StartTask(engine, task);
    gAnswer = -1;
    ExecuteByteCode(engine, task);
    return gAnswer;
  }
};

struct Lua {
  lua_State* state = luaL_newstate();
  Lua() {
    luaL_openlibs(state);
    if (luaL_dostring(state, kSuiteLuaProgram) != LUA_OK) std::fprintf(stderr, "vm_bench: lua chunk failed\n");
  }
  ~Lua() { lua_close(state); }
  void Collect() { lua_gc(state, LUA_GCCOLLECT); }
  int64_t Call(const char* name, int64_t argument) {
    lua_getglobal(state, name);
    lua_pushinteger(state, argument);
    if (lua_pcall(state, 1, 1, 0) != LUA_OK) return -1;
    int64_t result = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return result;
  }
};

void RegisterBenchmarks() {
  // The load of a program made of fusable statements and near misses, at several sizes, with
  // jumps forward only or anywhere (loops): the checks, the link and the fusion passes.
  auto* load = benchmark::RegisterBenchmark("Vm/LoadFusableCode", [](benchmark::State& state) {
    Vm vm;
    const int snippets = Smoke() ? 60 : int(state.range(0));
    AsmResult r = Assemble(FusionCorpusProgram(7, state.range(1) != 0, snippets));
    if (!vm.ok || !r.ok) {
      state.SkipWithError("script did not assemble");
      return;
    }
    for (auto _ : state) {
      UnloadScriptStore(vm.engine);
      benchmark::DoNotOptimize(LoadScriptStoreFromMemory(vm.engine, "load", r.bytes.data(), uint32_t(r.bytes.size())));
    }
    state.counters["code bytes"] = double(vm.engine->codeSize);
  });
  for (int snippets : {1000, 10000, 100000})
    for (int forward : {0, 1}) load->Args({snippets, forward});
  load->Unit(benchmark::kMillisecond);
  for (const SuiteProgram& p : kSuitePrograms) {
    benchmark::RegisterBenchmark((std::string("Vm/") + p.name).c_str(), [&p](benchmark::State& state) {
      Vm vm;
      if (!vm.ok) {
        state.SkipWithError("script did not load");
        return;
      }
      for (auto _ : state) benchmark::DoNotOptimize(vm.Call(p.name, ArgumentOf(p)));
      state.counters["answer"] = double(vm.Call(p.name, ArgumentOf(p)));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Lua/") + p.name).c_str(), [&p](benchmark::State& state) {
      Lua lua;
      for (auto _ : state) benchmark::DoNotOptimize(lua.Call(p.name, ArgumentOf(p)));
      state.counters["answer"] = double(int32_t(lua.Call(p.name, ArgumentOf(p))));
    })->Unit(benchmark::kMillisecond);
  }
  for (const SuiteSizedProgram& p : kSuiteSizedPrograms) {
    auto* vm = benchmark::RegisterBenchmark((std::string("Vm/") + p.name).c_str(), [&p](benchmark::State& state) {
      Vm vm;
      if (!vm.ok) {
        state.SkipWithError("script did not load");
        return;
      }
      const int32_t n = Smoke() ? p.testArgument : int32_t(state.range(0));
      for (auto _ : state) benchmark::DoNotOptimize(vm.Call(p.name, n));
    });
    auto* lua = benchmark::RegisterBenchmark((std::string("Lua/") + p.name).c_str(), [&p](benchmark::State& state) {
      Lua lua;
      const int32_t n = Smoke() ? p.testArgument : int32_t(state.range(0));
      for (auto _ : state) benchmark::DoNotOptimize(lua.Call(p.name, n));
    });
    for (int32_t size : kSuiteSizes) {
      vm->Arg(size);
      lua->Arg(size);
    }
    vm->Unit(benchmark::kMillisecond);
    lua->Unit(benchmark::kMillisecond);
  }
}

// Processor seconds of this thread: time the machine spent on other programs is not counted.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Processor seconds per call over `calls` calls, with the last call's answer.
template <typename Call>
double TimeCalls(Call call, int calls, int64_t* answer) {
  double start = ThreadSeconds();
  for (int k = 0; k < calls; ++k) *answer = call();
  return (ThreadSeconds() - start) / calls;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs the machines one after the other, round after round (which goes first alternates), so a
// slower phase of a shared machine weighs on both alike; each sample runs enough calls to last
// about 20 ms of processor time, and a program whose one call takes longer has fewer rounds (5,
// and 3 past a second a call) so that the whole stays bounded. Prints each program's median ratio and our median time, with
// the geometric mean of the ratios; returns 1 when an answer differs.
int CompareInterleaved(Vm& vm, Lua& lua, const std::vector<Measured>& programs, std::vector<double>* ourTimes) {
  int status = 0;
  double logSum = 0;
  int counted = 0;
  double lowest = 1e9;
  for (const Measured& program : programs) {
    const int32_t argument = program.argument;
    auto ourCall = [&] { return int64_t(vm.Call(program.name, argument)); };
    auto theirCall = [&] { return int64_t(int32_t(lua.Call(program.name, argument))); };
    int64_t ours = 0, theirs = 0;
    double once = TimeCalls(ourCall, 1, &ours);
    int calls = Smoke() || once <= 0 ? 1 : std::max(1, int(0.02 / once));
    const int rounds = Smoke() ? 1 : once > 1.0 ? 3 : once > 0.1 ? 5 : 11;
    std::vector<double> ratios, times;
    for (int round = 0; round < rounds; ++round) {
      double tVm, tLua;
      if (round % 2 == 0) {
        tVm = TimeCalls(ourCall, calls, &ours);
        tLua = TimeCalls(theirCall, calls, &theirs);
      } else {
        tLua = TimeCalls(theirCall, calls, &theirs);
        tVm = TimeCalls(ourCall, calls, &ours);
      }
      if (ours != theirs) {
        std::printf("%-15s answers differ: VM %lld, Lua %lld\n", program.label.c_str(), static_cast<long long>(ours),
                    static_cast<long long>(theirs));
        status = 1;
      }
      if (tVm > 0) {
        ratios.push_back(tLua / tVm);
        times.push_back(tVm);
      }
    }
    double ratio = Median(ratios);
    ourTimes->push_back(Median(times));
    if (ratio > 0) {
      logSum += std::log(ratio);
      ++counted;
      lowest = std::min(lowest, ratio);
    }
    std::printf("%-26s Lua / VM time ratio (median of %2d): %5.2f   VM %9.3f ms\n", program.label.c_str(), rounds, ratio,
                ourTimes->back() * 1e3);
  }
  if (counted)
    std::printf("geometric mean of the ratios: %.2f, lowest %.2f\n", std::exp(logSum / counted), lowest);
  return status;
}

// Heap growth while one call runs: malloc and friends are wrapped to keep, while a measured
// call runs, the change of the bytes in use (each block's real size plus the allocator's word
// in front of it) and its peak; the timed runs pay nothing for it. Sanitizer builds keep their own allocator and report none.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_BENCH_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(KORVANE_BENCH_SANITIZED)
#define KORVANE_BENCH_HEAP_PEAK 1
#endif

}  // namespace

#ifdef KORVANE_BENCH_HEAP_PEAK
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}
namespace {
bool gHeapWatched = false;
size_t gHeapInUse = 0;  // wraps below its start when blocks older than the call are freed
size_t gHeapPeak = 0;
// The tables' entry chunks come from huge-page regions, not from malloc: their bytes count too,
// seen whenever the heap is (a chunk is taken every 256 entries, between the heap's calls).
size_t gHugeBlocksAtStart = 0;
size_t HeldBytes(void* block) {
  return gHeapWatched && block ? malloc_usable_size(block) + sizeof(size_t) : 0;
}
void NotePeak() {
  const size_t held = gHeapInUse + (OsHugeBlockBytesInUse() - gHugeBlocksAtStart);
  if (gHeapWatched && ptrdiff_t(held - gHeapPeak) > 0) gHeapPeak = held;
}
void HeapGrew(void* block) {
  gHeapInUse += HeldBytes(block);
  NotePeak();
}
void HeapShrank(void* block) { gHeapInUse -= HeldBytes(block); }
}  // namespace
extern "C" {
void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  HeapGrew(block);
  return block;
}
void* calloc(size_t n, size_t size) {
  void* block = __libc_calloc(n, size);
  HeapGrew(block);
  return block;
}
void* realloc(void* old, size_t size) {
  // The old block counts until the new one exists, as it does in memory when the block moves.
  size_t oldSize = HeldBytes(old);
  void* block = __libc_realloc(old, size);
  if (!block) {
    if (old && size == 0) gHeapInUse -= oldSize;  // the C library freed it
    return nullptr;
  }
  size_t newSize = HeldBytes(block);
  gHeapInUse += newSize;
  if (block == old) gHeapInUse -= oldSize;
  NotePeak();
  if (block != old) gHeapInUse -= oldSize;
  return block;
}
void free(void* block) {
  HeapShrank(block);
  __libc_free(block);
}
}
#endif

namespace {

// Peak bytes above the heap in use when the call starts.
template <typename Call>
size_t PeakGrowth(Call call) {
#ifdef KORVANE_BENCH_HEAP_PEAK
  gHeapInUse = gHeapPeak = 0;
  gHugeBlocksAtStart = OsHugeBlockBytesInUse();
  gHeapWatched = true;
  call();
  NotePeak();
  gHeapWatched = false;
  return gHeapPeak;
#else
  call();
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* once = std::getenv("KORVANE_VM_BENCH_ONCE")) {
    if (const char* plain = std::getenv("KORVANE_VM_BENCH_PLAIN"); plain && std::strcmp(plain, "1") == 0)
      SetScriptCodeFusion(false);
    Vm vm;
    if (!vm.ok) return 1;
    const char* given = std::getenv("KORVANE_VM_BENCH_ARG");
    for (const Measured& p : ComparedPrograms()) {
      if (std::strcmp(p.name, once) != 0) continue;
      const int32_t argument = given ? std::atoi(given) : p.argument;
      const char* calls = std::getenv("KORVANE_VM_BENCH_CALLS");
      for (int k = calls ? std::atoi(calls) : 1; k > 1; --k) vm.Call(p.name, argument);
      std::printf("%s(%d) = %d\n", p.name, argument, vm.Call(p.name, argument));
      return 0;
    }
    return 1;
  }
  RegisterBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Vm vm;
  Lua lua;
  if (!vm.ok) return 1;
  std::vector<double> ourTimes;
  const std::vector<Measured> programs = ComparedPrograms();
  int status = CompareInterleaved(vm, lua, programs, &ourTimes);
  // The loops that differ only in their test (operands swapped, a global or a constant bound,
  // counting down), each against the first.
  // Only when both were measured (KORVANE_VM_BENCH_ONLY may leave them out).
  const auto measured = [&](size_t k) {
    return k < programs.size() && std::strcmp(programs[k].name, kSuitePrograms[k].name) == 0;
  };
  for (size_t k = 1; k < 5 && k < ourTimes.size(); ++k)
    if (ourTimes[0] > 0 && measured(0) && measured(k))
      std::printf("%-15s VM time / %s VM time: %.2f\n", kSuitePrograms[k].name, kSuitePrograms[0].name,
                  ourTimes[k] / ourTimes[0]);
#ifdef KORVANE_BENCH_HEAP_PEAK
  // Each machine has run every program before, so lasting state (our task lists, Lua's string
  // cache) is already there and only what the call itself needs is measured. The blocks an earlier
  // table or array left with the engine would make a call look smaller than its real need: they
  // are given back first.
  for (const Measured& p : programs) {
    const int32_t argument = p.argument;
    FreeSpareTableBlocks(vm.engine);
    FreeSpareArrayBlocks(vm.engine);
    size_t ours = PeakGrowth([&] { vm.Call(p.name, argument); });
    lua.Collect();
    size_t theirs = PeakGrowth([&] { lua.Call(p.name, argument); });
    std::printf("%-26s peak heap growth: VM %10zu bytes, Lua %10zu (%.2fx)\n", p.label.c_str(), ours, theirs,
                theirs ? double(ours) / double(theirs) : 0.0);
  }
#endif
  return status;
}
