// The SE_ text and string natives and the script printf. Positions and lengths are byte
// offsets into NUL-terminated texts; every native checks that its text arguments are texts and
// its positions lie inside them before it reads a byte, and answers the empty text, 0 or -1
// otherwise. Temporary texts are counted as script scratch blocks and freed before the native
// answers. Called by the SE_ dispatcher, value printing and the file natives (FormatScriptText).
#include "script/natives/se_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include <libxml/tree.h>

#include "core/data_damage.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "core/xml_access.h"
#include "platform/command_line.h"
#include "script/script_memory.h"
#include "script/text_database.h"
#include "script/value_print.h"

namespace {

// A temporary text counted as a scratch block of the script pools; freed when it goes out of
// scope, so no early answer can leak it.
class ScratchText {
 public:
  // A size of zero or above kLargest allocates nothing, so get() stays null and each caller must
  // check it before writing. The size is kept so the free passes back the same count that was
  // allocated.
  ScratchText(ScriptEngine* engine, size_t size) : engine_(engine) {
    if (size > 0 && size <= kLargest) {
      size_ = static_cast<uint32_t>(size);
      text_ = static_cast<char*>(PoolAlloc(size_, kPoolScratch, engine_));
    }
  }
  ~ScratchText() {
    if (text_) PoolFree(kPoolScratch, text_, engine_, size_);
  }
  // Copying is removed so that only one object ever owns and frees a given block.
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  char* get() const { return text_; }

 private:
  static constexpr size_t kLargest = 0x7FFFFFF0;
  ScriptEngine* engine_;
  char* text_ = nullptr;
  uint32_t size_ = 0;
};

// Marker texts that %s and %a show in place of an argument they cannot read.
constexpr const char kInvalidText[] = "<invalid>";
constexpr const char kNullText[] = "<NULL>";
constexpr const char kMissingValue[] = "[NULL]";

// Widths and precisions of a directive saturate here, so no count can overflow.
constexpr int32_t kFieldLimit = 1 << 20;

// strlen clamped to the int32 range, so a text longer than INT32_MAX bytes reports INT32_MAX
// rather than wrapping negative against the int32 positions the natives compare with it.
int32_t TextLength(const char* text) {
  size_t n = std::strlen(text);
  return n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                       : static_cast<int32_t>(n);
}

// ---------------------------------------------------------------------------------------------
// FormatScriptText

// The output of one format run: counts every byte, stores only what the buffer holds.
struct FormatSink {
  // A null out only counts.
  char* out;
  int64_t capacity;  // bytes the buffer holds, terminator included
  int64_t length;

