// An owned platform handle (a POSIX descriptor, a Win32 HANDLE), closed when
// it goes out of scope. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_SCOPED_HANDLE_H_
#define SNSTAMP_PLATFORM_SCOPED_HANDLE_H_

namespace snstamp {

/// |Traits| gives the handle's type (Value), its invalid value (Invalid()),
/// the test of a valid one (Valid()) and how it is closed (Close()).
template <typename Traits>
class ScopedHandle {
 public:
  using Value = typename Traits::Value;

  ScopedHandle() = default;
  explicit ScopedHandle(Value value) : value_(value) {}
  ScopedHandle(ScopedHandle&& other) noexcept : value_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Reset(); }

  Value get() const { return value_; }
  bool valid() const { return Traits::Valid(value_); }
  /// Gives the handle up without closing it.
  Value Release() {
    const Value value = value_;
    value_ = Traits::Invalid();
    return value;
  }
  /// Closes the handle held, if any, and holds |value| instead.
  void Reset(Value value = Traits::Invalid()) {
    if (valid()) Traits::Close(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::Invalid();
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_SCOPED_HANDLE_H_
