#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::search {

// A set of paths held in one buffer, with an open-addressing table of their places: a few bytes
// per path besides its characters, where a hash map of strings spends a node, a heap block and a
// bucket on each (an opened folder holds tens of thousands). The paths also have an order, the
// one they were added in, except that removing one moves the last into its place; positions are
// what queries scan. Holds up to 4 GiB of path text. Not safe for concurrent use.
class PathSet {
 public:
  // Gives false (and changes nothing) when `path` is already in the set.
  bool insert(std::string_view path);
  // Gives false when `path` is not in the set.
  bool erase(std::string_view path);
  bool contains(std::string_view path) const;

  std::size_t size() const { return entries_.size(); }
  // Gives back the room kept for more paths (once a whole folder has been added).
  void shrink_to_fit();
  // The path at `position` (below size()); valid until the set next changes.
  std::string_view at(std::size_t position) const {
    const Entry& entry = entries_[position];
    return std::string_view(bytes_).substr(entry.offset, entry.size);
  }

 private:
  struct Entry {
    std::uint32_t offset;
    std::uint32_t size;
  };
  static constexpr std::uint32_t kEmpty = 0;

  // The slot holding `path`, or the empty slot where it would go.
  std::size_t find_slot(std::string_view path) const;
  std::size_t home_slot(std::string_view path) const;
  void grow();
  void compact();

  std::string bytes_;
  std::vector<Entry> entries_;
  // Each slot holds a position + 1, or kEmpty; never more than half are taken.
  std::vector<std::uint32_t> slots_;
  // Bytes of removed paths still in `bytes_`.
  std::size_t dead_bytes_ = 0;
};

}  // namespace qor::search