  // A byte is stored only while length is below capacity - 1, keeping the last byte for the
  // terminator, but length always grows, so the final count is the full result size. With capacity
  // 4 and "hello", h, e and l are stored and length ends at 5.
  void Put(char c) {
    if (out && length < capacity - 1) out[length] = c;
    ++length;
  }
  void Put(const char* text, int64_t n) {
    for (int64_t k = 0; k < n; ++k) Put(text[k]);
  }
  void Pad(int64_t n) {
    for (int64_t k = 0; k < n; ++k) Put(' ');
  }
};

// One parsed directive: flags from "-+ #0", width, precision and a size letter h, l or L, of which
// only h changes any output.
struct Directive {
  uint32_t flags = 0;
  int32_t width = -1;      // -1: none
  int32_t precision = -1;  // -1: none
  char size = 0;
};

// Reads the decimal digits at *p and leaves *p after them. Once the value reaches kFieldLimit it
// stops growing, but the remaining digits are still consumed, so "99999999" yields 1048576 and
// parsing goes on after its last digit.
int32_t ReadNumber(const char** p) {
  int32_t n = 0;
  while (**p >= '0' && **p <= '9') {
    if (n < kFieldLimit) n = n * 10 + (**p - '0');
    ++*p;
  }
  return n > kFieldLimit ? kFieldLimit : n;
}

// Indexes outside the arguments give null, which each Put helper turns into 0, 0.0 or a marker
// text.
const ScriptValue* ArgumentAt(const ScriptValue* args, int32_t count, int32_t i) {
  return args && i >= 0 && i < count ? &args[i] : nullptr;
}

// Only integer values count, so a double or text argument under %d reads as 0.
int32_t IntegerOf(const ScriptValue* value) { return value && value->type == kValueInt ? value->i : 0; }

// A text as %s and %a show it: cut to a positive precision, padded to the width.
void PutField(FormatSink* sink, const char* text, const Directive& d) {
  // Precision 0 means no cut here, so "%.0s" shows the whole text. Example: "hello" with width 6
  // and precision 3 becomes "   hel", or "hel   " with the "-" flag.
  int64_t n = static_cast<int64_t>(std::strlen(text));
  if (d.precision > 0 && n > d.precision) n = d.precision;
  int64_t pad = d.width > n ? d.width - n : 0;
  bool left = (d.flags & kFormatLeft) != 0;
  if (!left) sink->Pad(pad);
  sink->Put(text, n);
  if (left) sink->Pad(pad);
}

void PutInteger(FormatSink* sink, char conversion, const ScriptValue* value, const Directive& d) {
  int32_t n = IntegerOf(value);
  int32_t radix = 10;
  uint32_t flags = d.flags;
  switch (conversion) {
    case 'd':
    case 'i':
      flags |= kFormatSigned;
      // %hd cuts the value to 16 bits with sign: 70000 becomes 4464.
      if (d.size == 'h') n = static_cast<int16_t>(n);
      break;
    case 'o':
      radix = 8;
      break;
    case 'x':
      radix = 16;
      break;
    case 'X':
      radix = 16;
      flags |= kFormatUpper;
      break;
    default:
      break;
  }
  // Unsigned conversions with h keep the low 16 bits, so -1 under %hx shows "ffff". %u takes the
  // default case: radix 10 without the signed flag.
  if (d.size == 'h' && !(flags & kFormatSigned)) n = static_cast<uint16_t>(n);
  // Width and precision are capped at 20 by the formatter, so this buffer always holds it.
  char digits[64];
  char* end = FormatInteger(n, digits, radix, d.width, d.precision, flags, 1);
  if (end) sink->Put(digits, end - digits);
}

void PutDouble(FormatSink* sink, char conversion, const ScriptValue* value, const Directive& d, ScriptEngine* engine) {
  // Only double values are read; an integer argument under %f formats as 0.0.
  double x = value && value->type == kValueDouble ? ValueDouble(value) : 0.0;
  // Of the directive's flags only "#" and "-" reach the double formatter; "+", blank and "0" are
  // dropped.
  uint32_t flags = d.flags & (kFormatAlternate | kFormatLeft);
  if (conversion == 'e' || conversion == 'E') flags |= kFormatExponent;
  if (conversion == 'g' || conversion == 'G') flags |= kFormatGeneral;
  if (conversion >= 'A' && conversion <= 'Z') flags |= kFormatUpper;
  char local[512];
  // The call with last argument 0 is used only for the end it returns, which gives the length n.
  // Text is written by the call with 1: into the 512-byte local buffer when n plus a terminator
  // fits, otherwise into a scratch block of n + 1 bytes.
  int64_t n = FormatDouble(x, local, d.width, d.precision, flags, 0) - local;
  if (n + 1 <= static_cast<int64_t>(sizeof(local))) {
    FormatDouble(x, local, d.width, d.precision, flags, 1);
    sink->Put(local, n);
    return;
  }
  ScratchText scratch(engine, static_cast<size_t>(n) + 1);
  // Without a scratch block the directive shows nothing and formatting goes on.
  if (!scratch.get()) return;
  FormatDouble(x, scratch.get(), d.width, d.precision, flags, 1);
  sink->Put(scratch.get(), n);
}

void PutValueText(FormatSink* sink, const ScriptValue* value, const Directive& d) {
  if (!value) {
    PutField(sink, kMissingValue, d);
    return;
  }
  ScriptValue text{};
  // Any value type is rendered into a temporary text value, which is released once PutField has
  // copied its bytes into the sink.
  const char* shown = FormatValueText(&text, value, 0x7FFFFFFF, 0x7FFFFFFF);
  PutField(sink, shown ? shown : "", d);
  ReleaseValue(&text);
}

void PutText(FormatSink* sink, const ScriptValue* value, const Directive& d) {
  // A missing or non-text argument shows "<invalid>", and a text value whose string is null shows
  // "<NULL>"; width and precision apply to both markers.
  if (!value || !ValueIsText(value)) {
    PutField(sink, kInvalidText, d);
    return;
  }
  const char* text = GetValueString(value);
  PutField(sink, text ? text : kNullText, d);
}

// Walks the format once, sending literal bytes and each directive's result to the sink. It returns
// the full length even when the sink stored only part of it.
int64_t FormatInto(FormatSink* sink, const char* format, const ScriptValue* args, int32_t count) {
  if (!format) format = "";
  if (count < 0 || !args) count = 0;
  ScriptEngine* engine = gScriptEngine;
  int32_t running = 0;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      sink->Put(*p++);
      continue;
    }
    ++p;
    // A "%" as the format's last byte is shown as itself.
    if (!*p) {
      sink->Put('%');
      break;
    }
    int32_t chosen = -1;
    // "%!n" names argument n, one digit, directly and does not advance the running index, which
    // still serves "*" widths and later directives. With "%!1s %s" and the arguments "a", "b", the
    // output is "b a".
    if (*p == '!' && p[1] >= '0' && p[1] <= '9') {
      chosen = p[1] - '0';
      p += 2;
    }
    Directive d;
    for (;; ++p) {
      if (*p == '-') d.flags |= kFormatLeft;
      else if (*p == '+') d.flags |= kFormatPlus;
      else if (*p == ' ') d.flags |= kFormatBlank;
      else if (*p == '#') d.flags |= kFormatAlternate;
      else if (*p == '0') d.flags |= kFormatZeroPad;
      else break;
    }
    // A "*" width takes the next running argument. A negative one turns on left alignment, so -5
    // gives width 5 with "-"; INT32_MIN maps to kFieldLimit because negating it would overflow.
    if (*p == '*') {
      ++p;
      int32_t w = IntegerOf(ArgumentAt(args, count, running++));
      if (w < 0) {
        d.flags |= kFormatLeft;
        w = w == std::numeric_limits<int32_t>::min() ? kFieldLimit : -w;
      }
      d.width = w > kFieldLimit ? kFieldLimit : w;
    } else if (*p >= '0' && *p <= '9') {
      d.width = ReadNumber(&p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int32_t q = IntegerOf(ArgumentAt(args, count, running++));
        // A negative "*" precision becomes 0, which PutField treats as no cut.
        d.precision = q < 0 ? 0 : (q > kFieldLimit ? kFieldLimit : q);
      } else {
        d.precision = ReadNumber(&p);
      }
    }
    // The size letter is consumed; l and L have no further effect.
    if (*p == 'h' || *p == 'l' || *p == 'L') d.size = *p++;
    char conversion = *p;
    if (!conversion) {
      // A directive cut off by the end of the format shows its "%" and nothing else.
      sink->Put('%');
      break;
    }
    ++p;
    const char* kTaking = "diuoxXcsaeEfFgG";
    // "%%" takes no argument.
    if (conversion == '%') {
      sink->Put('%');
      continue;
    }
    // An unknown conversion letter shows "%" and the letter, takes no argument and drops any flags
    // or width read before it.
    if (!std::strchr(kTaking, conversion)) {
      sink->Put('%');
      sink->Put(conversion);
      continue;
    }
    const ScriptValue* value = ArgumentAt(args, count, chosen >= 0 ? chosen : running);
    // Numbered directives leave the running index alone, so they can be mixed with plain ones.
    if (chosen < 0) ++running;
    switch (conversion) {
      case 'c':
        // %c shows the low byte of an integer argument; width and flags are not applied.
        sink->Put(static_cast<char>(IntegerOf(value) & 0xFF));
        break;
      case 's':
        PutText(sink, value, d);
        break;
      case 'a':
        PutValueText(sink, value, d);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        PutDouble(sink, conversion, value, d, engine);
        break;
      default:
        PutInteger(sink, conversion, value, d);
        break;
    }
  }
  // The terminator goes after the last stored byte, at most at capacity - 1, so a cut result is
  // still NUL-terminated.
  if (sink->out && sink->capacity > 0) {
    sink->out[sink->length < sink->capacity - 1 ? sink->length : sink->capacity - 1] = '\0';
  }
  return sink->length;
}

