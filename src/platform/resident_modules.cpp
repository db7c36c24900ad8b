#include "platform/resident_modules.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace {

int CollectThreadLocalModule(dl_phdr_info* info, size_t, void* names) {
  // The program itself has no name and cannot be unloaded; a module without thread-local
  // storage leaves nothing behind in the threads.
  if (info->dlpi_tls_modid != 0 && info->dlpi_name && info->dlpi_name[0]) {
    static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
  }
  return 0;
}

}  // namespace

void OsKeepThreadLocalModulesResident() {
  std::vector<std::string> names;
  dl_iterate_phdr(CollectThreadLocalModule, &names);
  // RTLD_NOLOAD only takes a module that is already there; the reference it adds is never given
  // back, and RTLD_NODELETE keeps the module even past its last dlclose.
  for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
