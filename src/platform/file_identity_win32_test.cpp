#include "platform/file_identity_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace snstamp {
namespace {

// What the Wine suite cannot show (encryption, compression, streams,
// reparse points, owners and DACLs that Wine maps to Unix modes), fed to
// the judgement as facts: only a file like a new one is renamed over.
TEST(Win32Commit, RenamesOnlyWhereNobodyCouldTellTheFilesApart) {
  Win32CommitFacts like_new;
  like_new.old_file.owner = like_new.new_file.owner = {"O:S-1-5-21-1-2-3-1001"};
  like_new.old_file.dacl =
      like_new.new_file.dacl = {"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;S-1-5-21-1-2-3-1001)"};
  EXPECT_TRUE(IndistinguishableAfterRename(like_new));
  struct Case {
    const char* what;
    void (*make_different)(Win32CommitFacts&);
  };
  const Case cases[] = {
      {"another owner", [](Win32CommitFacts& f) { f.old_file.owner = {"O:S-1-5-21-1-2-3-1002"}; }},
      {"a DACL of its own", [](Win32CommitFacts& f) { f.old_file.dacl = {"D:P(A;;FA;;;OW)"}; }},
      {"an Owner Rights entry",
       [](Win32CommitFacts& f) { *f.old_file.dacl.value += "(A;;0x1301bf;;;OW)"; }},
      {"encrypted like every file of its directory",
       [](Win32CommitFacts& f) {
         f.old_file.attributes = f.new_file.attributes = {FILE_ATTRIBUTE_ENCRYPTED};
       }},
      {"compressed like every file of its directory",
       [](Win32CommitFacts& f) {
         f.old_file.attributes = f.new_file.attributes = {FILE_ATTRIBUTE_COMPRESSED};
       }},
      {"hidden",
       [](Win32CommitFacts& f) { *f.old_file.attributes.value |= FILE_ATTRIBUTE_HIDDEN; }},
      {"system",
       [](Win32CommitFacts& f) { *f.old_file.attributes.value |= FILE_ATTRIBUTE_SYSTEM; }},
      {"read-only",
       [](Win32CommitFacts& f) { *f.old_file.attributes.value |= FILE_ATTRIBUTE_READONLY; }},
      {"not indexed",
       [](Win32CommitFacts& f) {
         *f.old_file.attributes.value |= FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
       }},
      {"a reparse point",
       [](Win32CommitFacts& f) { *f.old_file.attributes.value |= FILE_ATTRIBUTE_REPARSE_POINT; }},
      {"reached through a link", [](Win32CommitFacts& f) { f.name_is_reparse_point = true; }},
      {"a second link", [](Win32CommitFacts& f) { f.old_file.links = {2}; }},
      {"a named stream", [](Win32CommitFacts& f) { f.old_file.has_named_streams = true; }},
      // A part that was not read, of either file or of both, is no likeness.
      {"owners unread", [](Win32CommitFacts& f) { f.old_file.owner = f.new_file.owner = {}; }},
      {"the temporary's owner unread", [](Win32CommitFacts& f) { f.new_file.owner = {}; }},
      {"DACLs unread", [](Win32CommitFacts& f) { f.old_file.dacl = f.new_file.dacl = {}; }},
      {"the old DACL unread", [](Win32CommitFacts& f) { f.old_file.dacl = {}; }},
      {"attributes unread",
       [](Win32CommitFacts& f) { f.old_file.attributes = f.new_file.attributes = {}; }},
      {"the temporary's attributes unread",
       [](Win32CommitFacts& f) { f.new_file.attributes = {}; }},
      {"the old file's links unread", [](Win32CommitFacts& f) { f.old_file.links = {}; }},
  };
  for (const Case& c : cases) {
    Win32CommitFacts facts = like_new;
    c.make_different(facts);
    EXPECT_FALSE(IndistinguishableAfterRename(facts)) << c.what;
  }
}

// A handle that tells nothing: every part unread, nothing raised, and the
// file rewritten in place.
TEST(Win32Commit, IdentityThatCannotBeReadSendsTheFileInPlace) {
  const Win32FileIdentity unread = IdentityOf(nullptr);
  EXPECT_FALSE(unread.owner.value);
  EXPECT_FALSE(unread.dacl.value);
  EXPECT_FALSE(unread.attributes.value);
  EXPECT_FALSE(unread.links.value);
  EXPECT_FALSE(
      IndistinguishableAfterRename(Win32CommitFacts{.old_file = unread, .new_file = unread}));
}

}  // namespace
}  // namespace snstamp
