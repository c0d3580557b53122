#include "platform/files_win32.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/look_win32.h"
#include "platform/primitives_win32.h"
#include "platform/replacement.h"
#include "platform/replacement_steps_win32.h"
#include "platform/wait_policy_win32.h"

namespace snstamp {

namespace {

class Win32InputFile : public InputFile {
 public:
  Win32InputFile(Handle handle, OpenInputs& open_inputs)
      : handle_(std::move(handle)), open_inputs_(open_inputs) {
    open_inputs_.push_back(handle_.get());
  }
  ~Win32InputFile() override { std::erase(open_inputs_, handle_.get()); }
  Win32InputFile(const Win32InputFile&) = delete;
  Win32InputFile& operator=(const Win32InputFile&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &count, nullptr)) {
      ThrowLastError();
    }
    return count;
  }

 private:
  Handle handle_;
  OpenInputs& open_inputs_;
};

// The input, a disk file, opened with share mode 0: while the tool holds
// it, no other opening of it succeeds, the tool's own included. A program
// that holds it (a scanner right after a build wrote it, an indexer) is
// waited for.
Handle OpenInput(const std::string& name, DWORD access, const Win32Waits& waits) {
  RefuseDevice(name);
  Handle handle;
  WaitWhileHeld(
      waits,
      [&] {
        handle = Handle(CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        return handle.valid();
      },
      OpeningHeld, InputRetryMilliseconds);
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) throw PlatformError(ERROR_FILE_NOT_FOUND);
  return handle;
}

class Win32FileSystem : public FileSystem {
 public:
  Win32FileSystem(WineRule rule, const Win32Waits& waits) : rule_(rule), waits_(waits) {}

  int UpdateRefusal(const std::string& name) override {
    try {
      OpenInput(name, GENERIC_READ | GENERIC_WRITE, waits_);
      return 0;
    } catch (const PlatformError& error) {
      // A directory refuses the opening as access denied.
      const DWORD attributes = GetFileAttributesA(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return DirectoryErrorCode();
      }
      return error.code();
    }
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override {
    return std::make_unique<Win32InputFile>(OpenInput(name, GENERIC_READ, waits_), open_inputs_);
  }

  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override {
    return MakeReplacement(MakeWin32ReplacementSteps(name, rule_, waits_, open_inputs_));
  }

 private:
  WineRule rule_;
  Win32Waits waits_;
  OpenInputs open_inputs_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeWin32FileSystem(WineRule rule, const Win32Waits& waits) {
  return std::make_unique<Win32FileSystem>(rule, waits);
}

FileSystem& SystemFileSystem() {
  static const std::unique_ptr<FileSystem> system =
      MakeWin32FileSystem(WineRule::RewriteInPlace, SystemWaits());
  return *system;
}

}  // namespace snstamp
