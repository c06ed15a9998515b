/*
 * Checks how a file path is recognised in the text around a code block: in the fence's info
 * string, a label line, prose, or a leading comment in the code. One table covers the cleaning of
 * a single candidate, the other the readers that pick a candidate out of its surroundings. Both
 * flatten the evidence to a string through show(), so one comparison covers kind, path and text.
 */
#include "qor/patch/path_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::patch {
namespace {

// "found <path> <text>", "outside <text>" or "none".
std::string show(const PathEvidence& e) {
  switch (e.kind) {
    case PathEvidence::Kind::found:
      return "found " + e.path + " | " + e.text;
    case PathEvidence::Kind::outside:
      return "outside | " + e.text;
    case PathEvidence::Kind::none:
      return "none";
  }
  // Reached only by a value outside the enumerators. Without a default in the switch, compilers
  // can warn when a new kind is not handled.
  return "none";
}

TEST(PathEvidence, CleanCandidate) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Wrapping punctuation, a leading `./` and backslashes are cleaned away. What still reads as a
  // path but leaves the workspace is `outside`; what does not read as a usable path is `none`.
  // `a:b.ts` has a single letter before the colon, like a drive, and is outside, while
  // `src/ab:c.ts` is none. The length limit is 240 characters: 237 + 3 passes, 238 + 3 does not.
  for (const Case& c : std::vector<Case>{
           {"`./src\\app.ts`:", "found src/app.ts | "},
           {" (\"**src/main.rs**\"). ", "found src/main.rs | "},
           {"Dockerfile", "found Dockerfile | "},
           {"docs/readme", "found docs/readme | "},
           {".nojekyll", "found .nojekyll | "},
           {".env.local", "found .env.local | "},
           {"/etc/hosts", "outside | "},
           {"C:\\home\\a.ts", "outside | "},
           {"a:b.ts", "outside | "},
           {"a/../b.ts", "outside | "},
           {"https://x.org/a.ts", "none"},
           {"a b.ts", "none"},
           {"<a.ts>", "none"},
           {"a//b.ts", "none"},
           {"a/./b.ts", "none"},
           {"src/ab:c.ts", "none"},
           {"notes", "none"},
           {"a.b-c", "none"},
           {"file.", "none"},
           {"", "none"},
           {std::string(237, 'a') + ".ts", "found " + std::string(237, 'a') + ".ts | "},
           {std::string(238, 'a') + ".ts", "none"},
       }) {
    // Nothing follows the bar in the expected strings because cleaning a candidate leaves the
    // evidence text empty; in the readers' table found rows carry one.
    EXPECT_EQ(show(clean_path_candidate(c.text)), c.shown) << c.text;
  }
}

TEST(PathEvidence, Readers) {
  struct Case {
    const char* what;
    PathEvidence evidence;
    std::string shown;
  };
  // The interpreter line does not use up the chance of a path comment, so the second line is still
  // read.
  std::vector<std::string> shebang_body{"#!/bin/sh", "# scripts/run.sh", "echo"};
  std::vector<std::string> third_line{"a", "b", "// c.ts"};
  // An empty `path=` ends the search, even though a usable path follows it. A lone info word needs
  // a separator, since `main.rs` on its own could be the language. Prose is the strictest: a bare
  // name needs both backticks and wording such as `Save this as`, so each half alone gives none,
  // whereas a path with a separator is accepted after `Here is`.
  for (const Case& c : std::vector<Case>{
           {"info key outside", path_from_info_string("ts path=../x.ts"), "outside | ../x.ts"},
           {"info key empty stops", path_from_info_string("ts path= src/a.ts"), "none"},
           {"info key found", path_from_info_string("ts file=\"src/a.ts\""),
            "found src/a.ts | file=\"src/a.ts\""},
           {"info later word", path_from_info_string("ts src/app.ts"),
            "found src/app.ts | src/app.ts"},
           {"info lone word with separator", path_from_info_string("src/app.ts"),
            "found src/app.ts | src/app.ts"},
           {"info lone language", path_from_info_string("main.rs"), "none"},
           {"heading label", path_from_label("### src/app.ts"), "found src/app.ts | src/app.ts"},
           {"bold label with code", path_from_label("**`src/app.ts`**"),
            "found src/app.ts | `src/app.ts`"},
           {"inline code label", path_from_label("`Makefile`"), "found Makefile | Makefile"},
           {"prose is no label", path_from_label("Here is src/app.ts:"), "none"},
           {"prose with separator", path_from_prose("Here is src/app.ts:"),
            "found src/app.ts | src/app.ts:"},
           {"prose with backticks", path_from_prose("Save this as `app.py`"),
            "found app.py | app.py"},
           {"prose without signal", path_from_prose("This is `app.py`"), "none"},
           {"prose bare name", path_from_prose("Save this as app.py"), "none"},
           {"lead comment after interpreter", path_from_lead_comment(shebang_body),
            "found scripts/run.sh | scripts/run.sh"},
           {"html lead comment", path_from_lead_comment({"<!-- index.html -->", "<p>"}),
            "found index.html | index.html"},
           {"third line not read", path_from_lead_comment(third_line), "none"},
       }) {
    EXPECT_EQ(show(c.evidence), c.shown) << c.what;
  }
  EXPECT_EQ(path_signal_why(PathSignal::label, "a.ts"), "the line above the fence is `a.ts`");
  EXPECT_EQ(path_signal_confidence(PathSignal::prose), "low");
}

}  // namespace
}  // namespace qor::patch
