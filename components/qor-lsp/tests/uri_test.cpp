/*
 * Pins down how Windows and Linux paths become file URIs and how the end of a path picks a
 * language id. Each test walks a table of inputs and expected results and adds the path to a
 * failure's message, so one bad row is named and the remaining rows still run.
 */
#include "qor/lsp/uri.h"

#include <gtest/gtest.h>

#include "qor/lsp/language.h"

namespace qor::lsp {
namespace {

struct UriCase {
  const char* path;
  const char* uri;
};

TEST(LspWindowsPathToUri, FollowsTheDriveUncAndPlainForms) {
  // Drive and UNC paths are percent-encoded byte by byte in UTF-8, so é becomes %C3%A9. Empty and
  // "." segments are dropped but ".." is kept, and a UNC host is lower-cased while a drive letter
  // keeps its case. Anything else takes the plain form: backslashes turn into slashes, a leading
  // slash is added if absent, and nothing is encoded, which is why "bad host" keeps its space.
  const UriCase cases[] = {
      {"C:\\Users\\Ann\\My Project\\main.py", "file:///C:/Users/Ann/My%20Project/main.py"},
      {"c:/srv/app.ts", "file:///c:/srv/app.ts"},
      {"C:\\", "file:///C:/"},
      {"C:\\dev\\a#b%c.py", "file:///C:/dev/a%23b%25c.py"},
      {"C:\\a\\.\\b\\..\\c.py", "file:///C:/a/b/../c.py"},
      {"C:\\d\xC3\xA9v\\\xC3\xA9.py", "file:///C:/d%C3%A9v/%C3%A9.py"},
      {"\\\\FileServer\\Share\\x.py", "file://fileserver/Share/x.py"},
      {"\\\\?\\C:\\deep\\x.ts", "file:///C:/deep/x.ts"},
      {"\\\\?\\UNC\\Srv\\share\\y.py", "file://srv/share/y.py"},
      {"src\\main.ts", "file:///src/main.ts"},
      {"C:\\dir\\", "file:///C:/dir"},
      {"C:\\a\\\\b", "file:///C:/a/b"},
      {"C:name.py", "file:///C:name.py"},
      {"\\single\\x.py", "file:///single/x.py"},
      {"\\\\.\\pipe\\x", "file:////./pipe/x"},
      {"\\\\bad host\\share\\x", "file:////bad host/share/x"},
      {"C:\\keep\\@:!$&'()*+,;=[]^|~.py", "file:///C:/keep/@:!$&'()*+,;=[]^|~.py"},
      {"C:\\enc\\\"<>?`{}\x7F.py", "file:///C:/enc/%22%3C%3E%3F%60%7B%7D%7F.py"},
  };
  for (const UriCase& c : cases) EXPECT_EQ(lsp_windows_path_to_uri(c.path), c.uri) << c.path;
}

TEST(LspPathToUri, EncodesLinuxPathsSegmentBySegment) {
  // In an absolute Linux path a backslash is an ordinary name character and becomes %5C, not a
  // separator.
  const UriCase cases[] = {
      {"/home/ann/x.py", "file:///home/ann/x.py"},
      {"/home/a/My Proj#1/x.py", "file:///home/a/My%20Proj%231/x.py"},
      {"/tmp/100%/x.py", "file:///tmp/100%25/x.py"},
      {"/tmp/caf\xC3\xA9/\xC3\xA9.py", "file:///tmp/caf%C3%A9/%C3%A9.py"},
      {"/tmp/back\\slash.py", "file:///tmp/back%5Cslash.py"},
      {"/tmp/a//b/./c/../d.py", "file:///tmp/a/b/c/../d.py"},
      {"/tmp/dir/", "file:///tmp/dir"},
      {"/", "file:///"},
      {"/tmp/q?x.py", "file:///tmp/q%3Fx.py"},
      // Not absolute here: the plain form of the other paths.
      {"src/main.ts", "file:///src/main.ts"},
      {"C:\\dev\\x.py", "file:///C:/dev/x.py"},
  };
  for (const UriCase& c : cases) EXPECT_EQ(lsp_path_to_uri(c.path), c.uri) << c.path;
}

TEST(LspLanguageIdForPath, MapsExtensionsInAnyCase) {
  struct Case {
    const char* path;
    const char* language;  // nullptr: none
  };
  // Only the text after the last dot of the file name counts: types.d.ts gives ts, and the dot in
  // the folder v1.2 is ignored. A name without a dot is looked up whole, so a bare "py" matches
  // while Makefile does not.
  const Case cases[] = {
      {"/w/main.rs", "rust"},          {"/w/Main.PY", "python"},
      {"/w/types.d.ts", "typescript"}, {"/w/App.tsx", "typescriptreact"},
      {"/w/a.js", "javascript"},       {"/w/a.JSX", "javascriptreact"},
      {"/w/index.php", "php"},         {"/w/Makefile", nullptr},
      {"/w/file.", nullptr},           {"/w/v1.2/Makefile", nullptr},
      {"/w/notes.md", nullptr},        {"py", "python"},
  };
  for (const Case& c : cases) {
    auto got = lsp_language_id_for_path(c.path);
    // The null case is split off because a null pointer cannot be compared as a string.
    if (c.language == nullptr) {
      EXPECT_FALSE(got) << c.path;
    } else {
      // The fallback text makes an unexpectedly empty result fail as an ordinary mismatch instead
      // of reading an empty optional.
      EXPECT_EQ(got.value_or("<none>"), c.language) << c.path;
    }
  }
}

}  // namespace
}  // namespace qor::lsp