// Narrows a 64-bit count to int32, saturating at INT32_MAX.
int32_t ClampLength(int64_t n) {
  return n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(n);
}

// The answer of both printf natives: measured, then written into a string object of exactly
// that size. Results too large for one text answer the empty text.
int32_t AnswerFormatted(SECall* call, const char* format, const ScriptValue* args, int32_t count) {
  if (!format) return SEAnswerText(call, "");
  // Two passes: this one, with no buffer, measures the result. The string object is then made
  // exactly n bytes, and the second pass writes with capacity n + 1, so its terminator lands on
  // the string's last byte. Both passes read the same format and arguments, so both give the same
  // length.
  int32_t n = FormatScriptText(nullptr, format, args, count);
  constexpr int32_t kLargestText = 0x7FFFFFF0;
  if (n < 0 || n >= kLargestText) return SEAnswerText(call, "");
  ScriptValue result{};
  char* text = SetValueBlankString(&result, n);
  if (!text) {
    ReleaseValue(&result);
    return SEAnswerText(call, "");
  }
  FormatScriptTextN(text, n + 1, format, args, count);
  return SEAnswerValue(call, &result);
}

}  // namespace

// A capacity of zero or less stores nothing and only counts. The answer is always the full length,
// so an answer above capacity - 1 shows the result was cut.
int32_t FormatScriptTextN(char* output, int32_t capacity, const char* format, const ScriptValue* args,
                          int32_t argCount) {
  FormatSink sink{capacity > 0 ? output : nullptr, capacity > 0 ? capacity : 0, 0};
  return ClampLength(FormatInto(&sink, format, args, argCount));
}

int32_t FormatScriptText(char* output, const char* format, const ScriptValue* args, int32_t argCount) {
  // With a buffer the capacity is treated as unbounded, so the caller must supply room for the
  // whole result and its terminator. A null output only counts.
  FormatSink sink{output, output ? std::numeric_limits<int64_t>::max() : 0, 0};
  return ClampLength(FormatInto(&sink, format, args, argCount));
}

// ---------------------------------------------------------------------------------------------
// Text database

int32_t SE_XMLImportText(SECall* call) {
  const char* xml = SEArgText(call, 0);
  // A non-text argument answers 0 without parsing.
  if (!xml) return SEAnswerInt(call, 0);
  xmlDocPtr document = ParseXmlMemory(xml, "SE_XMLImportText");
  if (!document) {
    // Texts cut short or damaged would leave every text of the language missing without a word.
    const std::string what = "damaged language texts, not an XML document (" + XmlLastErrorText() + "); none read";
    ReportDamagedText(xml, "SE_XMLImportText", what.c_str());
    return SEAnswerInt(call, 0);
  }
  // The document is freed only after ReadLanguageFile has read it, and that answer is passed on.
  int32_t result = ReadLanguageFile(xmlDocGetRootElement(document), call->engine);
  XmlFreeDoc(document);
  return SEAnswerInt(call, result);
}

