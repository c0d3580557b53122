// A directory of a test's own under /tmp, open to every user, removed with
// everything in it when the test ends.
#ifndef SNSTAMP_TESTS_SCRATCH_DIRECTORY_H_
#define SNSTAMP_TESTS_SCRATCH_DIRECTORY_H_

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace snstamp {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScratchDirectory {
 public:
  ScratchDirectory() : dir(MakeDirectory()) {}
  ~ScratchDirectory() {
    chmod(dir.c_str(), 0777);  // a test may have taken the write bit away
    std::filesystem::remove_all(dir);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    chmod(Path(name).c_str(), mode);
  }
  std::string Get(const std::string& name) const { return ReadFile(Path(name)); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
    names.erase(".");
    names.erase("..");
    return names;
  }

  const std::string dir;

 private:
  static std::string MakeDirectory() {
    char pattern[] = "/tmp/snstamp-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    chmod(pattern, 0777);  // open to the unprivileged user as well
    return pattern;
  }
};

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_SCRATCH_DIRECTORY_H_
