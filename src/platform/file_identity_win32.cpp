#include "platform/file_identity_win32.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <string>

#include "platform/file_identity.h"
#include "platform/look_win32.h"

namespace snstamp {

namespace {

// The part |what| of |file|'s security descriptor as SDDL text, unread
// where it cannot be read.
Fact<std::string> SecurityText(HANDLE file, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  char* text = nullptr;
  Fact<std::string> sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, what, &text,
                                                           nullptr)) {
    sddl.value = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// |attributes| without the bits |ignored|; unread where it was not read.
Fact<DWORD> Without(DWORD ignored, const Fact<DWORD>& attributes) {
  if (!attributes.value) return {};
  return {*attributes.value & ~ignored};
}

// True where |file| has a stream besides its unnamed data stream, or where
// its streams cannot be listed although the file system has streams.
bool HasNamedStreams(HANDLE file) {
  alignas(FILE_STREAM_INFO) char buffer[4096];
  if (GetFileInformationByHandleEx(file, FileStreamInfo, buffer, sizeof buffer)) {
    return reinterpret_cast<const FILE_STREAM_INFO*>(buffer)->NextEntryOffset != 0;
  }
  return !NotSupported(GetLastError());  // ERROR_MORE_DATA: many streams
}

}  // namespace

Win32FileIdentity IdentityOf(HANDLE file) {
  Win32FileIdentity identity{
      .owner = SecurityText(file, OWNER_SECURITY_INFORMATION),
      .dacl = SecurityText(file, DACL_SECURITY_INFORMATION),
      .attributes = {},
      .links = {},
      .has_named_streams = HasNamedStreams(file),
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info)) {
    identity.attributes.value = info.dwFileAttributes;
    identity.links.value = info.nNumberOfLinks;
  }
  return identity;
}

bool IndistinguishableAfterRename(const Win32CommitFacts& facts) {
  // Every write sets the archive bit.
  constexpr DWORD Ignored = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
  // Every new file of an encrypted or compressed directory has these too,
  // but the new one is encrypted for its writer alone, and either may have
  // been set on the old file itself.
  constexpr DWORD KeptOnlyInPlace = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED;
  const Win32FileIdentity& old_file = facts.old_file;
  const Win32FileIdentity& new_file = facts.new_file;
  const bool alike =
      ReadAndEqual(old_file.owner, new_file.owner) && ReadAndEqual(old_file.dacl, new_file.dacl) &&
      ReadAndEqual(Without(Ignored, old_file.attributes), Without(Ignored, new_file.attributes));
  return alike && (*old_file.attributes.value & KeptOnlyInPlace) == 0 &&
         ReadAndEqual(old_file.links, Fact<DWORD>{1}) && !old_file.has_named_streams &&
         !facts.name_is_reparse_point;
}

}  // namespace snstamp