// Language 0 when there is no system block.
static int32_t CurrentLanguage() { return gSystem ? static_cast<int32_t>(gSystem->language) : 0; }

// Both lookups: the stored text value when present; otherwise `exists` answers 0 and the
// reader a key text naming what was asked for.
static int32_t LookUpText(SECall* call, bool exists) {
  int32_t page = 0;
  int32_t id;
  int32_t language = CurrentLanguage();
  char key[64];
  // Two arguments are page and id, three are page, language and id, and any other count reads only
  // the id, on page 0. Page 2 and id 7 with two arguments give the key "ReadText2-7".
  if (call->argCount == 2) {
    page = SEArgInt(call, 0);
    id = SEArgInt(call, 1);
    std::snprintf(key, sizeof key, "ReadText%d-%d", page, id);
  } else if (call->argCount == 3) {
    page = SEArgInt(call, 0);
    language = SEArgInt(call, 1);
    id = SEArgInt(call, 2);
    std::snprintf(key, sizeof key, "ReadText%d-%d-%d", page, language, id);
  } else {
    id = SEArgInt(call, 0);
    std::snprintf(key, sizeof key, "ReadText%d", id);
  }
  // A language outside 0 to kTextTableCount - 1, a missing engine or an empty table slot counts as
  // not found.
  const TextDatabase* table =
      call->engine && language >= 0 && language < kTextTableCount ? call->engine->textTables[language] : nullptr;
  const ScriptValue* text = table ? FindTextValue(table, page, id) : nullptr;
  if (text) return SEAnswerCopy(call, text);
  return exists ? SEAnswerInt(call, 0) : SEAnswerText(call, key);
}

int32_t SE_ReadText(SECall* call) { return LookUpText(call, false); }
int32_t SE_ExistsText(SECall* call) { return LookUpText(call, true); }
// These two load nothing and answer 0.
int32_t SE_LoadText(SECall* call) { return SEAnswerInt(call, 0); }
int32_t SE_LoadTextPage(SECall* call) { return SEAnswerInt(call, 0); }
int32_t SE_GetLanguage(SECall* call) { return SEAnswerInt(call, CurrentLanguage()); }

int32_t SE_FreeText(SECall* call) {
  if (call->engine) FreeAllTexts(call->engine);
  return SEAnswerInt(call, 0);
}

int32_t SE_SaveAllTexts(SECall* call) {
  const char* name = SEArgText(call, 0);
  // Answers 0 when the name is not text or there is no engine; otherwise WriteTextSave's result.
  return SEAnswerInt(call, name && call->engine ? WriteTextSave(call->engine, name) : 0);
}

int32_t SE_LoadAllTexts(SECall* call) {
  const char* name = SEArgText(call, 0);
  return SEAnswerInt(call, name && call->engine ? ReadTextSave(call->engine, name) : 0);
}

// ---------------------------------------------------------------------------------------------
// Strings

int32_t SE_StringLen(SECall* call) {
  const ScriptValue* text = SEArgValue(call, 0);
  // ScriptStringLength is given the value itself, not its text; a missing argument answers 0.
  return SEAnswerInt(call, text ? ScriptStringLength(text) : 0);
}

int32_t SE_StringNumChars(SECall* call) {
  const char* text = SEArgText(call, 0);
  return SEAnswerInt(call, text ? ClampLength(static_cast<int64_t>(Utf8Length(text))) : 0);
}

int32_t SE_StringNextCharPos(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerInt(call, 0);
  int32_t pos = SEArgInt(call, 1);
  // Before the start there is no character to step over: the next position is the start.
  if (pos < 0) return SEAnswerInt(call, 0);
  return SEAnswerInt(call, ClampLength(static_cast<int64_t>(Utf8NextChar(text, static_cast<size_t>(pos)))));
}

int32_t SE_StringPrevCharPos(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerInt(call, 0);
  int32_t pos = SEArgInt(call, 1);
  if (pos <= 0) return SEAnswerInt(call, 0);
  return SEAnswerInt(call, ClampLength(static_cast<int64_t>(Utf8ClampLength(text, static_cast<size_t>(pos)))));
}

int32_t SE_StringReadChar(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerInt(call, 0);
  // A missing position reads byte 0. The byte answers as 0 to 255, so bytes above 127 are never
  // negative.
  int32_t pos = SEArgInt(call, 1, 0);
  if (pos < 0 || pos >= TextLength(text)) return SEAnswerInt(call, 0);
  return SEAnswerInt(call, static_cast<unsigned char>(text[pos]));
}

