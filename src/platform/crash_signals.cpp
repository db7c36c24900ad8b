// Fault signals to the crash filter: sigaltstack + sigaction, the register capture from the
// signal context, and the plain-descriptor writes the filter uses. Called by the application's
// crash unit. While a fault is handled nothing here allocates or takes a lock; a watchdog alarm
// ends the process should the filter itself ever stall.
#include "platform/crash_signals.h"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/os.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
// The filter formats script values and walks the machine stack; sanitizer builds need far more
// stack for that than plain ones.
constexpr size_t kAltStackSize = 512 * 1024;
// Writing both files takes well under a second even for a deep stack; past this the filter is
// taken to hang.
constexpr unsigned kWatchdogSeconds = 20;

alignas(16) char gAltStack[kAltStackSize];
CrashFilter gFilter = nullptr;
bool gInstalled = false;
struct sigaction gPrevious[kFaultSignalCount];
volatile sig_atomic_t gInFilter = 0;
uintptr_t gStackLow = 0;
uintptr_t gStackHigh = 0;
char gUserName[256];

constexpr int64_t kSecondsPerDay = 86400;
// The local zone's offset from UTC from each moment on (the first from any time before), read
// at install: a crash only adds it to the clock.
struct ZoneChange {
  int64_t from;
  int64_t offset;
};
constexpr int kZoneChangeMost = 16;
constexpr int64_t kZoneLookAheadDays = 400;
ZoneChange gZone[kZoneChangeMost];
volatile int gZoneCount = 0;

// The offset the zone machinery gives for a moment; only outside a fault.
int64_t ZoneMachineryOffset(time_t when) {
  struct tm local {};
  if (!localtime_r(&when, &local)) return 0;
  return local.tm_gmtoff;
}

int64_t LocalOffsetAt(int64_t when) {
  int64_t offset = 0;
  const int count = gZoneCount;
  for (int k = 0; k < count && k < kZoneChangeMost; ++k) {
    if (when >= gZone[k].from) offset = gZone[k].offset;
  }
  return offset;
}

// The proleptic Gregorian date of a day counted from 1 January 1970.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;  // from 1 March of the year 0
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = unsigned(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;  // March is 0
  *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  *month = shifted < 10 ? shifted + 3 : shifted - 9;
  *year = int64_t(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

void RecordStackExtent() {
  gStackLow = gStackHigh = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) {
    gStackLow = reinterpret_cast<uintptr_t>(base);
    gStackHigh = gStackLow + size;
  }
  pthread_attr_destroy(&attr);
}

void RecordUserName() {
  gUserName[0] = 0;
  std::string name;
  if (OsGetUserName(&name)) {
    std::strncpy(gUserName, name.c_str(), sizeof gUserName - 1);
    gUserName[sizeof gUserName - 1] = 0;
  }
}

void RestorePrevious() {
  for (int k = 0; k < kFaultSignalCount; ++k) sigaction(kFaultSignals[k], &gPrevious[k], nullptr);
}

void FillRegisters(CrashContext* context, const void* signalContext) {
  static const char* const kNames[kCrashRegisterCount] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi",
                                                          "rbp", "rsp", "r8",  "r9",  "r10", "r11",
                                                          "r12", "r13", "r14", "r15", "rip", "eflags"};
  for (int k = 0; k < kCrashRegisterCount; ++k) {
    context->registerNames[k] = kNames[k];
    context->registers[k] = 0;
  }
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(signalContext);
  if (!uc) return;
  const greg_t* g = uc->uc_mcontext.gregs;
  static const int kIndexes[kCrashRegisterCount] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI,
                                                    REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                    REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
  for (int k = 0; k < kCrashRegisterCount; ++k) context->registers[k] = static_cast<uint64_t>(g[kIndexes[k]]);
  context->codeSegment = static_cast<uint16_t>(g[REG_CSGSFS] & 0xFFFF);
  context->instructionPointer = static_cast<uint64_t>(g[REG_RIP]);
  context->stackPointer = static_cast<uint64_t>(g[REG_RSP]);
#else
  (void)signalContext;
#endif
}

