#include "byte_window.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::pty {
namespace {

TEST(ByteWindow, KeepsTheLastBytesInOrderAcrossWraps) {
  // Appends of many sizes against the plain model "the last 10 bytes of everything".
  ByteWindow window(10);
  std::string all;
  int next = 0;
  for (std::size_t size : {3u, 0u, 7u, 1u, 9u, 10u, 4u, 25u, 2u, 8u}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('A' + (next++ % 26));
    window.append(bytes);
    all += bytes;
    const std::string expected = all.size() > 10 ? all.substr(all.size() - 10) : all;
    EXPECT_EQ(window.copy(), expected);
    EXPECT_EQ(window.size(), expected.size());
  }
}

}  // namespace
}  // namespace qor::pty
