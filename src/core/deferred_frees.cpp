// The queue of frees waiting for the end of the outermost stretch, and the pass that finishes
// them. Never finishes a record twice: a record's entry leaves the index before its finish runs,
// and one freed by other means is dropped through ForgetDeferredFree.
#include "core/deferred_frees.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_CHECK_REAL_FREES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_CHECK_REAL_FREES 1
#endif
#ifdef KORVANE_CHECK_REAL_FREES
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

struct Entry {
  void* record;  // null once dropped
  FinishFree finish;
};

int gDepth = 0;
bool gFinishing = false;
int gRealFreesAllowed = 0;
std::vector<Entry> gQueue;
std::unordered_map<const void*, size_t> gIndex;  // record -> its entry

DeferredFreesPassWatcher gPassWatcher = nullptr;

void FinishQueued() {
  if (gPassWatcher) gPassWatcher(true);
  // The pass runs as a stretch of its own: a finish may raise events whose handlers free more,
  // and those are queued behind and finished by this same pass.
  gFinishing = true;
  ++gDepth;
  for (size_t i = 0; i < gQueue.size(); ++i) {
    Entry entry = gQueue[i];
    if (!entry.record) continue;
    gIndex.erase(entry.record);
    gQueue[i].record = nullptr;
    entry.finish(entry.record);
  }
  gQueue.clear();
  --gDepth;
  gFinishing = false;
  if (gPassWatcher) gPassWatcher(false);
}

}  // namespace

void DeferredFreesBegin() { ++gDepth; }

void DeferredFreesEnd() {
  if (gDepth <= 0) return;
  if (gDepth == 1 && !gFinishing && !gIndex.empty()) FinishQueued();
  --gDepth;
  if (gDepth == 0) gQueue.clear();
}

bool DeferringFrees() { return gDepth > 0; }

bool FinishingDeferredFrees() { return gFinishing; }

void SetDeferredFreesPassWatcher(DeferredFreesPassWatcher watcher) { gPassWatcher = watcher; }

bool DeferFree(void* record, FinishFree finish) {
  if (!record || gDepth <= 0) return false;
  if (gIndex.count(record)) return true;
  gIndex.emplace(record, gQueue.size());
  gQueue.push_back({record, finish});
  return true;
}

bool FreeIsDeferred(const void* record) { return record && !gIndex.empty() && gIndex.count(record) != 0; }

void ForgetDeferredFree(const void* record) {
  if (!record || gIndex.empty()) return;
  auto it = gIndex.find(record);
  if (it == gIndex.end()) return;
  gQueue[it->second].record = nullptr;
  gIndex.erase(it);
}

void FinishDeferredFreesNow() {
  if (!gFinishing && !gIndex.empty()) FinishQueued();
}

size_t DeferredFreeCount(FinishFree finish) {
  if (!finish) return gIndex.size();
  size_t n = 0;
  for (const Entry& e : gQueue) n += e.record && e.finish == finish;
  return n;
}

RealFreesAllowedScope::RealFreesAllowedScope() { ++gRealFreesAllowed; }
RealFreesAllowedScope::~RealFreesAllowedScope() { --gRealFreesAllowed; }

bool RealFreesAllowedNow() { return gDepth <= 0 || gFinishing || gRealFreesAllowed > 0; }

// On in the check build: every free of the engine's own inside a stretch goes through the queue,
// so a real one there is a fault. KORVANE_STOP_REAL_FREES=0 turns it off, to look past one.
bool RealFreesChecked() {
#ifdef KORVANE_CHECK_REAL_FREES
  static const bool on = [] {
    const char* value = std::getenv("KORVANE_STOP_REAL_FREES");
    return !value || std::string_view(value) != "0";
  }();
  return on;
#else
  return false;
#endif
}

void CheckRealFreeAllowed(const char* kind, const void* record, const void* caller) {
#ifdef KORVANE_CHECK_REAL_FREES
  if (RealFreesAllowedNow() || !RealFreesChecked()) return;
  // The caller is named by its function and line (one byte back: the call, not the return);
  // a function local to its file has no exported name for the loader to give.
  char where[512] = "?";
  __sanitizer_symbolize_pc(const_cast<char*>(static_cast<const char*>(caller) - 1), "%f %L", where, sizeof where);
  if (where[0] == '?' || where[0] == '\0') {
    Dl_info info{};
    if (dladdr(caller, &info) && info.dli_sname) std::snprintf(where, sizeof where, "%s", info.dli_sname);
  }
  std::fprintf(stderr,
               "a %s (%p) is freed for real inside a stretch of deferred frees, bypassing the queue; "
               "called from %s (%p)\n",
               kind, record, where, caller);
  __sanitizer_print_stack_trace();
  std::abort();
#else
  (void)kind;
  (void)record;
  (void)caller;
#endif
}
