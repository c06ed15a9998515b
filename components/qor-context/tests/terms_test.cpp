/*
 * Checks the text rules that link a question to file paths: a query becomes lower-case terms,
 * paths split into words, and the two meet through stems. Further checks cover when a term is too
 * common to be useful and how folders are matched. Everything works on strings in memory, mostly
 * as tables of input and expected result.
 */
#include "qor/context/terms.h"

#include <gtest/gtest.h>

namespace qor::context {
namespace {

using Words = std::vector<std::string>;

TEST(QueryTermsTest, Examples) {
  struct Case {
    const char* query;
    Words terms;
  };
  // A compound word comes first whole, then in pieces: UploadService gives uploadservice, upload,
  // service. Filler words such as "how" and "files" drop out, and so does the short piece "md". A
  // trailing plus survives in "gtk+", but "+plus" yields nothing.
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"how does the app work for you", {}},
           {"How does the UploadService handle max_size?",
            {"uploadservice", "upload", "service", "handle", "max_size", "max", "size"}},
           {"README.md", {"readme.md", "readme"}},
           {"--verbose", {"verbose"}},
           {"gtk+", {"gtk+"}},
           {"_x_", {}},
           {"na\xc3\xafve", {}},
           {"files filesystem", {"filesystem"}},
           // A piece equal to an earlier term is not repeated.
           {"upload UploadFile upload", {"upload", "uploadfile"}},
           {"+plus", {}},
       }) {
    EXPECT_EQ(context_query_terms(c.query), c.terms) << c.query;
  }
}

TEST(QueryTermsTest, SplitWordsAndNormalize) {
  EXPECT_EQ(context_split_words("src/UploadLimits.ts"), (Words{"src", "upload", "limits", "ts"}));
  EXPECT_EQ(context_split_words("page2Title"), (Words{"page2", "title"}));
  EXPECT_EQ(context_split_words("snake_case-name"), (Words{"snake", "case", "name"}));
  // A run of capitals is not divided, so XMLParser stays one word; the break falls where a small
  // letter or digit meets a capital.
  EXPECT_EQ(context_split_words("XMLParser getXML"), (Words{"xmlparser", "get", "xml"}));
  // The literal is in two parts because "b" is a hex digit and would otherwise be read into the
  // escape before it.
  EXPECT_EQ(context_split_words("a\xc3\xa9"
                                "b"),
            (Words{"a", "b"}));
  EXPECT_EQ(context_normalize("My-App_2"), "myapp2");
}

TEST(QueryTermsTest, Stems) {
  struct Case {
    const char* term;
    const char* stem;
  };
  // Stems need not be real words, they only have to agree: parsing and parsed both give "pars".
  // Short words keep their endings, as "bars" and "king" show.
  for (const Case& c : std::vector<Case>{{"queries", "query"},
                                         {"parsing", "pars"},
                                         {"string", "string"},
                                         {"parsed", "pars"},
                                         {"classes", "class"},
                                         {"matches", "match"},
                                         {"class", "class"},
                                         {"users", "user"},
                                         {"uploads", "upload"},
                                         {"boxes", "boxe"},
                                         {"bars", "bars"},
                                         {"Users", "user"},
                                         {"king", "king"},
                                         {"thing", "thing"}}) {
    EXPECT_EQ(term_stem(c.term), c.stem) << c.term;
  }
}

TEST(QueryTermsTest, WordMatchingAndPaths) {
  EXPECT_TRUE(words_match_term({"uploads"}, "upload"));
  // Like "bars", the four-letter "apis" keeps its s, so it does not meet "api".
  EXPECT_FALSE(words_match_term({"apis"}, "api"));
  EXPECT_TRUE(words_match_term({"api"}, "api"));
  EXPECT_FALSE(words_match_term({"upl"}, "upload"));

  std::vector<Words> lists(100, Words{"other"});
  for (int i = 0; i < 40; ++i) lists[i] = {"hit"};
  // With 100 files 2% is just 2, so the floor of 40 decides: 40 hits still pass, the 41st below
  // does not, and a term with no hits fails too.
  EXPECT_TRUE(is_discriminative_term(lists, 100, "hit"));
  lists[40] = {"hit"};
  EXPECT_FALSE(is_discriminative_term(lists, 100, "hit"));
  EXPECT_FALSE(is_discriminative_term(lists, 100, "absent"));

  EXPECT_EQ(parent_folder("a/b/c.txt"), "a/b");
  EXPECT_EQ(parent_folder("c.txt"), "");
  std::vector<std::string> folders{"web", "web/src"};
  EXPECT_TRUE(path_under_any("web/src/a.ts", {"web"}));
  EXPECT_TRUE(path_under_any("web/src/a.ts", {"web/src"}));
  // Folders match by whole components, so the mere string prefix "we" is not enough, and a path
  // equal to the folder is not under it.
  EXPECT_FALSE(path_under_any("web/src/a.ts", {"we"}));
  EXPECT_FALSE(path_under_any("web", {"web"}));
}

}  // namespace
}  // namespace qor::context
