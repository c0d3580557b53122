// An in-memory file system for tests, with openings, reads and writes that
// fail on demand.
#ifndef SNSTAMP_TESTS_FAKE_FILE_SYSTEM_H_
#define SNSTAMP_TESTS_FAKE_FILE_SYSTEM_H_

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace snstamp {

class FakeFileSystem : public FileSystem {
 public:
  /// The error code of every failure the fake raises.
  static constexpr int FakeErrorCode = 1005;

  /// Files by name; a file that is not here does not exist.
  std::map<std::string, std::string> files;
  /// Names that exist but may not be written (read-only, a directory).
  std::set<std::string> read_only;

  /// OpenForReading fails, as when the file vanished after the test.
  bool fail_open_for_reading = false;
  /// The read with this number (from 1) fails.
  std::optional<std::size_t> failing_read;
  /// Each replacement takes this many bytes; the write that passes them is
  /// taken in part and fails as a full disk.
  std::optional<std::size_t> write_capacity;
  bool fail_commit = false;

  /// What was asked of the fake, for tests to look at.
  std::size_t reads = 0;
  std::vector<std::size_t> write_sizes;
  std::size_t replacements_begun = 0;
  /// Openings and endings in order: "open NAME" and "close NAME" of an
  /// input; "begin NAME", "commit NAME" (asked, whether it succeeds or not)
  /// and, as it ends, "close NAME" (committed) or "discard NAME" of a
  /// replacement.
  std::vector<std::string> events;
  /// The events that name |name|, in order.
  std::vector<std::string> EventsOf(const std::string& name) const;

  int UpdateRefusal(const std::string& name) override;
  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override;
  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override;

  /// Names held open now.
  std::set<std::string> held;
};

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_FAKE_FILE_SYSTEM_H_
