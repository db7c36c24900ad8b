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

// Only on request: the engine's own steps still free records of these kinds for real inside a
// frame (an object's model when the step deletes the object, a decoupled missile, a detail
// switch), so the check is a tool for finding those, run with KORVANE_STOP_REAL_FREES=1.
bool RealFreesChecked() {
#ifdef KORVANE_CHECK_REAL_FREES
  static const bool on = [] {
    const char* value = std::getenv("KORVANE_STOP_REAL_FREES");
    return value && *value && std::string_view(value) != "0";
  }();
  return on;
#else
  return false;
#endif
}

void CheckRealFreeAllowed(const char* kind, const void* record, const void* caller) {
#ifdef KORVANE_CHECK_REAL_FREES
  if (gDepth <= 0 || gFinishing || gRealFreesAllowed > 0 || !RealFreesChecked()) return;
  Dl_info info{};
  const char* name = dladdr(caller, &info) && info.dli_sname ? info.dli_sname : "?";
  std::fprintf(stderr,
               "a %s (%p) is freed for real inside a stretch of deferred frees, bypassing the queue; "
               "called from %s (%p)\n",
               kind, record, name, caller);
  __sanitizer_print_stack_trace();
  std::abort();
#else
  (void)kind;
  (void)record;
  (void)caller;
#endif
}
