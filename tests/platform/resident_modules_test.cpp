// Modules that SDL loads for the input devices stay loaded after the devices are closed: an
// unloaded module's thread-local block stays named in the thread, and the leak checker reads it
// at exit (a crash of the checker that failed whole runs at random).
#include <gtest/gtest.h>

#include <link.h>

#include <set>
#include <string>

#include "platform/input_backend.h"

namespace {

std::set<std::string> ThreadLocalModules() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_tls_modid != 0 && info->dlpi_name && info->dlpi_name[0]) {
          static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        }
        return 0;
      },
      &names);
  return names;
}

TEST(ResidentModules, ClosingTheInputDevicesUnloadsNoModuleWithThreadLocalStorage) {
  const InputBackend* backend = InputSdlBackend();
  const std::set<std::string> before = ThreadLocalModules();
  ASSERT_TRUE(backend->open());
  const std::set<std::string> opened = ThreadLocalModules();
  backend->close();
  const std::set<std::string> closed = ThreadLocalModules();
  for (const std::string& name : opened) EXPECT_TRUE(closed.count(name)) << name << " was unloaded";
  if (opened == before) GTEST_LOG_(INFO) << "the input devices loaded no module with thread-local storage here";
}

}  // namespace