int32_t SE_StringWriteChar(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerText(call, "");
  int32_t c = SEArgInt(call, 1);
  int32_t pos = SEArgInt(call, 2, 0);
  int32_t length = TextLength(text);
  // The text is copied into a scratch block, so the argument's own bytes are not changed, and a
  // position outside the text answers the copy unchanged. Only the low byte of c is written: 0x141
  // writes 0x41.
  ScratchText copy(call->engine, static_cast<size_t>(length) + 1);
  if (!copy.get()) return SEAnswerText(call, "");
  std::memcpy(copy.get(), text, static_cast<size_t>(length) + 1);
  if (pos >= 0 && pos < length) copy.get()[pos] = static_cast<char>(c & 0xFF);
  return SEAnswerTextN(call, copy.get(), length);
}

int32_t SE_StringStr(SECall* call) {
  const char* text = SEArgText(call, 0);
  const char* sub = SEArgText(call, 1);
  if (!text || !sub) return SEAnswerInt(call, -1);
  // The unsigned cast makes a negative start huge, so it fails the bound check and answers -1 like
  // a start at or past the end. A start equal to the length answers -1 even for an empty sub.
  uint32_t start = static_cast<uint32_t>(SEArgInt(call, 2, 0));
  if (start >= static_cast<uint32_t>(TextLength(text))) return SEAnswerInt(call, -1);
  const char* found = std::strstr(text + start, sub);
  return SEAnswerInt(call, found ? static_cast<int32_t>(found - text) : -1);
}

int32_t SE_StringChr(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text || !SEHasArg(call, 1)) return SEAnswerInt(call, -1);
  // strchr converts c to char, so c 0 finds the terminator and answers the text's length.
  int32_t c = SEArgInt(call, 1);
  uint32_t start = static_cast<uint32_t>(SEArgInt(call, 2, 0));
  if (start >= static_cast<uint32_t>(TextLength(text))) return SEAnswerInt(call, -1);
  const char* found = std::strchr(text + start, c);
  return SEAnswerInt(call, found ? static_cast<int32_t>(found - text) : -1);
}

int32_t SE_StringRChr(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text || !SEHasArg(call, 1)) return SEAnswerInt(call, -1);
  // Searches from the text's end; there is no start position.
  const char* found = std::strrchr(text, SEArgInt(call, 1));
  return SEAnswerInt(call, found ? static_cast<int32_t>(found - text) : -1);
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
static bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int32_t SE_StringSub(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerText(call, "");
  uint32_t length = static_cast<uint32_t>(TextLength(text));
  // A negative start becomes huge after the unsigned cast and answers the empty text.
  uint32_t start = static_cast<uint32_t>(SEArgInt(call, 1));
  if (start >= length) return SEAnswerText(call, "");
  uint32_t count = static_cast<uint32_t>(SEArgInt(call, 2));
  // A negative or missing count, or one reaching the end, answers the whole rest from start; the
  // sum is taken in 64 bits so it cannot wrap below the length. Example: "hello", start 1, count 2
  // gives 3 < 5, so the piece is "el".
  if (call->argCount < 3 || count >= length || uint64_t{start} + count >= length) {
    return SEAnswerText(call, text + start);
  }
  if (count == 0) return SEAnswerText(call, "");
  // The piece never ends inside a character: its end moves on over continuation bytes (the
  // terminator stops it at the text's end).
  uint32_t end = start + count;
  while (IsContinuationByte(text[end])) ++end;
  return SEAnswerTextN(call, text + start, static_cast<int32_t>(end - start));
}

// Parses optional spaces, one sign and decimal digits; anything after the digits is ignored, and a
// text without digits answers 0.
int32_t SETextToInt(const char* text) {
  if (!text) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  // The limit is INT32_MAX + 1 so that "-2147483648" reaches INT32_MIN exactly. Past it digits
  // stop accumulating, which keeps n within about ten times the limit, well inside int64.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  while (*p >= '0' && *p <= '9') {
    if (n <= kLimit) n = n * 10 + (*p - '0');
    ++p;
  }
  if (negative) n = -n;
  // Out-of-range values saturate: "99999999999" answers INT32_MAX and "-99999999999" INT32_MIN.
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

int32_t SE_StringToInt(SECall* call) { return SEAnswerInt(call, SETextToInt(SEArgText(call, 0))); }

int32_t SE_StringSplit(SECall* call) {
  // The value itself is kept so that a text without separators is stored as the only element just
  // as it came.
  ScriptValue* source = SEArgValue(call, 0);
  const char* text = SEArgText(call, 0);
  const char* separator = SEArgText(call, 1);
  ScriptValue result{};
  if (!text) {
    // Nothing to split: an empty list, which a script can walk without a special case.
    AllocArrayValue(&result, 0);
    return SEAnswerValue(call, &result);
  }
  size_t step = separator ? std::strlen(separator) : 0;
  int32_t count = 0;
  // An empty separator would match everywhere without advancing: the text stays whole.
  if (step > 0) {
    // Matches are counted without overlap, each scan starting past the previous separator. The
    // fill loop repeats the same walk, so each of its count scans finds a match.
    for (const char* p = std::strstr(text, separator); p; p = std::strstr(p + step, separator)) ++count;
  }
  // If the array cannot be made, the unfilled result is answered as it stands.
  if (!AllocArrayValue(&result, count + 1)) return SEAnswerValue(call, &result);
  if (count == 0) {
    ArrayWrite(&result, 0, source);
    return SEAnswerValue(call, &result);
  }
  const char* piece = text;
  // Example: "a,,b" with "," counts 2 and fills "a", "" and "b". The text after the last separator
  // always fills the final element, even when it is empty.
  for (int32_t i = 0; i < count; ++i) {
    const char* match = std::strstr(piece, separator);
    ArrayWriteStringN(&result, i, piece, static_cast<int32_t>(match - piece));
    piece = match + step;
  }
  ArrayWriteString(&result, count, piece);
  return SEAnswerValue(call, &result);
}

