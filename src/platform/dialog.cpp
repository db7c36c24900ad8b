// The shared part of the dialog layer: building a dialog's control records from its template,
// the modal run with the stack of running dialogs, the control calls over the records (the
// backend in front is told of every change), the script of actions, message boxes and links.
// Callers: the application's dialogs through platform/dialog.h. It never includes the toolkit;
// dialog_gtk.cpp does.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/dialog_backend.h"

namespace {

// Stack of the dialogs now running, innermost last. Each entry points at the window local to its
// DialogRun call, so it is valid only while that call is on the stack. FrontDialog reads the back,
// and IsRunning scans every entry.
std::vector<DialogWindow*> gRunning;
// Stays null until DialogSetBitmapLoader is called; while it is null, every DialogLoadBitmap fails
// and picture controls start empty.
DialogBitmapLoader gBitmapLoader = nullptr;

// The caller's action array, which is not copied, so it must outlive the script. gScriptNext
// indexes the next action to play, and DialogSetScript resets all four values together.
const DialogAction* gScript = nullptr;
int32_t gScriptCount = 0;
int32_t gScriptNext = 0;
int32_t gScriptErrors = 0;

// What a scripted run can check afterwards: how many message boxes were asked for, the last text
// shown and the last link opened. gHeadlessUrlAnswer is what DialogOpenUrl reports whenever no
// browser is started.
int32_t gMessageBoxCount = 0;
std::string gLastMessage;
std::string gLastUrl;
bool gHeadlessUrlAnswer = false;

// Folds only ASCII capitals; bytes of 128 and above compare unchanged.
int FoldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Returns the difference of the first folded bytes that differ, or 0 at a shared end. For "abc"
// against "ABD", 'c' - 'd' gives -1, and for "ab" against "abc", 0 - 'c' is negative, so a prefix
// sorts first.
int CompareIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = FoldCase(static_cast<unsigned char>(*a));
    int cb = FoldCase(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Only a window with a live toolkit side is told; a headless window just keeps its records. A null
// control stands for a change to the window itself, such as its caption.
void Sync(DialogWindow* window, DialogControl* control) {
  if (window && window->toolkit) GtkSyncControl(window, control);
}

// Only drop-down lists and list boxes take the list calls; a null control counts as no list.
bool IsList(const DialogControl* control) {
  return control && (control->control->kind == kDialogDropDownList || control->control->kind == kDialogListBox);
}

DialogControl* FindList(DialogWindow* window, int32_t id) {
  DialogControl* control = FindDialogControl(window, id);
  return IsList(control) ? control : nullptr;
}

const DialogControl* FindList(const DialogWindow* window, int32_t id) {
  const DialogControl* control = FindDialogControl(window, id);
  return IsList(control) ? control : nullptr;
}

// Matches by template id, so any running dialog made from that template counts.
bool IsRunning(int32_t dialogId) {
  for (const DialogWindow* window : gRunning) {
    if (window->dialog->id == dialogId) return true;
  }
  return false;
}

// The stop signals. While a dialog waits for the user, nothing else of the process reads the
// requests they make (the display's event queue is not read until the dialogs are gone), so the
// dialog layer takes them itself: the dialog in front ends as a cancel, then each one under it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
// The last stop signal seen, or 0 when none came; a later signal overwrites an earlier one.
volatile sig_atomic_t gStopSignal = 0;

// Only stores the number, which keeps the handler to what a signal handler may do.
void NoteStopSignal(int signal) { gStopSignal = signal; }

// In place around the outermost run: the signals a process was told to ignore stay ignored; after
// the run, a stop that came is handed on to whoever took the signal before (the display's event
// queue turns it into the game's own quit), never to the default action, which would end the
// process before the caller could end it cleanly.
class StopSignalsWhileRunning {
 public:
  // Each signal's previous action is read before anything is installed. A signal whose action is
  // SIG_IGN, or whose query or install fails, is left alone and marked not installed. SA_RESTART
  // lets system calls interrupted inside the run resume.
  StopSignalsWhileRunning() {
    gStopSignal = 0;
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int k = 0; k < kStopSignalCount; ++k) {
      installed_[k] = sigaction(kStopSignals[k], nullptr, &previous_[k]) == 0 && previous_[k].sa_handler != SIG_IGN &&
                      sigaction(kStopSignals[k], &action, nullptr) == 0;
    }
  }
  // Puts back every action this object replaced. The stop is passed on only when its signal was
  // one of them and the previous action was a handler function rather than the default.
  ~StopSignalsWhileRunning() {
    bool handOn = false;
    for (int k = 0; k < kStopSignalCount; ++k) {
      if (!installed_[k]) continue;
      sigaction(kStopSignals[k], &previous_[k], nullptr);
      if (gStopSignal == kStopSignals[k]) {
        handOn = (previous_[k].sa_flags & SA_SIGINFO) != 0 || previous_[k].sa_handler != SIG_DFL;
      }
    }
    // The flag is cleared before the raise, so DialogStopRequested is false once the dialogs are
    // gone, even while the restored handler runs.
    const int signal = gStopSignal;
    gStopSignal = 0;
    if (handOn) raise(signal);
  }
  // The destructor puts back process-wide handlers, and a copy would put them back a second time.
  StopSignalsWhileRunning(const StopSignalsWhileRunning&) = delete;
  StopSignalsWhileRunning& operator=(const StopSignalsWhileRunning&) = delete;

 private:
  struct sigaction previous_[kStopSignalCount];
  bool installed_[kStopSignalCount] = {};
};

}  // namespace

