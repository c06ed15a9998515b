/*
 * Keeps the connected hook clients by name so that other code can reach them. A connection is
 * entered under its name, may then be sent lines or told to close, and is removed when it ends.
 * Each access to the registry takes the same mutex, so calls from several threads do not disturb
 * one another.
 */
#include "qor/hook/server.h"

namespace qor::hook {

HookShared::HookShared(std::string secret, HookCallbacks callbacks, Limits limits)
    : secret_(std::move(secret)), callbacks_(std::move(callbacks)), limits_(limits) {}

void HookShared::log(std::string_view level, const std::string& message) const {
  if (callbacks_.log) callbacks_.log(level, message);
}

void HookShared::enter(const std::string& name, HookClient client) {
  std::lock_guard lock(mutex_);
  registry_[name] = std::move(client);
}

void HookShared::remove(const std::string& name) {
  // The entry is moved out here because `gone` outlives the inner block: the client is destroyed
  // after the mutex is released, not under it.
  HookClient gone;
  {
    std::lock_guard lock(mutex_);
    auto it = registry_.find(name);
    if (it == registry_.end()) return;
    gone = std::move(it->second);
    registry_.erase(it);
  }
}

std::vector<std::string> HookShared::connections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(registry_.size());
  for (const auto& [name, client] : registry_) names.push_back(name);
  return names;
}

bool HookShared::send(const std::string& name, std::string line) const {
  std::lock_guard lock(mutex_);
  auto it = registry_.find(name);
  return it != registry_.end() && it->second.queue(std::move(line));
}

std::size_t HookShared::close_app(const AppIdent& app) const {
  std::lock_guard lock(mutex_);
  // Counts the connections told to close; their entries stay until remove() is called.
  std::size_t count = 0;
  for (const auto& [name, client] : registry_) {
    if (client.app == app) {
      client.close();
      ++count;
    }
  }
  return count;
}

void HookShared::close_all() const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, client] : registry_) client.close();
}

}  // namespace qor::hook