int32_t SE_StringSubst(SECall* call) {
  ScriptValue* source = SEArgValue(call, 0);
  const char* text = SEArgText(call, 0);
  const char* find = SEArgText(call, 1);
  const char* replacement = SEArgText(call, 2);
  // An empty find text occurs nowhere that a scan could step past: the text stays as it is.
  if (!text || !find || !replacement || !*find || !std::strstr(text, find)) return SEAnswerCopy(call, source);
  size_t findLength = std::strlen(find);
  size_t replacementLength = std::strlen(replacement);
  size_t length = std::strlen(text);
  size_t hits = 0;
  for (const char* p = std::strstr(text, find); p; p = std::strstr(p + findLength, find)) ++hits;
  // Example: "aXbX" with "X" replaced by "yy" has length 4 and 2 hits, so size = 4 - 2 + 4 + 1 =
  // 7: "ayybyy" and its terminator.
  size_t size = length - hits * findLength + hits * replacementLength + 1;
  ScratchText out(call->engine, size);
  if (!out.get()) return SEAnswerText(call, "");
  char* w = out.get();
  const char* p = text;
  // Each scan resumes after the match in the source, so a replacement that contains the find text
  // is not replaced again, and the walk meets exactly the hits counted above.
  for (const char* match = std::strstr(p, find); match; match = std::strstr(p, find)) {
    std::memcpy(w, p, static_cast<size_t>(match - p));
    w += match - p;
    std::memcpy(w, replacement, replacementLength);
    w += replacementLength;
    p = match + findLength;
  }
  size_t rest = std::strlen(p);
  std::memcpy(w, p, rest + 1);
  return SEAnswerTextN(call, out.get(), ClampLength(static_cast<int64_t>(size - 1)));
}

int32_t SE_SPrintf(SECall* call) {
  const char* format = SEArgText(call, 0);
  // Every argument after the format is a format argument; with none, args is null and count 0.
  int32_t count = call->argCount > 1 ? call->argCount - 1 : 0;
  return AnswerFormatted(call, format, count ? call->args + 1 : nullptr, count);
}

int32_t SE_VSPrintf(SECall* call) {
  const char* format = SEArgText(call, 0);
  ScriptValue* array = SEArgArray(call, 1);
  const ScriptValue* elements = nullptr;
  // A non-array argument gives count 0.
  int32_t count = array ? GetArraySize(array) : 0;
  // An array that was never touched has no element block yet: it is made here, all zeros.
  if (count > 0) elements = ArrayElementPtr(array, 0);
  if (!elements) count = 0;
  return AnswerFormatted(call, format, elements, count);
}

static int32_t Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int32_t SE_strcmp(SECall* call) {
  const char* a = SEArgText(call, 0);
  // A non-text first argument answers -2 and a non-text second answers 2, outside the -1 to 1 that
  // compared texts give.
  if (!a) return SEAnswerInt(call, -2);
  const char* b = SEArgText(call, 1);
  if (!b) return SEAnswerInt(call, 2);
  return SEAnswerInt(call, Sign(std::strcmp(a, b)));
}

int32_t SE_stricmp(SECall* call) {
  const char* a = SEArgText(call, 0);
  if (!a) return SEAnswerInt(call, -2);
  const char* b = SEArgText(call, 1);
  if (!b) return SEAnswerInt(call, 2);
  // Folds only ASCII A to Z and answers the raw difference of the first differing folded bytes,
  // not its sign: "abc" against "ABD" answers -1, "a" against "z" answers -25. Reaching both
  // terminators together answers 0.
  for (;; ++a, ++b) {
    int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y || x == 0) return SEAnswerInt(call, x - y);
  }
}

// The time argument: its 32-bit payload widened without sign; now when it is missing.
static std::time_t TimeArgument(const SECall* call, int32_t i) {
  if (!SEHasArg(call, i)) return std::time(nullptr);
  return static_cast<std::time_t>(static_cast<uint32_t>(SEArgInt(call, i)));
}

int32_t SE_CTime(SECall* call) {
  std::time_t t = TimeArgument(call, 0);
  // ctime's text ends in a newline, which the answer leaves off by taking one byte less.
  const char* text = std::ctime(&t);
  if (!text) return SEAnswerText(call, "");
  int32_t length = TextLength(text);
  return SEAnswerTextN(call, text, length > 0 ? length - 1 : 0);
}

