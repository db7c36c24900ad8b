// Message boxes through SDL when a display exists and a person can answer, always also on
// stderr. Called by the application's error boxes on the one game thread; headless or with
// scripted input it never waits for anyone, and a stop signal ends a box that waits.
#include "platform/message_box.h"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"

namespace {

struct ButtonSet {
  int count;
  int32_t answers[3];
  const char* labels[3];
};

ButtonSet ButtonsOf(uint32_t style) {
  switch (style & kOsBoxButtonMask) {
    case kOsBoxOkCancel: return {2, {kOsBoxAnswerOk, kOsBoxAnswerCancel, 0}, {"OK", "Cancel", nullptr}};
    case kOsBoxYesNoCancel:
      return {3, {kOsBoxAnswerYes, kOsBoxAnswerNo, kOsBoxAnswerCancel}, {"Yes", "No", "Cancel"}};
    case kOsBoxYesNo: return {2, {kOsBoxAnswerYes, kOsBoxAnswerNo, 0}, {"Yes", "No", nullptr}};
    default: return {1, {kOsBoxAnswerOk, 0, 0}, {"OK", nullptr, nullptr}};
  }
}

// A default beyond the set's last button falls back to the first, as a box with fewer buttons
// has no such button to focus.
int DefaultIndex(uint32_t style, int count) {
  int index = 0;
  if ((style & kOsBoxDefaultMask) == kOsBoxDefaultButton2) index = 1;
  if ((style & kOsBoxDefaultMask) == kOsBoxDefaultButton3) index = 2;
  return index < count ? index : 0;
}

uint32_t SdlFlags(uint32_t style) {
  switch (style & kOsBoxIconMask) {
    case kOsBoxIconError: return SDL_MESSAGEBOX_ERROR;
    case kOsBoxIconWarning:
    case kOsBoxIconQuestion: return SDL_MESSAGEBOX_WARNING;
    default: return SDL_MESSAGEBOX_INFORMATION;
  }
}

// Nobody can click a box when the input comes from a script (tests, the demo's checks): the
// box would wait for good.
bool NobodyToAnswer() {
  if (OsIsHeadless()) return true;
  const char* script = std::getenv("KORVANE_INPUT_SCRIPT");
  return script && *script;
}

// While a box waits for its click, SDL's own stop handling cannot run: its quit event needs the
// event loop the box holds. The box runs in a child process of the showing thread; a terminal's
// Ctrl+C or a service manager's stop ends that child, the box then answers as one closed
// unanswered, and the signal goes on to the handler the game had before, which ends the game
// through its normal road. Without such a child nothing could end the wait: the process ends.
volatile sig_atomic_t gStopSignal = 0;
volatile pid_t gShowingThread = 0;
volatile pid_t gShowingProcess = 0;

// Kills the children of the showing thread; false when it has none. Only calls that are safe
// in a signal handler.
bool EndBoxChildren() {
  char path[64] = "/proc/self/task/";
  size_t at = std::strlen(path);
  char digits[16];
  size_t count = 0;
  for (pid_t tid = gShowingThread; tid > 0 && count < sizeof digits; tid /= 10) digits[count++] = char('0' + tid % 10);
  while (count > 0) path[at++] = digits[--count];
  std::memcpy(path + at, "/children", sizeof "/children");
  const int file = open(path, O_RDONLY);
  if (file < 0) return false;
  char list[256];
  const ssize_t got = read(file, list, sizeof list - 1);
  close(file);
  bool ended = false;
  pid_t pid = 0;
  for (ssize_t k = 0; k < (got > 0 ? got : 0) + 1; ++k) {
    const char c = k < got ? list[k] : ' ';
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
    } else if (pid > 0) {
      ended = kill(pid, SIGKILL) == 0 || ended;
      pid = 0;
    }
  }
  return ended;
}

void StopWhileBoxWaits(int signal) {
  // The box's own process (a fork of this one, the handler inherited) just ends; the game's
  // process sees it end and goes on.
  if (getpid() != gShowingProcess) _exit(128 + signal);
  gStopSignal = signal;
  if (EndBoxChildren()) return;
  static const char kLine[] = "stopped by a signal while a message box waited\n";
  ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  _exit(128 + signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// Puts the stop handler in place for one box, and the previous handlers back after it, handing
// them a signal that came meanwhile.
class StopSignalsWhileShown {
 public:
  StopSignalsWhileShown() {
    gStopSignal = 0;
    gShowingThread = static_cast<pid_t>(syscall(SYS_gettid));
    gShowingProcess = getpid();
    struct sigaction action {};
    action.sa_handler = StopWhileBoxWaits;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < kStopSignalCount; ++k) sigaction(kStopSignals[k], &action, &previous_[k]);
  }
  ~StopSignalsWhileShown() {
    for (int k = 0; k < kStopSignalCount; ++k) sigaction(kStopSignals[k], &previous_[k], nullptr);
    if (gStopSignal) raise(gStopSignal);
  }
  StopSignalsWhileShown(const StopSignalsWhileShown&) = delete;
  StopSignalsWhileShown& operator=(const StopSignalsWhileShown&) = delete;

 private:
  struct sigaction previous_[kStopSignalCount];
};

}  // namespace

int32_t OsMessageBox(const char* text, const char* caption, uint32_t style) {
  if (!text) text = "";
  if (!caption) caption = "";
  ButtonSet set = ButtonsOf(style);
  int defaultIndex = DefaultIndex(style, set.count);
  // The text goes to standard error in any case: a box shown on a screen nobody watches, or
  // one that could not be shown, still leaves its word in the run's log.
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  if (!NobodyToAnswer()) {
    SDL_MessageBoxButtonData buttons[3];
    for (int k = 0; k < set.count; ++k) {
      buttons[k].flags = k == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
      buttons[k].buttonid = set.answers[k];
      buttons[k].text = set.labels[k];
    }
    SDL_MessageBoxData data{};
    data.flags = SdlFlags(style);
    data.title = caption;
    data.message = text;
    data.numbuttons = set.count;
    data.buttons = buttons;
    int chosen = 0;
    int shown;
    {
      StopSignalsWhileShown stop;
      shown = SDL_ShowMessageBox(&data, &chosen);
    }
    if (shown == 0) {
      // Closing the box without a button counts as its escape answer, as a window close does.
      if (chosen < 0) return set.count > 1 ? set.answers[set.count - 1] : set.answers[0];
      return chosen;
    }
    // No box could be shown (no video driver or no font after all): answer as a headless box
    // does.
  }
  return set.answers[defaultIndex];
}

void OsHideWindow(void* window) {
  if (!window || OsIsHeadless() || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_HideWindow(static_cast<SDL_Window*>(window));
}
