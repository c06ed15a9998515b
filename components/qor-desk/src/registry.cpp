/*
 * Keeps the joined windows in a map sorted by label, and each method takes the mutex for its whole
 * access. Results are copies or shared pointers, never references into the map, so a caller can
 * send on a link without holding the lock and even after the entry has been removed. The record
 * may have changed by the time a caller acts on its copy.
 */
#include "qor/desk/registry.h"

namespace qor::desk {

void Registry::insert(const std::string& label, WindowInfo info, std::shared_ptr<LinkEnd> link) {
  // Declared before the lock so that it is destroyed after the unlock. If the old entry held the
  // last reference to its link, the link's destructor then runs without the registry mutex held.
  Entry replaced;
  std::lock_guard lock(mutex_);
  // For a new label this creates an empty entry first, so the exchange below hands back an empty
  // one.
  Entry& entry = entries_[label];
  replaced = std::exchange(entry, Entry{std::move(info), std::move(link)});
  (void)replaced;
}

bool Registry::remove_if_link(const std::string& label, const LinkEnd* link) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end() || it->second.link.get() != link) return false;
  entries_.erase(it);
  return true;
}

bool Registry::update_info(const std::string& label, const WindowInfo& info) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  // False covers both an unknown label and an unchanged record, so it cannot be used to tell
  // whether the window is registered.
  if (it == entries_.end() || it->second.info == info) return false;
  it->second.info = info;
  return true;
}

bool Registry::set_root(const std::string& label, const std::optional<std::string>& root,
                        const std::optional<std::string>& name) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return false;
  it->second.info.root = root;
  it->second.info.name = name;
  return true;
}

std::vector<WindowInfo> Registry::records() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowInfo> out;
  out.reserve(entries_.size());
  // The order is by label, not by opening time; build_window_list does the sorting by time.
  for (const auto& [label, entry] : entries_) out.push_back(entry.info);
  return out;
}

std::shared_ptr<LinkEnd> Registry::link_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second.link;
}

std::optional<bool> Registry::ready_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return std::nullopt;
  return it->second.info.ready;
}

std::vector<std::pair<std::string, std::shared_ptr<LinkEnd>>> Registry::links() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::shared_ptr<LinkEnd>>> out;
  for (const auto& [label, entry] : entries_) out.emplace_back(label, entry.link);
  return out;
}

}  // namespace qor::desk