// True from the moment a stop signal arrives until the outermost run ends.
bool DialogStopRequested() { return gStopSignal != 0; }

// False when no stop is pending or there is no window. When the dialog's cancel already ended it,
// the later DialogEnd does nothing and the cancel's result stands; otherwise the result is 0.
bool EndDialogOnStop(DialogWindow* window) {
  if (gStopSignal == 0 || !window) return false;
  if (window->ended) return true;
  std::fprintf(stderr, "dialog %d: stopped by signal %d; it ends as a cancel\n", window->dialog->id,
               static_cast<int>(gStopSignal));
  // As the window's close box: the dialog's own cancel, which may put things back; a dialog that
  // stays open after it ends with 0 all the same.
  DialogSendMessage(window, kDialogMsgCommand, kDialogIdCancel, 0);
  DialogEnd(window, 0);
  return true;
}

// A linear search that returns the first control with the id, so of two with the same id the later
// one is never found.
DialogControl* FindDialogControl(DialogWindow* window, int32_t id) {
  if (!window) return nullptr;
  for (DialogControl& control : window->controls) {
    if (control.control->id == id) return &control;
  }
  return nullptr;
}

// Reuses the search; nothing is modified through the cast.
const DialogControl* FindDialogControl(const DialogWindow* window, int32_t id) {
  return FindDialogControl(const_cast<DialogWindow*>(window), id);
}

DialogWindow* FrontDialog() { return gRunning.empty() ? nullptr : gRunning.back(); }

// Returns -1, with nothing shown, for a missing template or procedure or a negative or
// pointer-less control count. Each record points into the template, so the template must outlive
// the run.
intptr_t DialogRun(const DialogTemplate* dialog, DialogWindow* owner, DialogProc procedure, intptr_t param) {
  if (!dialog || !procedure || dialog->controlCount < 0 || (dialog->controlCount > 0 && !dialog->controls)) return -1;
  DialogWindow window{};
  window.dialog = dialog;
  window.owner = owner;
  window.procedure = procedure;
  window.param = param;
  window.caption = dialog->caption ? dialog->caption : "";
  // The vector is never resized after it is built, so the control pointers handed to Sync and the
  // backend stay valid for the whole run.
  window.controls.reserve(static_cast<size_t>(dialog->controlCount));
  for (int32_t i = 0; i < dialog->controlCount; ++i) {
    const DialogControlTemplate& source = dialog->controls[i];
    DialogControl control{};
    control.control = &source;
    control.text = source.text ? source.text : "";
    control.enabled = (source.style & kDialogStyleDisabled) == 0;
    // -1 means no item is selected.
    control.selection = -1;
    // A failed load leaves an empty image, because DialogLoadBitmap clears its output first.
    if (source.kind == kDialogPicture && source.resource) DialogLoadBitmap(source.resource, &control.image);
    window.controls.push_back(control);
  }

  // Only the outermost run installs the stop handlers, and nested runs share them. The handlers
  // are put back when the function returns, after the window has left the stack.
  std::optional<StopSignalsWhileRunning> stopSignals;
  if (gRunning.empty()) stopSignals.emplace();
  gRunning.push_back(&window);
  // The init message carries param as lParam; the procedure may end the dialog right there.
  DialogSendMessage(&window, kDialogMsgInit, 0, param);
  // A stop that came before or during init ends the dialog before it is ever shown.
  EndDialogOnStop(&window);
  // The toolkit runs it when it is available and succeeds; otherwise the headless loop does. A
  // dialog already ended skips both.
  if (!window.ended && !(GtkDialogsAvailable() && GtkRunDialog(&window))) RunDialogHeadless(&window);
  // Runs nest, so the window popped is always this one.
  gRunning.pop_back();

  for (DialogControl& control : window.controls) ImageFree(&control.image);
  return window.result;
}

