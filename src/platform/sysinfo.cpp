// The machine's facts as a tree of named containers with text properties, gathered once per
// provider from /etc/os-release, uname, /proc/cpuinfo, /proc/meminfo and the OpenGL driver the
// game draws with. Called by app/system_info.cpp. Never fails on odd or missing files: a fact
// that cannot be read is published as an empty text (or, for the memory, left out).
#include "platform/sysinfo.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/gpu_internal.h"
#include "platform/memory_status.h"
#include "platform/os.h"

struct SysInfoContainer {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<std::unique_ptr<SysInfoContainer>> children;
};

struct SysInfoProvider {
  SysInfoContainer root;
};

static bool gOverridden = false;
static SysInfoFacts gFacts;

void SysInfoOverrideFacts(const SysInfoFacts* facts) {
  gOverridden = facts != nullptr;
  if (facts != nullptr) gFacts = *facts;
}

static std::string ReadWholeFile(const char* path) {
  std::string text;
  FILE* file = OsOpenReadFile(path);
  if (!file) return text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// Copies at most size - 1 bytes and always ends the text with a NUL; a size of 0 writes nothing at
// all. For example, "Mesa" copied into 3 bytes gives "Me".
static void CopyText(const std::string& from, char* text, size_t size) {
  if (size == 0) return;
  size_t length = from.size() < size - 1 ? from.size() : size - 1;
  memcpy(text, from.data(), length);
  text[length] = '\0';
}

// Strips blanks, tabs and line ends from both ends; a text made only of these gives an empty text
// rather than a substring.
static std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Walks "key : value" lines; the callback sees the trimmed key and value of each.
template <typename Visit>
static void ForEachField(const char* text, char separator, Visit visit) {
  // A null text visits nothing. A line is split at its first separator only, so a value may itself
  // contain the separator; lines without one are skipped.
  if (text == nullptr) return;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    visit(Trim(line.substr(0, at)), Trim(line.substr(at + 1)));
  }
}

void SysInfoProcessorText(const char* cpuinfo, char* text, size_t size) {
  std::string model;
  double megahertz = 0.0;
  int processors = 0;
  // Every "processor" line is counted, but only the first model name and the first nonzero clock
  // are kept; a clock that atof cannot read stays 0, so a later line may still supply it.
  ForEachField(cpuinfo, ':', [&](const std::string& key, const std::string& value) {
    if (key == "processor") ++processors;
    else if (key == "model name" && model.empty()) model = value;
    else if (key == "cpu MHz" && megahertz == 0.0) megahertz = atof(value.c_str());
  });
  std::string result = model;
  // The clock must be positive and below the bound to be shown. For example, model "X", four
  // processor lines and "cpu MHz : 2400.000" give "X (4 CPUs), ~2.4GHz"; with no processor lines
  // the count shows as 1.
  if (megahertz > 0.0 && megahertz < 1.0e7) {
    char tail[64];
    snprintf(tail, sizeof tail, " (%d CPUs), ~%.1fGHz", processors > 0 ? processors : 1, megahertz / 1000.0);
    result += tail;
  }
  // With no model name the result starts with a blank, which Trim removes, leaving "(4 CPUs),
  // ~2.4GHz".
  CopyText(Trim(result), text, size);
}

void SysInfoOsText(const char* osRelease, const char* system, const char* release, const char* machine, char* text,
                   size_t size) {
  std::string name;
  ForEachField(osRelease, '=', [&](const std::string& key, const std::string& value) {
    // Only the first PRETTY_NAME counts, and one pair of matching quotes around it is removed.
    // Without it the system name appears twice, as in "Linux (Linux 6.1, x86_64)".
    if (key != "PRETTY_NAME" || !name.empty()) return;
    name = value;
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
      name = name.substr(1, name.size() - 2);
    }
  });
  std::string result = name.empty() ? std::string(system) : name;
  result += " (";
  result += system;
  result += " ";
  result += release;
  result += ", ";
  result += machine;
  result += ")";
  CopyText(result, text, size);
}

void SysInfoDriverText(const char* glVersion, char* text, size_t size) {
  std::string version = Trim(glVersion ? glVersion : "");
  std::string rest = version;
  // number is where the leading version digits end; at 0 the text does not start with a number and
  // is kept whole. "4.5 (Core Profile) Mesa 23.2.1" gives "(Core Profile) Mesa 23.2.1", then "Mesa
  // 23.2.1" after the bracket. "4.6.0" or an unclosed bracket leaves rest empty, so the whole
  // version is copied.
  const size_t number = rest.find_first_not_of("0123456789.");
  if (number != 0) rest = Trim(number == std::string::npos ? std::string() : rest.substr(number));
  if (!rest.empty() && rest.front() == '(') {
    const size_t close = rest.find(')');
    rest = close == std::string::npos ? std::string() : Trim(rest.substr(close + 1));
  }
  CopyText(rest.empty() ? version : rest, text, size);
}

static SysInfoContainer* AddChild(SysInfoContainer* parent, const std::string& name) {
  parent->children.push_back(std::make_unique<SysInfoContainer>());
  parent->children.back()->name = name;
  return parent->children.back().get();
}

static void AddProperty(SysInfoContainer* container, const char* name, const char* value) {
  if (value != nullptr) container->properties.emplace_back(name, value);
}

