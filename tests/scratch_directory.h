// A directory of a test's own in the system's temporary directory, open to
// every user, removed with everything in it when the test ends. Portable:
// the Windows unit tests use it too.
#ifndef SNSTAMP_TESTS_SCRATCH_DIRECTORY_H_
#define SNSTAMP_TESTS_SCRATCH_DIRECTORY_H_

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace snstamp {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScratchDirectory {
 public:
  ScratchDirectory() : dir(MakeDirectory()) {}
  ~ScratchDirectory() {
    OpenUp(dir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& content, unsigned mode = 0644) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    std::filesystem::permissions(Path(name), static_cast<std::filesystem::perms>(mode));
  }
  std::string Get(const std::string& name) const { return ReadFile(Path(name)); }
  /// The names in the directory, or in its subdirectory |sub|.
  std::set<std::string> Names(const std::string& sub = "") const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? dir : Path(sub))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  const std::string dir;

 private:
  /// Gives the owner every permission on |path| and, where it is a
  /// directory, on everything in it, so that an ordinary user may remove
  /// what a test closed: a file made read-only, a directory of mode 000
  /// (overlayfs's work directory). Links are not followed.
  static void OpenUp(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto status = std::filesystem::symlink_status(path, ignored);
    if (ignored || std::filesystem::is_symlink(status)) {
      return;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    if (!std::filesystem::is_directory(status)) {
      return;
    }
    for (std::filesystem::directory_iterator entry(path, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
      OpenUp(entry->path());
    }
  }

  static std::string MakeDirectory() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path path =
          std::filesystem::temp_directory_path() / ("snstamp-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path)) {
        // Open to the unprivileged user as well.
        std::filesystem::permissions(path, std::filesystem::perms::all);
        return path.generic_string();
      }
    }
    throw std::runtime_error("no scratch directory");
  }
};

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_SCRATCH_DIRECTORY_H_