// The first call wins: a later end neither changes the result nor tells the toolkit again.
void DialogEnd(DialogWindow* window, intptr_t result) {
  if (!window || window->ended) return;
  window->ended = true;
  window->result = result;
  if (window->toolkit) GtkEndDialog(window);
}

int32_t DialogResourceId(const DialogWindow* window) { return window ? window->dialog->id : 0; }

// Returns 0 for a null window or procedure, otherwise whatever the procedure returns.
intptr_t DialogSendMessage(DialogWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!window || !window->procedure) return 0;
  return window->procedure(window, message, wParam, lParam);
}

void DialogSetCaption(DialogWindow* window, const char* text) {
  if (!window) return;
  window->caption = text ? text : "";
  Sync(window, nullptr);
}

const char* DialogCaption(const DialogWindow* window) { return window ? window->caption.c_str() : ""; }

bool DialogSetItemText(DialogWindow* window, int32_t id, const char* text) {
  DialogControl* control = FindDialogControl(window, id);
  if (!control) return false;
  control->text = text ? text : "";
  // An edit field holds at most what its limit allows.
  if (control->control->kind == kDialogEdit && control->text.size() > 260) control->text.resize(260);
  Sync(window, control);
  return true;
}

// Returns -1 for a missing control, clearing out when it can; 0 when there is no buffer; otherwise
// the bytes copied. With "Hello" and size 4, out holds "Hel" and 3 is returned.
int32_t DialogGetItemText(const DialogWindow* window, int32_t id, char* out, int32_t size) {
  const DialogControl* control = FindDialogControl(window, id);
  if (!control) {
    if (out && size > 0) out[0] = '\0';
    return -1;
  }
  if (!out || size <= 0) return 0;
  size_t n = control->text.size();
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(out, control->text.data(), n);
  out[n] = '\0';
  return static_cast<int32_t>(n);
}

// Points into the record's string, valid until that control's text changes.
const char* DialogItemText(const DialogWindow* window, int32_t id) {
  const DialogControl* control = FindDialogControl(window, id);
  return control ? control->text.c_str() : "";
}

void DialogCheckItem(DialogWindow* window, int32_t id, bool checked) {
  DialogControl* control = FindDialogControl(window, id);
  if (!control) return;
  control->checked = checked;
  Sync(window, control);
}

bool DialogIsItemChecked(const DialogWindow* window, int32_t id) {
  const DialogControl* control = FindDialogControl(window, id);
  return control && control->checked;
}

void DialogEnableItem(DialogWindow* window, int32_t id, bool enabled) {
  DialogControl* control = FindDialogControl(window, id);
  if (!control) return;
  control->enabled = enabled;
  Sync(window, control);
}

bool DialogIsItemEnabled(const DialogWindow* window, int32_t id) {
  const DialogControl* control = FindDialogControl(window, id);
  return control && control->enabled;
}

bool DialogHasItem(const DialogWindow* window, int32_t id) { return FindDialogControl(window, id) != nullptr; }

