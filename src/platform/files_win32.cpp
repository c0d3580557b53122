#include <windows.h>

#include "platform/files.h"
#include "platform/platform_internal.h"
#include "platform/win32_error.h"

namespace snstamp {

int DiskFullErrorCode() { return ERROR_DISK_FULL; }

namespace {

/// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Share mode 0: while the tool holds a file, no other opening of it
// succeeds, the tool's own included.
Handle OpenExclusive(const std::string& name, DWORD access, DWORD disposition) {
  return Handle(
      CreateFileA(name.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(Handle handle) : handle_(std::move(handle)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &count, nullptr)) {
      ThrowLastError();
    }
    return count;
  }

 private:
  Handle handle_;
};

// The new content goes to a temporary beside the target and is moved over
// it only once complete and flushed, so that a failure leaves the old file.
class Win32ReplacementFile : public ReplacementFile {
 public:
  explicit Win32ReplacementFile(const std::string& name) : name_(name) {
    // Held until the move: a target that another program, or the tool's own
    // input, holds open fails here with a sharing violation.
    target_ = OpenExclusive(name, GENERIC_WRITE, OPEN_EXISTING);
    if (!target_.valid() && GetLastError() != ERROR_FILE_NOT_FOUND) ThrowLastError();
    for (int attempt = 0; !temp_.valid(); ++attempt) {
      std::string candidate = TemporaryNameFor(name, GetCurrentProcessId(), attempt);
      temp_ = OpenExclusive(candidate, GENERIC_WRITE, CREATE_NEW);
      if (temp_.valid()) {
        temp_name_ = std::move(candidate);
      } else if (GetLastError() != ERROR_FILE_EXISTS) {
        ThrowLastError();
      }
    }
  }

  ~Win32ReplacementFile() override {
    temp_.Reset();
    if (!temp_name_.empty()) DeleteFileA(temp_name_.c_str());
  }

  Win32ReplacementFile(const Win32ReplacementFile&) = delete;
  Win32ReplacementFile& operator=(const Win32ReplacementFile&) = delete;

  void Write(const char* data, std::size_t size) override {
    DWORD written = 0;
    if (!WriteFile(temp_.get(), data, static_cast<DWORD>(size), &written, nullptr)) {
      ThrowLastError();
    }
    if (written < size) throw FileError(DiskFullErrorCode());
  }

  void Commit() override {
    if (!FlushFileBuffers(temp_.get())) ThrowLastError();
    if (!CloseHandle(temp_.Release())) ThrowLastError();
    target_.Reset();  // a file held open cannot be replaced
    if (!MoveFileExA(temp_name_.c_str(), name_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ThrowLastError();
    }
    temp_name_.clear();
  }

 private:
  std::string name_;
  Handle target_;
  Handle temp_;
  std::string temp_name_;  // empty once nothing is left to remove
};

class Win32FileSystem : public FileSystem {
 public:
  bool CanOpenForUpdate(const std::string& name) override {
    return OpenExclusive(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING).valid();
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override {
    Handle handle = OpenExclusive(name, GENERIC_READ, OPEN_EXISTING);
    if (!handle.valid()) ThrowLastError();
    return std::make_unique<Win32InputFile>(std::move(handle));
  }

  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override {
    return std::make_unique<Win32ReplacementFile>(name);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem file_system;
  return file_system;
}

}  // namespace snstamp
