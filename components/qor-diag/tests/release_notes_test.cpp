#include "qor/diag/release_notes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "http_stand_in.h"
#include "qor/diag/http.h"
#include "qor/testing/temp_tree.h"

namespace qor::diag {
namespace {

namespace fs = std::filesystem;
using osprine_adapter::testing::Connection;
using osprine_adapter::testing::HttpSeen;
using osprine_adapter::testing::HttpStandIn;
using qor::testing::TempTree;

TEST(ReleaseNotes, ReadingRules) {
  struct Case {
    std::string text;
    std::optional<WhatsNew> entry;
    // Only the start of the error is compared. The byte-order-mark row leaves this empty, so any
    // error text passes there, but the input must still be refused.
    std::string failure_start;
  };
  // Two shapes are accepted: an object, where unknown keys are ignored, and an array read by
  // position, which must hold exactly two items. One item fails as too short, while a third one
  // fails as trailing characters.
  const Case cases[] = {
      {R"({"version":"1.48.0","notes":"# Hi","extra":1})", WhatsNew{"1.48.0", "# Hi"}, ""},
      {R"(["1.48.0","n"])", WhatsNew{"1.48.0", "n"}, ""},
      {R"(["1.48.0"])", std::nullopt, "invalid length 1, expected struct ReleaseNotes"},
      {R"(["1.48.0","n","x"])", std::nullopt, "trailing characters"},
      {R"({"version":"1.48.0"})", std::nullopt, "missing field `notes`"},
      {R"({"version":"1","version":"2","notes":""})", std::nullopt, "duplicate field `version`"},
      {R"({"version":1,"notes":""})", std::nullopt, "invalid type: integer `1`"},
      {R"({"version":"1","notes":"n"} x)", std::nullopt, "trailing characters"},
      {"plain text", std::nullopt, "expected value"},
      {"\xEF\xBB\xBF{\"version\":\"1\",\"notes\":\"n\"}", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto read = parse_release_notes(c.text);
    if (c.entry) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(read.value(), *c.entry);
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_TRUE(read.error().starts_with(c.failure_start)) << read.error();
    }
  }
  // The form is compared byte for byte: two-space indent, escaped quotes and newline, and no
  // newline at the end.
  EXPECT_EQ(whats_new_pretty({"1.48.0", "a \"b\"\n"}),
            "{\n  \"version\": \"1.48.0\",\n  \"notes\": \"a \\\"b\\\"\\n\"\n}");
}

TEST(ReleaseNotes, CacheMatchIsExact) {
  struct Case {
    WhatsNew candidate;
    bool matches;
  };
  // The version must match exactly, so a trailing space or a leading v is a miss. Notes made only
  // of whitespace also miss, and the ideographic space U+3000 counts as whitespace.
  for (const Case& c : {Case{{"1.48.0", "notes"}, true}, Case{{"1.48.0", " \n\t\u3000"}, false},
                        Case{{"1.48.0 ", "notes"}, false}, Case{{"1.47.0", "notes"}, false},
                        Case{{"v1.48.0", "notes"}, false}}) {
    EXPECT_EQ(release_notes_cache_match("1.48.0", c.candidate).has_value(), c.matches)
        << c.candidate.version << "|" << c.candidate.notes;
  }
  EXPECT_FALSE(release_notes_cache_match("1.48.0", std::nullopt));
}

TEST(ReleaseNotes, CacheFirstThenFetchAndKeep) {
  TempTree tree;
  fs::path file = whats_new_path(tree.path() / "app");
  int fetches = 0;
  std::optional<WhatsNew> served = WhatsNew{"1.48.0", "fresh"};
  // Captures by reference, so assigning to served later changes the next answer, and fetches shows
  // whether the cache was enough.
  auto fetch = [&] {
    ++fetches;
    return NotesFetch::success(served);
  };

  // An entry of another version: null without fetching, fetched and kept with.
  ASSERT_FALSE(whats_new_save(file, {"1.47.0", "old"}));
  // The outcome wraps an optional: value() succeeds here and it is the inner entry that is empty.
  EXPECT_FALSE(whats_new(file, "1.48.0", false, fetch).value());
  EXPECT_EQ(fetches, 0);
  auto fetched = whats_new(file, "1.48.0", true, fetch);
  ASSERT_TRUE(fetched && fetched.value());
  EXPECT_EQ(fetched.value()->notes, "fresh");
  EXPECT_EQ(TempTree::read(file), whats_new_pretty({"1.48.0", "fresh"}));
  // Now a hit, whatever fetch_remote says.
  for (bool remote : {true, false}) {
    EXPECT_EQ(whats_new(file, "1.48.0", remote, fetch).value()->notes, "fresh");
  }
  // Still the single fetch from above: neither hit called the lambda, not even with remote set to
  // true.
  EXPECT_EQ(fetches, 1);

  // Misses that leave the file alone: notes for another version, blank notes, none at all.
  for (std::optional<WhatsNew> answer :
       {std::optional<WhatsNew>(WhatsNew{"1.49.0", "x"}),
        std::optional<WhatsNew>(WhatsNew{"1.49.1", "  "}), std::optional<WhatsNew>()}) {
    // Without its byte-order mark this entry would be a hit for 1.49.1. The mark makes it
    // unreadable, which forces the fetch, and it also serves as a marker, because a rewritten file
    // would start with a brace.
    tree.write("app/whats-new.json", "\xEF\xBB\xBF{\"version\":\"1.49.1\",\"notes\":\"n\"}");
    served = answer;
    auto reply = whats_new(file, "1.49.1", true, fetch);
    // An unusable answer is a success without an entry, unlike the failing fetch below, whose
    // error is passed on unchanged.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply.value());
    EXPECT_TRUE(TempTree::read(file).starts_with("\xEF\xBB\xBF")) << "not rewritten";
  }
  auto failing = [] { return NotesFetch::failure("network error: down"); };
  EXPECT_EQ(whats_new(file, "1.50.0", true, failing).error(), "network error: down");
}

TEST(ReleaseNotes, FetchAgainstTheService) {
  // Read by the server's handler while the test thread waits in a fetch. The plain string body is
  // set only while no request is under way.
  std::atomic<int> status{200};
  std::string body;
  HttpStandIn service([&](const HttpSeen&, Connection& c) {
    c.reply(status, status == 200 ? "OK" : "Other", "application/json", body);
  });
  std::string url = release_notes_url(service.url(), "1.48.0");
  EXPECT_EQ(url, service.url() + "/api/update/linux-x86_64/1.48.0/notes");

  body = R"({"version":"1.48.0","notes":"n","date":"x"})";
  auto got = fetch_release_notes(url);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value()->notes, "n");
  auto seen = service.seen();
  EXPECT_EQ(seen.back().target, "/api/update/linux-x86_64/1.48.0/notes");
  EXPECT_EQ(seen.back().header("user-agent"), "Quorvane/0.1.0");

  status = 404;
  // A 404 means there are no notes for this version, which is not an error.
  EXPECT_FALSE(fetch_release_notes(url).value());
  status = 500;
  EXPECT_EQ(fetch_release_notes(url).error(), "server error (500 Internal Server Error)");
  status = 200;
  body = "not json";
  EXPECT_TRUE(fetch_release_notes(url).error().starts_with("bad server response: "));
  EXPECT_EQ(std::string(reason_phrase(599)), "<unknown status code>");
}

}  // namespace
}  // namespace qor::diag