int32_t SE_TimeString(SECall* call) {
  const char* format = SEArgText(call, 0);
  if (!format) return SEAnswerText(call, "");
  std::time_t t = TimeArgument(call, 1);
  const std::tm* local = std::localtime(&t);
  // Room for at most 48 result bytes plus the terminator.
  char out[49] = {};
  // A result that does not fit leaves strftime's buffer undefined: it answers the empty text.
  if (!local || std::strftime(out, sizeof out, format, local) == 0) out[0] = '\0';
  out[sizeof out - 1] = '\0';
  return SEAnswerText(call, out);
}

// ---------------------------------------------------------------------------------------------
// XML and query codings

static int32_t HexValue(char c) {
  // Any other byte, the terminator included, answers -1, so callers stop before reading past a
  // text's end.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%u" and four hexadecimal digits at p: the code point, else -1.
static int32_t UnicodeEscape(const char* p) {
  // Example: "%u00e9" gives 233.
  if (p[0] != '%' || p[1] != 'u') return -1;
  int32_t code = 0;
  for (int k = 2; k < 6; ++k) {
    int32_t h = HexValue(p[k]);  // stops at the terminator, which is no digit
    if (h < 0) return -1;
    code = code * 16 + h;
  }
  return code;
}

// "%" and two hexadecimal digits at p: the byte, else -1.
static int32_t ByteEscape(const char* p) {
  if (p[0] != '%') return -1;
  int32_t high = HexValue(p[1]);
  if (high < 0) return -1;
  // p[2] is read only when p[1] was a hex digit, so a text ending in "%" or "%4" is never read
  // past its terminator.
  int32_t low = HexValue(p[2]);
  if (low < 0) return -1;
  return high * 16 + low;
}

// Only these four characters get named entities.
static const char* EntityFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return nullptr;
  }
}

