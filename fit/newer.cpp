// Loads the module of the HEIF, AVIF and JPEG XL readers from where pictyr-fit itself lies:
// installed, in the library folder beside its own; in a build folder, right beside it.
// Nothing from the environment chooses the file.
#include "fit/newer.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fit {

namespace {

constexpr char kModule[] = "pictyr-fit-newer.so";

using Entry = bool (*)(int, Job*);

// The module's entry, or null with why said; loaded once, kept for the process's life.
Entry LoadEntry(std::string& why) {
  static Entry entry = nullptr;
  if (entry != nullptr) return entry;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    why = "cannot find pictyr-fit's own folder";
    return nullptr;
  }
  std::string dir(self, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/') + 1);
  struct stat st {};
  std::string path = dir + PICTYR_FIT_MODULE_DIR "/" + kModule;
  if (stat(path.c_str(), &st) != 0) path = dir + kModule;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* said = dlerror();
    why = std::string("the reader of HEIF, AVIF and JPEG XL cannot be loaded: ") +
          (said != nullptr ? said : path.c_str());
    return nullptr;
  }
  entry = reinterpret_cast<Entry>(dlsym(module, "PictyrFitDecodeNewer"));
  if (entry == nullptr) why = "the reader of HEIF, AVIF and JPEG XL is not pictyr-fit's";
  return entry;
}

}  // namespace

bool DecodeNewer(Format format, Job& job) {
  std::string why;
  const Entry entry = LoadEntry(why);
  if (entry == nullptr) {
    job.why = why;
    return false;
  }
  return entry(static_cast<int>(format), &job);
}

}  // namespace fit