bool DialogGetItemRect(const DialogWindow* window, int32_t id, DialogRect* out) {
  const DialogControl* control = FindDialogControl(window, id);
  if (!control || !out) return false;
  // The toolkit's real rectangle comes first. Without it, the template's units are converted, with
  // a drop-down list taking kDropDownHeightUnits instead of its template height.
  if (window->toolkit && GtkControlRect(window, control, out)) return true;
  const DialogControlTemplate* source = control->control;
  int16_t height = source->kind == kDialogDropDownList ? kDropDownHeightUnits : source->height;
  *out = DialogRect{DialogUnitsToPixelsX(source->x), DialogUnitsToPixelsY(source->y),
                    DialogUnitsToPixelsX(source->width), DialogUnitsToPixelsY(height)};
  return true;
}

bool DialogGetClientSize(const DialogWindow* window, int32_t* width, int32_t* height) {
  if (!window) return false;
  int32_t w = DialogUnitsToPixelsX(window->dialog->width);
  int32_t h = DialogUnitsToPixelsY(window->dialog->height);
  // The toolkit's size, when there is one, replaces the size from the template.
  if (window->toolkit) GtkClientSize(window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool DialogGetItemSize(const DialogWindow* window, int32_t id, int32_t* width, int32_t* height) {
  DialogRect rect{};
  if (!DialogGetItemRect(window, id, &rect)) return false;
  if (width) *width = rect.width;
  if (height) *height = rect.height;
  return true;
}

bool DialogSetItemImage(DialogWindow* window, int32_t id, const Image* image) {
  DialogControl* control = FindDialogControl(window, id);
  if (!control || control->control->kind != kDialogPicture) return false;
  Image copy;
  // The copy is made before the old image is freed, so a failed copy leaves the control as it was.
  if (!ImageCopy(image, &copy)) return false;
  ImageFree(&control->image);
  control->image = copy;
  Sync(window, control);
  return true;
}

const Image* DialogItemImage(const DialogWindow* window, int32_t id) {
  const DialogControl* control = FindDialogControl(window, id);
  // Null when the control has no pixels, for instance after a failed load.
  return control && control->image.pixels ? &control->image : nullptr;
}

void DialogRestoreWindow(DialogWindow* window) {
  if (window && window->toolkit) GtkRestoreDialog(window);
}

void DialogListReset(DialogWindow* window, int32_t id) {
  DialogControl* control = FindList(window, id);
  if (!control) return;
  control->items.clear();
  control->selection = -1;
  Sync(window, control);
}

int32_t DialogListAdd(DialogWindow* window, int32_t id, const char* text) {
  DialogControl* control = FindList(window, id);
  if (!control) return kDialogListError;
  const char* entry = text ? text : "";
  size_t index = control->items.size();
  // A sorted list inserts after the last item comparing at or below the entry, so equal entries
  // keep the order they were added in.
  if (control->control->style & kDialogStyleSorted) {
    index = 0;
    while (index < control->items.size() && CompareIgnoringCase(control->items[index].text.c_str(), entry) <= 0)
      ++index;
    // Keeps the selection on the same item. With "apple" and "cherry", selection 1, adding
    // "Banana" inserts at 1 and the selection becomes 2.
    if (control->selection >= static_cast<int32_t>(index)) ++control->selection;
  }
  control->items.insert(control->items.begin() + static_cast<std::ptrdiff_t>(index), DialogListItem{entry, 0});
  Sync(window, control);
  return static_cast<int32_t>(index);
}

int32_t DialogListCount(const DialogWindow* window, int32_t id) {
  const DialogControl* control = FindList(window, id);
  return control ? static_cast<int32_t>(control->items.size()) : kDialogListError;
}

int32_t DialogListSelect(DialogWindow* window, int32_t id, int32_t index) {
  DialogControl* control = FindList(window, id);
  if (!control) return kDialogListError;
  // An index out of range, -1 among them, clears the selection and returns the error value.
  bool valid = index >= 0 && index < static_cast<int32_t>(control->items.size());
  control->selection = valid ? index : -1;
  Sync(window, control);
  return valid ? index : kDialogListError;
}

int32_t DialogListSelection(const DialogWindow* window, int32_t id) {
  const DialogControl* control = FindList(window, id);
  return control ? control->selection : kDialogListError;
}

const char* DialogListText(const DialogWindow* window, int32_t id, int32_t index) {
  const DialogControl* control = FindList(window, id);
  if (!control || index < 0 || index >= static_cast<int32_t>(control->items.size())) return nullptr;
  return control->items[static_cast<size_t>(index)].text.c_str();
}

// The data is never shown, so the backend is not told.
bool DialogListSetData(DialogWindow* window, int32_t id, int32_t index, intptr_t data) {
  DialogControl* control = FindList(window, id);
  if (!control || index < 0 || index >= static_cast<int32_t>(control->items.size())) return false;
  control->items[static_cast<size_t>(index)].data = data;
  return true;
}

intptr_t DialogListData(const DialogWindow* window, int32_t id, int32_t index) {
  const DialogControl* control = FindList(window, id);
  // A bad index returns kDialogListError, which cannot be told apart from stored data of that
  // value.
  if (!control || index < 0 || index >= static_cast<int32_t>(control->items.size())) return kDialogListError;
  return control->items[static_cast<size_t>(index)].data;
}

// Finds the first whole-text match, ignoring ASCII case; a null text is an error.
int32_t DialogListFind(const DialogWindow* window, int32_t id, const char* text) {
  const DialogControl* control = FindList(window, id);
  if (!control || !text) return kDialogListError;
  for (size_t i = 0; i < control->items.size(); ++i) {
    if (CompareIgnoringCase(control->items[i].text.c_str(), text) == 0) return static_cast<int32_t>(i);
  }
  return kDialogListError;
}

// ---- User input ----------------------------------------------------------------------------

void DialogUserClick(DialogWindow* window, DialogControl* control) {
  // Disabled controls ignore clicks, and controls of other kinds return without sending any
  // command.
  if (!window || !control || !control->enabled) return;
  switch (control->control->kind) {
    case kDialogCheckBox:
      control->checked = !control->checked;
      Sync(window, control);
      break;
    case kDialogRadioButton:
      // Automatic radio buttons: the clicked one is checked and the others of the dialog not.
      for (DialogControl& other : window->controls) {
        if (other.control->kind == kDialogRadioButton && &other != control && other.checked) {
          other.checked = false;
          Sync(window, &other);
        }
      }
      control->checked = true;
      Sync(window, control);
      break;
    case kDialogPushButton:
    case kDialogDefaultButton:
      break;
    default:
      return;
  }
  // The control id goes in the low 16 bits and the notification in the high 16, so a click on
  // control 1001 sends 1001 | (kDialogNotifyClicked << 16).
  DialogSendMessage(window, kDialogMsgCommand,
                    static_cast<uint32_t>(control->control->id & 0xFFFF) | (kDialogNotifyClicked << 16), 0);
}

void DialogUserSelect(DialogWindow* window, DialogControl* control, int32_t index) {
  if (!window || !IsList(control) || !control->enabled) return;
  bool valid = index >= 0 && index < static_cast<int32_t>(control->items.size());
  control->selection = valid ? index : -1;
  // The notification is sent even when the selection did not change.
  Sync(window, control);
  DialogSendMessage(window, kDialogMsgCommand,
                    static_cast<uint32_t>(control->control->id & 0xFFFF) | (kDialogNotifySelChange << 16), 0);
}

// ---- Script --------------------------------------------------------------------------------

void DialogSetScript(const DialogAction* actions, int32_t count) {
  // A count of 0 or less turns scripting off. The array is kept by pointer.
  gScript = count > 0 ? actions : nullptr;
  gScriptCount = gScript ? count : 0;
  gScriptNext = 0;
  gScriptErrors = 0;
  gMessageBoxCount = 0;
  gLastMessage.clear();
  gLastUrl.clear();
}

int32_t DialogScriptRemaining() { return gScriptCount - gScriptNext; }
int32_t DialogScriptErrors() { return gScriptErrors; }
bool ScriptActive() { return gScript != nullptr; }

// The next action, skipping (as errors) those meant for dialogs that are not running: they can
// never be played.
const DialogAction* PeekScriptAction() {
  // An action with dialog 0 fits whichever dialog asks. A playable action stays in place until
  // TakeScriptAction consumes it.
  while (gScriptNext < gScriptCount) {
    const DialogAction* action = &gScript[gScriptNext];
    if (action->dialog == 0 || IsRunning(action->dialog)) return action;
    CountScriptError("an action for a dialog that is not open");
    ++gScriptNext;
  }
  return nullptr;
}

void TakeScriptAction() {
  // Does nothing past the last action, so the remaining count never goes negative.
  if (gScriptNext < gScriptCount) ++gScriptNext;
}

void CountScriptError(const char* what) {
  ++gScriptErrors;
  // The index printed is that of the action being skipped or played.
  std::fprintf(stderr, "dialog script: %s (action %d)\n", what, gScriptNext);
}

void ApplyModelAction(DialogWindow* window, const DialogAction* action) {
  switch (action->kind) {
    // Typing goes through DialogSetItemText, so the 260-byte limit and the backend update apply as
    // they do for a caller.
    case kDialogActType: {
      DialogControl* control = FindDialogControl(window, action->control);
      if (!control || control->control->kind != kDialogEdit) {
        CountScriptError("typing into a control that is no edit field");
        return;
      }
      DialogSetItemText(window, action->control, action->text);
      return;
    }
    case kDialogActInspect:
      if (action->inspect) action->inspect(window, action);
      return;
    case kDialogActAnswer:
      // Only DialogMessageBox consumes answers, so an answer reaching a dialog is out of order.
      CountScriptError("an answer while no message box is open");
      return;
    case kDialogActClose:
      // Plays the close box: the dialog's own cancel handling decides what happens.
      DialogSendMessage(window, kDialogMsgCommand, kDialogIdCancel, 0);
      return;
    default:
      CountScriptError("an action this backend cannot play");
      return;
  }
}

// ---- Message boxes, links, bitmaps -----------------------------------------------------------

int32_t DialogMessageBox(DialogWindow* owner, const char* text, const char* caption, uint32_t type) {
  // The count and text are recorded before any answer, so they cover scripted, toolkit and
  // headless boxes alike.
  ++gMessageBoxCount;
  gLastMessage = text ? text : "";
  if (ScriptActive()) {
    const DialogAction* action = PeekScriptAction();
    // Any other next action stays queued, and the box falls to the headless answer; a scripted run
    // never shows a toolkit box.
    if (action && action->kind == kDialogActAnswer) {
      TakeScriptAction();
      std::fprintf(stderr, "%s: %s [answered %d]\n", caption ? caption : "", text ? text : "", action->value);
      return action->value;
    }
    return HeadlessMessageBox(text, caption, type);
  }
  if (GtkDialogsAvailable()) return GtkMessageBox(owner, text, caption, type);
  return HeadlessMessageBox(text, caption, type);
}

bool DialogOpenUrl(const char* url) {
  // An empty or null link fails and is not recorded as the last one.
  if (!url || !*url) return false;
  gLastUrl = url;
  // A scripted run never starts a browser.
  if (!ScriptActive() && GtkDialogsAvailable()) return GtkOpenUrl(url);
  return gHeadlessUrlAnswer;
}

int32_t DialogMessageBoxCount() { return gMessageBoxCount; }
const char* DialogLastMessageText() { return gLastMessage.c_str(); }
const char* DialogLastOpenedUrl() { return gLastUrl.c_str(); }
void DialogSetHeadlessUrlAnswer(bool opened) { gHeadlessUrlAnswer = opened; }
const char* DialogBackendName() { return GtkDialogsAvailable() ? "gtk" : "headless"; }

void DialogSetBitmapLoader(DialogBitmapLoader loader) { gBitmapLoader = loader; }

bool DialogLoadBitmap(int32_t number, Image* out) {
  if (!out) return false;
  *out = Image{0, 0, nullptr};
  // Succeeds only when a loader is set, reports success and actually filled in pixels.
  return gBitmapLoader && gBitmapLoader(number, out) && out->pixels;
}
