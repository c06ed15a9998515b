/*
 * Checks how a request path turns into the bytes and content type of an asset. The small tables
 * are built from plain text, which Table compresses, so serve_asset must both pick the right entry
 * and unpack it. The last test leaves Table aside and checks the assets embedded in the program,
 * including their key order and recorded sizes.
 */
#include "core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::shell {
namespace {

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  // The size goes in as the buffer's capacity and comes back as the stream's real length, to which
  // the buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table like the generated one: sorted keys, Brotli streams.
struct Table {
  std::vector<std::string> keys;
  std::vector<std::string> streams;
  std::vector<EmbeddedAsset> entries;

  using Files = std::vector<std::pair<std::string, std::string>>;
  // Nothing is sorted here, so callers list their files in ascending key order.
  explicit Table(Files files) {
    for (auto& [key, data] : files) {
      keys.push_back(key);
      streams.push_back(compress(data));
    }
    // The entries point into the stream strings, so they are made only once both vectors have
    // stopped growing; a reallocation would move short strings and leave the pointers dangling.
    // For the same reason the Table must outlive the AssetTable built over it.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      entries.push_back({keys[i], reinterpret_cast<const unsigned char*>(streams[i].data()),
                         streams[i].size(), files[i].second.size()});
    }
  }
};

TEST(AssetServing, AnswersFilesRoutesAndTheEntryDocument) {
  Table table(Table::Files{{"/assets/app.css", "body{}"},
                           {"/assets/app.js", "export {};"},
                           {"/docs.html", "<p>docs</p>"},
                           {"/guide/index.html", "<p>guide</p>"},
                           {"/index.html", "<!doctype html>"},
                           {"/logo.svg", "<svg/>"}});
  AssetTable assets(table.entries);
  struct Case {
    const char* path;
    const char* bytes;
    const char* type;
  };
  const Case cases[] = {
      {"/", "<!doctype html>", "text/html"},
      {"", "<!doctype html>", "text/html"},
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/app.css", "body{}", "text/css"},
      {"/assets/app.js", "export {};", "text/javascript"},
      {"/assets/app.js/", "export {};", "text/javascript"},
      {"/docs", "<p>docs</p>", "text/html"},
      {"/guide", "<p>guide</p>", "text/html"},
      {"/guide/", "<p>guide</p>", "text/html"},
      {"/logo.svg", "<svg/>", "image/svg+xml"},
      {"/settings/editor", "<!doctype html>", "text/html"},
      {"/assets/missing.js", "<!doctype html>", "text/html"},
      {"/ASSETS/app.css", "<!doctype html>", "text/html"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(assets, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->bytes, c.bytes) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
}

TEST(AssetServing, WithoutAnEntryDocumentAnUnknownPathHasNoAnswer) {
  // Without /index.html in the table there is nothing to fall back on, while exact matches still
  // work.
  Table table(Table::Files{{"/app.js", "1"}});
  AssetTable assets(table.entries);
  EXPECT_FALSE(serve_asset(assets, "/missing"));
  EXPECT_EQ(serve_asset(assets, "/app.js")->bytes, "1");
}

TEST(EmbeddedAssets, HoldTheWholePageWithItsEntryDocument) {
  AssetTable assets(embedded_assets());
  ASSERT_FALSE(assets.entries().empty());
  for (std::size_t i = 0; i < assets.entries().size(); ++i) {
    const EmbeddedAsset& entry = assets.entries()[i];
    EXPECT_EQ(entry.key.front(), '/') << entry.key;
    if (i > 0) {
      // Strictly less, so a duplicate key fails just as a misplaced one does.
      EXPECT_LT(assets.entries()[i - 1].key, entry.key);
    }
    auto bytes = assets.lookup(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_EQ(bytes->size(), entry.unpacked_size);
  }
  auto index = serve_asset(assets, "/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->bytes.find("<div id=\"root\">"), std::string::npos);
}

}  // namespace
}  // namespace qor::shell
