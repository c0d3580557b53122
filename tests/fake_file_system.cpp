#include "tests/fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace snstamp {

namespace {

class FakeInputFile : public InputFile {
 public:
  FakeInputFile(FakeFileSystem& fs, std::string name)
      : fs_(fs), name_(std::move(name)), content_(fs.files.at(name_)) {
    fs_.held.insert(name_);
    fs_.events.push_back("open " + name_);
  }
  ~FakeInputFile() override {
    fs_.held.erase(name_);
    fs_.events.push_back("close " + name_);
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    if (++fs_.reads == fs_.failing_read) throw PlatformError(FakeFileSystem::FakeErrorCode);
    const std::size_t count = std::min(size, content_.size() - offset_);
    std::memcpy(buffer, content_.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  FakeFileSystem& fs_;
  std::string name_;
  std::string content_;
  std::size_t offset_ = 0;
};

class FakeReplacementFile : public ReplacementFile {
 public:
  FakeReplacementFile(FakeFileSystem& fs, std::string name) : fs_(fs), name_(std::move(name)) {
    fs_.held.insert(name_);
    fs_.events.push_back("begin " + name_);
  }
  ~FakeReplacementFile() override {
    fs_.held.erase(name_);
    fs_.events.push_back((committed_ ? "close " : "discard ") + name_);
  }

  void Write(const char* data, std::size_t size) override {
    fs_.write_sizes.push_back(size);
    if (fs_.write_capacity && content_.size() + size > *fs_.write_capacity) {
      content_.append(data, *fs_.write_capacity - content_.size());
      throw PlatformError(DiskFullErrorCode());
    }
    content_.append(data, size);
  }

  void Commit() override {
    fs_.events.push_back("commit " + name_);
    if (fs_.fail_commit) throw PlatformError(FakeFileSystem::FakeErrorCode);
    fs_.files[name_] = content_;
    committed_ = true;
  }

 private:
  FakeFileSystem& fs_;
  std::string name_;
  std::string content_;  // written and not (yet) committed
  bool committed_ = false;
};

}  // namespace

int FakeFileSystem::UpdateRefusal(const std::string& name) {
  if (!files.contains(name)) return MissingFileErrorCode();
  return read_only.contains(name) || held.contains(name) ? FakeErrorCode : 0;
}

std::unique_ptr<InputFile> FakeFileSystem::OpenForReading(const std::string& name) {
  if (fail_open_for_reading || !files.contains(name) || held.contains(name)) {
    throw PlatformError(FakeErrorCode);
  }
  return std::make_unique<FakeInputFile>(*this, name);
}

std::vector<std::string> FakeFileSystem::EventsOf(const std::string& name) const {
  std::vector<std::string> named;
  std::ranges::copy_if(events, std::back_inserter(named), [&](const std::string& event) {
    return event.substr(event.find(' ') + 1) == name;
  });
  return named;
}

std::unique_ptr<ReplacementFile> FakeFileSystem::BeginReplacement(const std::string& name) {
  ++replacements_begun;
  if (read_only.contains(name) || held.contains(name)) throw PlatformError(FakeErrorCode);
  return std::make_unique<FakeReplacementFile>(*this, name);
}

}  // namespace snstamp