void FaultHandler(int signal, siginfo_t* info, void* signalContext) {
  // Whatever the filter meets, the process must not stay: the alarm's default action ends it.
  struct sigaction alarmDefault {};
  alarmDefault.sa_handler = SIG_DFL;
  sigaction(SIGALRM, &alarmDefault, nullptr);
  alarm(kWatchdogSeconds);

  int code = info ? info->si_code : 0;
  if (!gInFilter && gFilter) {
    gInFilter = 1;
    CrashContext context{};
    context.signal = signal;
    context.signalCode = code;
    context.exceptionCode = OsCrashExceptionCode(signal, code);
    context.faultAddress = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    FillRegisters(&context, signalContext);
    if (context.stackPointer >= gStackLow && context.stackPointer < gStackHigh) context.stackEnd = gStackHigh;
    gFilter(&context);
  }
  RestorePrevious();
  alarm(0);
  // A fault of the instruction itself comes again when the handler returns and then meets the
  // earlier handling; a breakpoint or a sent signal does not, so it is sent once more.
  if (signal == SIGTRAP || code <= 0) raise(signal);
}

}  // namespace

uint32_t OsCrashExceptionCode(int signal, int signalCode) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: return kCrashAccessViolation;
    case SIGTRAP: return kCrashBreakpoint;
    case SIGILL: return kCrashIllegalInstruction;
    case SIGABRT: return kCrashAbort;
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV: return kCrashIntegerDivideByZero;
        case FPE_INTOVF: return kCrashIntegerOverflow;
        case FPE_FLTDIV: return kCrashFloatDivideByZero;
        case FPE_FLTOVF: return kCrashFloatOverflow;
        case FPE_FLTUND: return kCrashFloatUnderflow;
        case FPE_FLTRES: return kCrashFloatInexact;
        default: return kCrashFloatInvalid;
      }
    default: return 0;
  }
}

bool OsCrashReportNow(uint32_t exceptionCode) {
  if (!gFilter || gInFilter) return false;
  gInFilter = 1;
  ucontext_t own;
  CrashContext context{};
  context.exceptionCode = exceptionCode;
  FillRegisters(&context, getcontext(&own) == 0 ? &own : nullptr);
  if (context.stackPointer >= gStackLow && context.stackPointer < gStackHigh) context.stackEnd = gStackHigh;
  gFilter(&context);
  return true;
}

bool OsInstallCrashFilter(CrashFilter filter) {
  gFilter = filter;
  RecordStackExtent();
  RecordUserName();
  OsCrashRecordLocalZone();
  stack_t stack{};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof gAltStack;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) return false;
  struct sigaction action {};
  action.sa_sigaction = FaultHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int k = 0; k < kFaultSignalCount; ++k) {
    // Only the first install keeps what was there before; a second one must not keep itself.
    if (sigaction(kFaultSignals[k], &action, gInstalled ? nullptr : &gPrevious[k]) != 0) return false;
  }
  gInstalled = true;
  gInFilter = 0;
  return true;
}

int OsCrashCreateFile(const char* name, bool writeThrough) {
  // The game's one write open: it never follows a link at the name (which would have the crash
  // overwrite whatever it points to) and never waits on a pipe nobody reads, which would hold the
  // crashing process until the watchdog ends it with no file written. It calls only what a
  // signal handler may call.
  return OsOpenWriteFd(name, "wb", nullptr, writeThrough);
}

