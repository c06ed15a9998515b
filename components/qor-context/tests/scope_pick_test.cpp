/*
 * Checks how a query and a hint narrow a workspace to some project folders, and how files are then
 * picked inside that scope. The scope tests use scans built by hand from path lists, since scope
 * detection needs only names. The pick tests need real files, because the core layer reads sources
 * for import lines, so they scan a temporary project and pass its path along with the scan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "qor/context/pick.h"
#include "qor/context/scope.h"
#include "qor/testing/temp_tree.h"

namespace qor::context {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;
using Strings = std::vector<std::string>;

// A scan made by hand: every rel is a file of importance 7 (folders are implied).
ContextScan scan_of(const Strings& rels) {
  // Depth stays 0 even for nested paths and the size is fixed at 10, so the paths alone decide
  // what these tests see.
  ContextScan scan;
  for (const std::string& rel : rels) {
    scan.entries.push_back({rel, 10, 0, false, false});
    scan.files.push_back({rel, 10, file_importance(rel, 10)});
  }
  return scan;
}

Strings rels(const std::vector<ContextFile>& files) {
  Strings out;
  for (const ContextFile& f : files) out.push_back(f.rel);
  return out;
}

// The expected list is sorted and leaves out the workspace root itself, despite its package.json.
// Marker files deeper inside a found root add nothing: api/tools and docs/z are missing because
// api and docs already cover them.
TEST(ScopeTest, ProjectRoots) {
  EXPECT_EQ(context_project_roots(scan_of({"package.json", "web/package.json", "api/pyproject.toml",
                                           "api/tests/conftest.py", "api/tools/cargo.toml",
                                           "x/y/App.csproj", "docs/README.md", "docs/z/go.mod"})),
            (Strings{"api", "docs", "web", "x/y"}));
}

// Case and the kind of separator do not matter, so "MY-APP" finds my_app.
TEST(ScopeTest, TermsNameRoots) {
  ContextScan scan = scan_of({"billing_service/go.mod", "frontend/package.json", "cli/go.mod",
                              "docs/README.md", "my_app/pom.xml"});
  struct Case {
    Strings terms;
    Strings scope;
  };
  for (const Case& c : std::vector<Case>{
           {{"billing-service", "billing", "service"}, {"billing_service"}},
           {{"frontend", "build"}, {}},  // a role word is never named
           {{"cli"}, {}},                // three bytes are too short
           {{"docs"}, {}},
           {{"MY-APP"}, {"my_app"}},
       }) {
    EXPECT_EQ(context_detect_scope(scan, c.terms, "", {}).scope, c.scope) << c.terms[0];
  }
  // Only the term that named the folder is listed; "retry" matched no root and must not appear
  // among the naming terms.
  ContextScope named = context_detect_scope(scan, {"billing-service", "retry"}, "", {});
  EXPECT_EQ(named.naming_terms, (Strings{"billing-service"}));
}

// A hint counts only when it equals a project root exactly, so a trailing slash, another case or a
// subfolder makes it void. A valid hint still gives way when files outside it answer the query
// better.
TEST(ScopeTest, HintHoldsUnlessTheQueryReachesOutside) {
  ContextScan scan = scan_of({"mobile/package.json", "mobile/src/login.ts", "web/package.json",
                              "web/src/other.ts", "docs/README.md"});
  const char* query = "why does the login screen crash";
  Strings terms = {"login", "screen", "crash"};
  EXPECT_EQ(context_detect_scope(scan, terms, query, {"mobile"}).scope, (Strings{"mobile"}));
  for (const char* ignored : {"mobile/", "Mobile", "mobile/src"}) {
    EXPECT_TRUE(context_detect_scope(scan, terms, query, {ignored}).scope.empty()) << ignored;
  }
  EXPECT_EQ(context_detect_scope(scan, {}, "", {"docs"}).scope, (Strings{"docs"}));

  ContextScan wide = scan;
  // This path outside the hint carries both "login" and "screen", and that is enough to drop the
  // hint. With only other.ts in web the hint held.
  wide.files.push_back({"web/src/login/screen.tsx", 10, 7});
  EXPECT_TRUE(context_detect_scope(wide, terms, query, {"mobile"}).scope.empty());

  // A name only an outside file carries breaks the hint too.
  ContextScan named = scan;
  named.files.push_back({"web/src/paymentgateway.ts", 10, 7});
  // The term list is empty here, so it is the capitalised name in the raw query that breaks the
  // hint.
  EXPECT_TRUE(
      context_detect_scope(named, {}, "Ask the PaymentGateway about it", {"mobile"}).scope.empty());
}

// A capital at the start of a sentence proves nothing, so "Ask", "Then" and "Where" are dropped,
// and so is "Setup" because a line break starts a sentence too. "URL" counts although it also
// opens the text, and is reported once.
TEST(ScopeTest, NamedMentions) {
  EXPECT_EQ(context_named_mentions("Ask the PaymentGateway about it"), (Strings{"paymentgateway"}));
  EXPECT_EQ(context_named_mentions("check the Parser. Then run it"), (Strings{"parser"}));
  EXPECT_EQ(context_named_mentions("URL and I and The URL"), (Strings{"url"}));
  EXPECT_EQ(context_named_mentions("what? Where is Config\nSetup"), (Strings{"config"}));
}

TEST(PickTest, ImportLines) {
  for (const char* line :
       {"import os", "  from x import y", "use std::io;", "pub mod a;", "export { a } from './a'",
        "} from './b'", "const x = require('y')", "await import('z')", "\tmod inner;"}) {
    EXPECT_TRUE(find_import_line(line)) << line;
  }
  // Near misses: a longer word that starts with "import" or "from", an export with no source
  // module, and a comment that contains "use".
  for (const char* line : {"important = 1", "export const a = 1", "// use this", "fromage"}) {
    EXPECT_FALSE(find_import_line(line)) << line;
  }
  ContextFile file{"api/x.py", 10240, 9};
  // Worked out, 9 / 5 = 1.8 and 3.5 * ln 11 = 8.393, together 10.193. The second check pins that
  // number, so a mistake shared by formula and code would still show.
  EXPECT_NEAR(core_score(file, 10), 9.0 / 5 + 3 * std::log(11.0) + 0.5 * std::log(11.0), 1e-9);
  EXPECT_NEAR(core_score(file, 10), 10.193, 0.001);
}

// A scoped project api whose models module most files import.
struct ApiProject {
  TempTree tree;
  ApiProject() {
    tree.write("api/README.md", "# api");
    tree.write("api/pyproject.toml", "");
    tree.write("api/models.py", "class User: pass\n");
    tree.write("api/cfg.py", "x = 1\n");
    for (int i = 0; i < 10; ++i) {
      // The first line ends in a carriage return and newline, so the reader has to cope with both
      // line endings. The last line mentions models without importing it.
      tree.write("api/views/v" + std::to_string(i) + ".py",
                 "from api.models import User\r\nimport cfg\nmodels = 1\n");
    }
    tree.write("api/tests/test_models.py", "from api import models\n");
    tree.write("api/index.py", "");
    tree.write("web/package.json", "{}");
    tree.write("web/src/index.ts", "");
  }
  ContextScan scan() const { return context_scan_workspace(tree.path(), {}); }
};

TEST(PickTest, ScopedLayers) {
  ApiProject project;
  ContextScan scan = project.scan();
  ContextPick pick =
      context_pick_files(project.tree.path(), scan, "how is api handled", 60, {"api"});
  EXPECT_EQ(pick.scope, (Strings{"api"}));
  EXPECT_TRUE(pick.core);
  Strings picked = rels(pick.picked);
  ASSERT_GE(picked.size(), 3u);
  EXPECT_EQ(picked[0], "api/README.md");  // the key document first
  // A path that was not picked yields picked.size(), the index past the end. That is why the test
  // for test_models.py compares against the size to prove it is present.
  auto at = [&](std::string_view rel) {
    return std::find(picked.begin(), picked.end(), rel) - picked.begin();
  };
  EXPECT_LT(at("api/models.py"), at("api/cfg.py"));  // imported by as many, but higher importance
  EXPECT_LT(at("api/tests/test_models.py"), static_cast<long>(picked.size()));
  for (const std::string& rel : picked) EXPECT_TRUE(rel.starts_with("api/")) << rel;

  // maxFiles 0 behaves as 1: only the key document.
  EXPECT_EQ(rels(context_pick_files(project.tree.path(), scan, "api", 0, {"api"}).picked),
            (Strings{"api/README.md"}));
  // Whole workspace: the plain scoring, with no core layer.
  ContextPick whole = context_pick_files(project.tree.path(), scan, "models", 60, {});
  EXPECT_TRUE(whole.scope.empty());
  EXPECT_FALSE(whole.core);
  EXPECT_EQ(rels(whole.picked)[0], "api/models.py");
}

TEST(PickTest, CoreReaderSkipsLinksAndSpecialStems) {
  TempTree outside;
  outside.write("leak.py", "import models\nimport models\n");
  ApiProject project;
  // A source file whose imports would count is replaced by a link leading out of the workspace
  // after the scan: the reader must not follow it.
  ContextScan scan = project.scan();
  // The scan still lists the views as regular files, so a reader that relied on it alone would
  // open the links and count the imports of leak.py.
  for (int i = 0; i < 10; ++i) {
    fs::path view = project.tree.path() / ("api/views/v" + std::to_string(i) + ".py");
    fs::remove(view);
    fs::create_symlink(outside.path() / "leak.py", view);
  }
  ContextPick pick = context_pick_files(project.tree.path(), scan, "api", 60, {"api"});
  // Only the test file still imports models, once.
  Strings picked = rels(pick.picked);
  EXPECT_TRUE(pick.core);
  EXPECT_NE(std::find(picked.begin(), picked.end(), "api/models.py"), picked.end());
  // Only the views imported cfg, and they are links now, so cfg.py has no importer left and falls
  // out, while models.py stays through the test file.
  EXPECT_EQ(std::find(picked.begin(), picked.end(), "api/cfg.py"), picked.end());
  EXPECT_EQ(std::find(picked.begin(), picked.end(), "api/index.py"), picked.end());
}

}  // namespace
}  // namespace qor::context
