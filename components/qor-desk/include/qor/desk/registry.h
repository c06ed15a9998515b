#pragma once

// The host's registry of joined windows: each window's latest record and the host's end of its
// link. One lock, held only to look up, insert, compare, replace or remove one entry.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qor/desk/pending_calls.h"
#include "qor/desk/window_info.h"

namespace qor::desk {

// The host's end of one link: frames queued for the window and the calls waiting on it.
class LinkEnd {
 public:
  virtual ~LinkEnd() = default;
  // Queues one frame text (without its line feed); false once the link's writer has ended.
  virtual bool send(std::string frame) = 0;
  PendingCalls& pending() { return pending_; }

 private:
  PendingCalls pending_;
};

class Registry {
 public:
  // Puts the entry in, replacing one under the same label.
  void insert(const std::string& label, WindowInfo info, std::shared_ptr<LinkEnd> link);
  // Removes the entry only while it still holds `link`: a window that joined again under the same
  // label before its old link ended keeps its new entry.
  bool remove_if_link(const std::string& label, const LinkEnd* link);
  // Replaces the record when any field differs; true when it did.
  bool update_info(const std::string& label, const WindowInfo& info);
  // Sets root and name of an entry; false for an unknown label.
  bool set_root(const std::string& label, const std::optional<std::string>& root,
                const std::optional<std::string>& name);

  std::vector<WindowInfo> records() const;
  std::shared_ptr<LinkEnd> link_of(const std::string& label) const;
  // Nothing for an unknown label.
  std::optional<bool> ready_of(const std::string& label) const;
  std::vector<std::pair<std::string, std::shared_ptr<LinkEnd>>> links() const;

  // Held by a claim across its test and its record, so two windows never both hold one folder.
  std::unique_lock<std::mutex> claim_lock() { return std::unique_lock(claim_mutex_); }

 private:
  struct Entry {
    WindowInfo info;
    std::shared_ptr<LinkEnd> link;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::mutex claim_mutex_;
};

}  // namespace qor::desk