bool OsCrashWrite(int file, const void* bytes, size_t length) {
  if (file < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t n = write(file, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void OsCrashCloseFile(int file) {
  if (file >= 0) close(file);
}

bool OsCrashMakeFoldersAbove(const char* name) {
  char folder[kOsMaxPath];
  const size_t length = name ? strnlen(name, sizeof folder) : sizeof folder;
  if (length == 0 || length >= sizeof folder) return false;
  std::memcpy(folder, name, length + 1);
  char* last = std::strrchr(folder, '/');
  if (!last || last == folder) return true;
  *last = 0;
  // Each folder from the top down; one that is there already is no failure.
  for (char* slash = std::strchr(folder + 1, '/');; slash = std::strchr(slash + 1, '/')) {
    if (slash) *slash = 0;
    const bool made = mkdir(folder, 0755) == 0 || errno == EEXIST;
    if (!slash) return made;
    *slash = '/';
  }
}

void OsCrashExecutablePath(char* out, size_t size) {
  if (!out || size == 0) return;
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  out[n > 0 ? n : 0] = 0;
}

const char* OsCrashUserName() { return gUserName; }

void OsCrashTimeText(char* out) { OsCrashTimeTextAt(static_cast<int64_t>(time(nullptr)), out); }

void OsCrashTimeTextAt(int64_t when, char* out) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int64_t seconds = when + LocalOffsetAt(when);
  int64_t days = seconds / kSecondsPerDay;
  int64_t inDay = seconds % kSecondsPerDay;
  if (inDay < 0) {
    inDay += kSecondsPerDay;
    --days;
  }
  int64_t year = 0;
  unsigned month = 1, day = 1;
  CivilFromDays(days, &year, &month, &day);
  // 1 January 1970 was a Thursday.
  const int weekday = int(((days % 7) + 7 + 4) % 7);
  char* p = out;
  std::memcpy(p, kDays + 3 * weekday, 3);
  p += 3;
  *p++ = ' ';
  std::memcpy(p, kMonths + 3 * (month - 1), 3);
  p += 3;
  *p++ = ' ';
  auto two = [&p](int64_t v, char pad) {
    *p++ = v >= 10 ? char('0' + v / 10 % 10) : pad;
    *p++ = char('0' + v % 10);
  };
  two(day, ' ');
  *p++ = ' ';
  two(inDay / 3600, '0');
  *p++ = ':';
  two(inDay / 60 % 60, '0');
  *p++ = ':';
  two(inDay % 60, '0');
  *p++ = ' ';
  // All of the year's digits, as the runtime writes it.
  if (year < 0) {
    *p++ = '-';
    year = -year;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + year % 10);
    year /= 10;
  } while (year > 0);
  while (n > 0) *p++ = digits[--n];
  *p++ = '\n';
  *p = 0;
}

void OsCrashRecordLocalZone() {
  // What the zone says now: the variable may have changed since the runtime last read it.
  tzset();
  const time_t now = time(nullptr);
  int64_t offset = ZoneMachineryOffset(now);
  ZoneChange changes[kZoneChangeMost];
  changes[0] = {INT64_MIN, offset};
  int count = 1;
  // A day at a time, each change then found to the second. Zones change their offset at most a
  // few times a year, never twice in one day.
  for (int64_t day = 1; day <= kZoneLookAheadDays && count < kZoneChangeMost; ++day) {
    time_t after = static_cast<time_t>(now + day * kSecondsPerDay);
    const int64_t next = ZoneMachineryOffset(after);
    if (next == offset) continue;
    time_t before = static_cast<time_t>(after - kSecondsPerDay);
    while (after - before > 1) {
      const time_t middle = before + (after - before) / 2;
      if (ZoneMachineryOffset(middle) == offset) before = middle;
      else after = middle;
    }
    changes[count++] = {static_cast<int64_t>(after), next};
    offset = next;
  }
  gZoneCount = 0;
  std::memcpy(gZone, changes, sizeof changes);
  gZoneCount = count;
}

__attribute__((no_sanitize("address"))) void OsCrashCopyRaw(void* dest, const void* source, size_t n) {
  auto* d = static_cast<volatile unsigned char*>(dest);
  const auto* s = static_cast<const volatile unsigned char*>(source);
  for (size_t k = 0; k < n; ++k) d[k] = s[k];
}
