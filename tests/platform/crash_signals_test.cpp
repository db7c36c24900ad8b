// The crash log's time text, made without the zone machinery from the offsets read at install:
// the runtime's ctime form of the local time, to the second, in zones east and west of UTC, with
// and without summer time (across each change of the coming year), and for dates far from now.
#include "platform/crash_signals.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/scoped_env.h"

namespace {

// What the runtime says for the moment, through the zone machinery.
std::string RuntimeText(time_t when) {
  struct tm local {};
  char text[64] = {};
  if (!localtime_r(&when, &local) || !asctime_r(&local, text)) return "(none)";
  return text;
}

std::string CrashText(int64_t when) {
  char text[kCrashTimeTextSize];
  OsCrashTimeTextAt(when, text);
  return text;
}

// Puts the zone the process had back, for the other tests of this program.
struct ZoneRestorer {
  ~ZoneRestorer() { OsCrashRecordLocalZone(); }
};

TEST(CrashTimeText, IsTheLocalTimeInCtimeFormAcrossEveryZoneChangeOfTheComingYear) {
  // Rules the runtime reads from the variable itself, so no zone files are needed.
  const char* const kZones[] = {
      "UTC0",
      "CET-1CEST,M3.5.0,M10.5.0/3",      // summer time in the northern half
      "EST5EDT,M3.2.0,M11.1.0",          // west of UTC
      "AEST-10AEDT,M10.1.0,M4.1.0/3",    // summer time across the new year
      "<+0545>-5:45",                    // an offset of whole quarter hours
      "<-0330>3:30<-0230>,M3.2.0,M11.1.0",
  };
  ZoneRestorer restore;
  const int64_t now = time(nullptr);
  // Every change of offset falls on a quarter hour: each quarter hour of the coming 400 days and
  // the second before it.
  const int64_t quarter = 15 * 60;
  const int64_t first = now - now % quarter + quarter;
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    ScopedEnv env("TZ", zone);
    OsCrashRecordLocalZone();
    int mismatches = 0;
    for (int64_t at = first; at < now + 400 * 86400 && mismatches < 5; at += quarter) {
      for (int64_t when : {at - 1, at}) {
        const std::string expected = RuntimeText(time_t(when));
        const std::string made = CrashText(when);
        if (made != expected) {
          ++mismatches;
          ADD_FAILURE() << when << ": " << made << " instead of " << expected;
        }
      }
    }
  }
}

TEST(CrashTimeText, DatesFarFromNowInAZoneOfOneOffset) {
  ZoneRestorer restore;
  const struct {
    const char* zone;
    int64_t when;
    const char* text;
  } kCases[] = {
      {"UTC0", 0, "Thu Jan  1 00:00:00 1970\n"},
      {"UTC0", -1, "Wed Dec 31 23:59:59 1969\n"},
      {"UTC0", 951782400, "Tue Feb 29 00:00:00 2000\n"},
      {"UTC0", 4107542399, "Sun Feb 28 23:59:59 2100\n"},
      {"UTC0", 4107542400, "Mon Mar  1 00:00:00 2100\n"},
      {"UTC0", 253402300799, "Fri Dec 31 23:59:59 9999\n"},
      {"UTC0", 253402300800, "Sat Jan  1 00:00:00 10000\n"},
      {"UTC0", -2208988800, "Mon Jan  1 00:00:00 1900\n"},
      {"<+0545>-5:45", 0, "Thu Jan  1 05:45:00 1970\n"},
      {"<-10>10", 36000, "Thu Jan  1 00:00:00 1970\n"},
      {"<-10>10", 35999, "Wed Dec 31 23:59:59 1969\n"},
  };
  for (const auto& c : kCases) {
    ScopedEnv env("TZ", c.zone);
    OsCrashRecordLocalZone();
    EXPECT_EQ(CrashText(c.when), c.text) << c.zone << " " << c.when;
  }
}

}  // namespace
