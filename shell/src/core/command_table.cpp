/*
 * Finds a command by name at run time through an index built at compile time: a counting sort
 * groups table positions by name length, so a lookup compares bytes only with names of the same
 * length.
 */
#include "core/command_table.h"

#include <algorithm>
#include <cstring>

namespace qor::shell {
namespace {

constexpr std::size_t kMaxNameLength = 32;

// Indices into kCommands grouped by name length: bucket L holds [start[L], start[L + 1]).
struct LengthIndex {
  // Lengths 0 to 32 make 33 buckets, and the last needs its end stored in start[33].
  std::array<std::size_t, kMaxNameLength + 2> start{};
  std::array<std::size_t, kCommandCount> order{};
};

constexpr LengthIndex make_length_index() {
  LengthIndex index;
  std::array<std::size_t, kMaxNameLength + 1> count{};
  for (const CommandInfo& info : kCommands) ++count[info.name.size()];
  for (std::size_t len = 0; len <= kMaxNameLength; ++len) {
    index.start[len + 1] = index.start[len] + count[len];
  }
  std::array<std::size_t, kMaxNameLength + 1> next{};
  for (std::size_t len = 0; len <= kMaxNameLength; ++len) next[len] = index.start[len];
  // Names of lengths 3, 2, 3 give start[2] = 0, start[3] = 1 and start[4] = 3, so order becomes 1,
  // 0, 2.
  for (std::size_t i = 0; i < kCommandCount; ++i) index.order[next[kCommands[i].name.size()]++] = i;
  return index;
}

constexpr bool names_fit() {
  for (const CommandInfo& info : kCommands) {
    if (info.name.size() > kMaxNameLength) return false;
  }
  return true;
}
static_assert(names_fit(), "a command name is longer than the length index allows");

constexpr LengthIndex kByLength = make_length_index();

}  // namespace

const CommandInfo* find_command(std::string_view name) {
  // A longer name would index past the end of start.
  if (name.size() > kMaxNameLength) return nullptr;
  for (std::size_t k = kByLength.start[name.size()]; k < kByLength.start[name.size() + 1]; ++k) {
    const CommandInfo& info = kCommands[kByLength.order[k]];
    if (std::memcmp(info.name.data(), name.data(), name.size()) == 0) return &info;
  }
  return nullptr;
}

}  // namespace qor::shell
