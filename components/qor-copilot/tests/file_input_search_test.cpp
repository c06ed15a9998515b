/*
 * Checks the pure parts of looking for a file input on a page: the time limit, the reading of DOM
 * replies, and the texts and parameters. document_root supplies the node id that a query starts
 * from, and selector_match turns a query's reply into a count and perhaps a node. Those matches
 * then feed the text that explains a failed search.
 */
#include "qor/copilot/file_input_search.h"

#include <gtest/gtest.h>

namespace qor::copilot {
namespace {

using std::chrono::milliseconds;

TEST(FileInputSearch, DeadlineCountsWholeSeconds) {
  // Time is cut to whole seconds, so 7999 ms counts as 7 and the search continues; 8000 ms ends
  // it.
  EXPECT_TRUE(search_goes_on(milliseconds(0)));
  EXPECT_TRUE(search_goes_on(milliseconds(7999)));
  EXPECT_FALSE(search_goes_on(milliseconds(8000)));
}

TEST(FileInputSearch, RepliesAreReadStrictly) {
  EXPECT_EQ(document_root(R"({"root":{"nodeId":1}})").value(), 1);
  // A number written as 4.0 is accepted because it has no fraction. 1.5 and the text "1" are
  // refused.
  EXPECT_EQ(document_root(R"({"root":{"nodeId":4.0}})").value(), 4);
  for (std::string_view reply : {R"({})", R"({"root":{}})", R"({"root":{"nodeId":"1"}})",
                                 R"({"root":{"nodeId":1.5}})", "[]"}) {
    auto root = document_root(reply);
    ASSERT_FALSE(root) << reply;
    EXPECT_EQ(root.error(), "DOM.getDocument returned no root nodeId");
  }
  EXPECT_TRUE(document_root("{").error().starts_with("DOM.getDocument: "));

  auto zero = selector_match("input[type=file]", R"({"nodeIds":[0]})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero.value().matched, 1u);  // counted, but node id 0 names nothing
  EXPECT_FALSE(zero.value().node);
  // matched counts the whole list, unusable entries included, which gives 4. The node is the first
  // usable id, so 0 and "x" are skipped and 7 wins over 9.
  auto found = selector_match("s", R"({"nodeIds":[0,"x",7,9]})");
  EXPECT_EQ(found.value().node, 7);
  EXPECT_EQ(found.value().matched, 4u);
  // A nodeIds member that is missing or not a list means no match. Only a reply that cannot be
  // parsed is an error.
  EXPECT_EQ(selector_match("s", R"({"nodeIds":"7"})").value().matched, 0u);
  EXPECT_EQ(selector_match("s", R"({})").value().matched, 0u);
  EXPECT_TRUE(selector_match("s", "x").error().starts_with("DOM.querySelectorAll s: "));
}

TEST(FileInputSearch, TextsAndParameters) {
  // The second selector matched something but gave no usable node. Its count still appears in the
  // text, which tells this case from a page without a match.
  std::vector<SelectorMatch> pass = {{std::string(kFileInputSelectors[0]), 0, std::nullopt},
                                     {std::string(kFileInputSelectors[1]), 1, std::nullopt}};
  EXPECT_EQ(no_file_input_text(milliseconds(8012), pass),
            "no file input on the page after waiting 8012ms: `input[type=file]#upload-file-button` "
            "matched 0; `input[type=file]` matched 1");
  EXPECT_EQ(slow_input_text(milliseconds(420), "input[type=file]"),
            "the upload control took 420ms to appear; attached via `input[type=file]`");
  EXPECT_EQ(query_params(1, "input[type=file]"), R"({"nodeId":1,"selector":"input[type=file]"})");
  EXPECT_EQ(set_files_params(5, {"/a b", "/c\"d"}), R"({"nodeId":5,"files":["/a b","/c\"d"]})");
}

}  // namespace
}  // namespace qor::copilot