// One pass of the XML encoding; with a null out it only counts.
static size_t XmlEncode(const char* text, char* out) {
  size_t n = 0;
  auto put = [&](const char* s, size_t k) {
    if (out) std::memcpy(out + n, s, k);
    n += k;
  };
  for (const char* p = text; *p;) {
    // "%uXXXX" becomes the UTF-8 bytes of that code point, at most three since codes stop at
    // 0xFFFF.
    int32_t code = UnicodeEscape(p);
    if (code >= 0) {
      char bytes[3];
      char* end = Utf8EncodeChar(bytes, static_cast<uint16_t>(code));
      put(bytes, static_cast<size_t>(end - bytes));
      p += 6;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(*p++);
    if (const char* entity = EntityFor(static_cast<char>(c))) {
      put(entity, std::strlen(entity));
    } else if (c >= 32 && c <= 127) {
      char b = static_cast<char>(c);
      put(&b, 1);
    } else {
      char entity[8];
      int k = std::snprintf(entity, sizeof entity, c < 100 ? "&#%02u;" : "&#%03u;", static_cast<unsigned>(c));
      put(entity, static_cast<size_t>(k));
    }
  }
  return n;
}

int32_t SE_StringXMLEncode(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerText(call, "");
  // The first pass counts, the second writes; XmlEncode writes no terminator, so it is set here.
  size_t n = XmlEncode(text, nullptr);
  ScratchText out(call->engine, n + 1);
  if (!out.get()) return SEAnswerText(call, "");
  XmlEncode(text, out.get());
  out.get()[n] = '\0';
  return SEAnswerTextN(call, out.get(), ClampLength(static_cast<int64_t>(n)));
}

int32_t SE_StringXMLEscape(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerText(call, "");
  size_t n = 0;
  // This count mirrors the write loop below, so w ends exactly at n.
  for (const char* p = text; *p; ++p) {
    const char* entity = EntityFor(*p);
    n += entity ? std::strlen(entity) : 1;
  }
  ScratchText out(call->engine, n + 1);
  if (!out.get()) return SEAnswerText(call, "");
  char* w = out.get();
  for (const char* p = text; *p; ++p) {
    if (const char* entity = EntityFor(*p)) {
      size_t k = std::strlen(entity);
      std::memcpy(w, entity, k);
      w += k;
    } else {
      *w++ = *p;
    }
  }
  *w = '\0';
  return SEAnswerTextN(call, out.get(), ClampLength(static_cast<int64_t>(n)));
}

int32_t SE_StringXMLQueryDecode(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerText(call, "");
  size_t length = std::strlen(text);
  // Each escape shrinks, "%41" from three bytes to one and "%%" from two to one, and other bytes
  // copy one to one, so length + 1 is enough. Example: "a+b%41%%" decodes to "a bA%".
  ScratchText out(call->engine, length + 1);
  if (!out.get()) return SEAnswerText(call, "");
  char* w = out.get();
  for (const char* p = text; *p;) {
    int32_t byte = ByteEscape(p);
    if (byte >= 0) {
      *w++ = static_cast<char>(byte);
      p += 3;
    } else if (p[0] == '%' && p[1] == '%') {
      *w++ = '%';
      p += 2;
    } else if (*p == '+') {
      *w++ = ' ';
      ++p;
    } else {
      *w++ = *p++;
    }
  }
  *w = '\0';
  return SEAnswerTextN(call, out.get(), static_cast<int32_t>(w - out.get()));
}

int32_t SE_StringXMLQueryToUTF8(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerText(call, "");
  size_t length = std::strlen(text);
  // No input byte grows to more than two output bytes.
  ScratchText out(call->engine, 2 * length + 1);
  if (!out.get()) return SEAnswerText(call, "");
  char* w = out.get();
  // Writes a byte value below 256 as two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
  auto putWide = [&w](unsigned b) {
    *w++ = static_cast<char>(0xC0 | (b >> 6));
    *w++ = static_cast<char>(0x80 | (b & 63));
  };
  for (const char* p = text; *p;) {
    int32_t code = UnicodeEscape(p);
    if (code >= 0) {
      w = Utf8EncodeChar(w, static_cast<uint16_t>(code));
      p += 6;
      continue;
    }
    int32_t byte = ByteEscape(p);
    if (byte >= 0) {
      // Escaped bytes below 128 are written as they are. Raw input bytes of 128 or more also
      // become two bytes, so "%E9" and a raw 0xE9 give the same output.
      if (byte < 128) *w++ = static_cast<char>(byte);
      else putWide(static_cast<unsigned>(byte));
      p += 3;
    } else if (p[0] == '%' && p[1] == '%') {
      *w++ = '%';
      p += 2;
    } else if (*p == '+') {
      *w++ = ' ';
      ++p;
    } else if (static_cast<unsigned char>(*p) >= 128) {
      putWide(static_cast<unsigned char>(*p++));
    } else {
      *w++ = *p++;
    }
  }
  *w = '\0';
  return SEAnswerTextN(call, out.get(), static_cast<int32_t>(w - out.get()));
}

// ---------------------------------------------------------------------------------------------
// Command line and text conversions

int32_t SE_StringCat(SECall* call) { return SEAnswerText(call, OsGetCommandLine()); }

int32_t SE_ConvertFormatString(SECall* call) {
  const char* text = SEArgText(call, 0);
  // A non-text argument answers the integer 0; a text without "{" answers a copy of the value
  // without calling ExpandTextReferences.
  if (!text) return SEAnswerInt(call, 0);
  if (!std::strchr(text, '{')) return SEAnswerCopy(call, SEArgValue(call, 0));
  char* expanded = ExpandTextReferences(text);
  SEAnswerText(call, expanded);
  // The expanded text is freed after SEAnswerText has been given it.
  FreeString(expanded);
  return 1;
}

int32_t SE_ConvertTextString(SECall* call) {
  const char* text = SEArgText(call, 0);
  if (!text) return SEAnswerText(call, "");
  size_t length = std::strlen(text);
  // The output never outgrows the input: the copy is converted in place.
  ScratchText copy(call->engine, length + 1);
  if (!copy.get()) return SEAnswerText(call, "");
  std::memcpy(copy.get(), text, length + 1);
  char* w = copy.get();
  bool comment = false;
  for (const char* p = copy.get(); *p;) {
    char c = *p++;
    char out;
    if (c == '\\') {
      if (!*p) break;  // a backslash at the very end escapes nothing
      char e = *p;
      // Octal escapes take every following octal digit and keep the low byte, so "\101" gives 'A'.
      // "\n", "\b", "\t" and "\r" give control characters, and any other escaped byte stands for
      // itself, so "\(" writes a parenthesis.
      if (e >= '0' && e <= '7') {
        uint32_t value = 0;
        while (*p >= '0' && *p <= '7') value = value * 8 + static_cast<uint32_t>(*p++ - '0');
        out = static_cast<char>(value & 0xFF);
      } else {
        ++p;
        out = e == 'n' ? '\n' : e == 'b' ? '\b' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      }
    } else if (c == '(') {
      comment = true;
      continue;
    } else if (c == ')') {
      comment = false;
      continue;
    } else {
      // A raw newline becomes a space.
      out = c == '\n' ? ' ' : c;
    }
    if (!comment) *w++ = out;
  }
  *w = '\0';
  return SEAnswerTextN(call, copy.get(), static_cast<int32_t>(w - copy.get()));
}

int32_t SE_StringMul(SECall* call) {
  const char* text = SEArgText(call, 0);
  // Exactly three arguments with a text first are needed; otherwise the answer is 0.
  if (call->argCount != 3 || !text) return SEAnswerInt(call, 0);
  int32_t length = TextLength(text);
  int32_t from = SEArgInt(call, 1);
  int32_t to = SEArgInt(call, 2);
  // Only the bytes the text holds take part.
  if (from < 0) from = 0;
  if (to > length) to = length;
  uint32_t x = 0;
  // XORs the bytes from from up to but not including to; an empty or inverted range answers 0.
  // Example: "AB" with 0 and 2 gives 0x41 ^ 0x42 = 3.
  for (int32_t k = from; k < to; ++k) x ^= static_cast<unsigned char>(text[k]);
  return SEAnswerInt(call, static_cast<int32_t>(x));
}