// Both containers are always made, even when every fact is null; null facts are simply left out.
// The display count is clamped to 0 through kSysInfoMaxDisplays, and the devices are named "0",
// "1" and so on.
static void BuildTree(const SysInfoFacts& facts, SysInfoContainer* root) {
  SysInfoContainer* system = AddChild(root, kSysInfoSystemContainer);
  AddProperty(system, kSysInfoOsProperty, facts.operatingSystem);
  AddProperty(system, kSysInfoApiVersionProperty, facts.apiVersion);
  AddProperty(system, kSysInfoProcessorProperty, facts.processor);
  AddProperty(system, kSysInfoMemoryProperty, facts.physicalMemory);
  SysInfoContainer* displays = AddChild(root, kSysInfoDisplayContainer);
  int count = facts.displayCount < 0 ? 0 : facts.displayCount > kSysInfoMaxDisplays ? kSysInfoMaxDisplays
                                                                                     : facts.displayCount;
  for (int i = 0; i < count; ++i) {
    SysInfoContainer* device = AddChild(displays, std::to_string(i));
    AddProperty(device, kSysInfoDescriptionProperty, facts.displays[i].description);
    AddProperty(device, kSysInfoDriverProperty, facts.displays[i].driverVersion);
    AddProperty(device, kSysInfoDisplayMemoryProperty, facts.displays[i].memory);
  }
}

SysInfoProvider* SysInfoCreateProvider() {
  auto provider = std::make_unique<SysInfoProvider>();
  // With the test facts in place, an unavailable record gives null, and the unique_ptr frees the
  // unused provider.
  if (gOverridden) {
    if (!gFacts.available) return nullptr;
    BuildTree(gFacts, &provider->root);
    return provider.release();
  }

  // The first three buffers start empty, so a failed uname or an unreadable file publishes an
  // empty text; displayMemory and driver are written on every path below.
  char operatingSystem[512] = "", processor[512] = "", memory[64] = "", displayMemory[32], driver[256];
  struct utsname names;
  if (uname(&names) == 0) {
    std::string release = ReadWholeFile("/etc/os-release");
    if (release.empty()) release = ReadWholeFile("/usr/lib/os-release");
    SysInfoOsText(release.c_str(), names.sysname, names.release, names.machine, operatingSystem,
                  sizeof operatingSystem);
  }
  std::string cpuinfo = ReadWholeFile("/proc/cpuinfo");
  SysInfoProcessorText(cpuinfo.c_str(), processor, sizeof processor);
  // An empty processor text, as when no cpuinfo was read, falls back to the machine name from
  // uname.
  if (processor[0] == '\0' && uname(&names) == 0) CopyText(names.machine, processor, sizeof processor);
  OsMemoryStatus status;
  bool haveMemory = OsGetMemoryStatus(&status) && status.totalPhysical > 0;
  // Megabytes are bytes shifted right by 20: 2147483648 bytes give "2048MB RAM". Without a total,
  // the memory property is left out.
  if (haveMemory) snprintf(memory, sizeof memory, "%lluMB RAM", (unsigned long long)(status.totalPhysical >> 20));

  // The device the game draws with: the OpenGL driver's renderer, version and memory. With the
  // recording device, or where no context opens, the software device stands in.
  gpu::GlDeviceFacts device;
  const bool haveDevice = gpu::GlBackendSelected() && gpu::GlQueryDeviceFacts(&device);
  const std::string apiVersion = haveDevice ? "OpenGL " + device.version : std::string(kSoftwareApiVersion);
  if (haveDevice) SysInfoDriverText(device.version.c_str(), driver, sizeof driver);
  else CopyText(kSoftwareDisplayDriver, driver, sizeof driver);
  // The software device reports its fixed size. An OpenGL device with a negative memoryMB has no
  // answer, so the unknown size is used.
  const int32_t displayMB = !haveDevice ? kSoftwareDisplayMemoryMB
                            : device.memoryMB >= 0 ? device.memoryMB : kUnknownDisplayMemoryMB;
  snprintf(displayMemory, sizeof displayMemory, "%d.0 MB", displayMB);

  // facts holds pointers into the local buffers and into the device and apiVersion strings.
  // BuildTree must copy them into the tree before this function returns.
  SysInfoFacts facts = {};
  facts.available = true;
  facts.operatingSystem = operatingSystem;
  facts.apiVersion = apiVersion.c_str();
  facts.processor = processor;
  facts.physicalMemory = haveMemory ? memory : nullptr;
  facts.displayCount = 1;
  facts.displays[0] = {haveDevice ? device.renderer.c_str() : kSoftwareDisplayName, driver, displayMemory};
  BuildTree(facts, &provider->root);
  return provider.release();
}

void SysInfoReleaseProvider(SysInfoProvider* provider) { delete provider; }

SysInfoContainer* SysInfoGetRoot(SysInfoProvider* provider) { return provider != nullptr ? &provider->root : nullptr; }

// Returns the first child whose name matches exactly, case included.
SysInfoContainer* SysInfoGetChild(SysInfoContainer* container, const char* name) {
  if (container == nullptr || name == nullptr) return nullptr;
  for (auto& child : container->children) {
    if (child->name == name) return child.get();
  }
  return nullptr;
}

// The text is emptied first, so every false answer leaves it empty; text must be writable whenever
// size is nonzero, even when the container is null.
bool SysInfoGetProperty(SysInfoContainer* container, const char* name, char* text, size_t size) {
  if (size > 0) text[0] = '\0';
  if (container == nullptr || name == nullptr) return false;
  for (const auto& [key, value] : container->properties) {
    if (key == name) {
      CopyText(value, text, size);
      return true;
    }
  }
  return false;
}
