// The idiom of both platforms' file identities: each part as it was read,
// or unread, compared so that no rename ever rests on a part that was not
// read. Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_FILE_IDENTITY_H_
#define SNSTAMP_PLATFORM_FILE_IDENTITY_H_

#include <optional>

namespace snstamp {

/// A part of a file's identity as it was read, or none where it could not
/// be.
template <typename T>
struct Fact {
  std::optional<T> value;
};

/// True where |a| and |b| were both read and hold the same value: a fact
/// that was not read is like no other, not even itself.
template <typename T>
bool ReadAndEqual(const Fact<T>& a, const Fact<T>& b) {
  return a.value && b.value && *a.value == *b.value;
}

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILE_IDENTITY_H_
