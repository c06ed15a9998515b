/*
 * Keeps path characters in bytes_, their places in entries_ and a linear-probing hash table in
 * slots_ that points into entries_. insert(), erase() and contains() all locate a path through
 * find_slot(). Erasing keeps both entries_ and the probe runs free of gaps, and compact() later
 * reclaims the characters left behind.
 */
#include "path_set.h"

#include <functional>
#include <utility>

namespace qor::search {

std::size_t PathSet::home_slot(std::string_view path) const {
  // The mask replaces a modulo and needs a power-of-two table, which grow() ensures by starting at
  // 16 and doubling.
  return std::hash<std::string_view>{}(path) & (slots_.size() - 1);
}

std::size_t PathSet::find_slot(std::string_view path) const {
  std::size_t mask = slots_.size() - 1;
  // The probe ends because at least half of the slots are empty. The table must not have zero
  // slots here.
  for (std::size_t slot = home_slot(path);; slot = (slot + 1) & mask) {
    if (slots_[slot] == kEmpty || at(slots_[slot] - 1) == path) return slot;
  }
}

bool PathSet::contains(std::string_view path) const {
  return !slots_.empty() && slots_[find_slot(path)] != kEmpty;
}

void PathSet::grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, kEmpty);
  for (std::uint32_t taken : old) {
    if (taken != kEmpty) slots_[find_slot(at(taken - 1))] = taken;
  }
}

bool PathSet::insert(std::string_view path) {
  // With 16 slots, the ninth path gives 18 > 16 and the table grows to 32 first. Growing must
  // precede find_slot(), since it moves the slots.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  std::size_t slot = find_slot(path);
  if (slots_[slot] != kEmpty) return false;
  entries_.push_back(
      {static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(path.size())});
  bytes_.append(path);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  return true;
}

bool PathSet::erase(std::string_view path) {
  if (slots_.empty()) return false;
  std::size_t hole = find_slot(path);
  if (slots_[hole] == kEmpty) return false;
  std::size_t position = slots_[hole] - 1;
  dead_bytes_ += entries_[position].size;
  std::size_t last = entries_.size() - 1;
  // The hole is still marked as taken here, so the probe for the last path can pass over it.
  if (position != last) {
    // The last path takes the freed position; its slot says so.
    slots_[find_slot(at(last))] = static_cast<std::uint32_t>(position + 1);
    entries_[position] = entries_[last];
  }
  entries_.pop_back();
  // Linear probing without tombstones: later paths of the same run move back over the hole when
  // their home slot does not lie between the hole and where they are.
  std::size_t mask = slots_.size() - 1;
  for (std::size_t next = (hole + 1) & mask; slots_[next] != kEmpty; next = (next + 1) & mask) {
    std::size_t home = home_slot(at(slots_[next] - 1));
    // Compares distances from home and from the hole, modulo the table size. With 16 slots, hole
    // 14 and next 1, a path with home 13 has 4 >= 3 and moves; one with home 0 has 1 < 3 and
    // stays, since a probe from 0 would never reach 14.
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = kEmpty;
  // Waiting until more than half the buffer is dead spreads the copying cost over many removals.
  if (dead_bytes_ > 4096 && dead_bytes_ * 2 > bytes_.size()) compact();
  return true;
}

void PathSet::shrink_to_fit() {
  bytes_.shrink_to_fit();
  entries_.shrink_to_fit();
}

void PathSet::compact() {
  std::string kept;
  kept.reserve(bytes_.size() - dead_bytes_);
  for (Entry& entry : entries_) {
    std::uint32_t offset = static_cast<std::uint32_t>(kept.size());
    kept.append(bytes_, entry.offset, entry.size);
    // Only offsets change; positions stay the same, so slots_ needs no update.
    entry.offset = offset;
  }
  bytes_ = std::move(kept);
  dead_bytes_ = 0;
}

}  // namespace qor::search
