/*
 * Reports changes in watched folders through Linux inotify, passing each to a callback on a
 * background thread. The factory opens an inotify descriptor and an eventfd, hands both to the
 * watcher and starts its reader, which sleeps in poll until one of them is ready. Calls to watch
 * fill a map from watch descriptor to folder, and the reader consults it under the same lock to
 * turn records into paths. Writing to the eventfd ends the reader.
 */
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "qor/base/os_error.h"
#include "qor/search/watcher.h"

namespace qor::search {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int inotify_fd, int wake_fd, WatchHandler handler)
      : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {}

  ~InotifyWatcher() override {
    if (reader_.joinable()) {
      uint64_t one = 1;
      ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
      (void)ignored;
      // The join precedes the closes because the reader still uses both descriptors. The handler
      // must not destroy the watcher, since a thread cannot join itself.
      reader_.join();
    }
    ::close(inotify_fd_);
    ::close(wake_fd_);
  }

  void start() {
    reader_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "qor-fs-watch");
      read_loop();
    });
  }

  bool watch(const std::string& folder) override {
    int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), kWatchMask);
    if (wd < 0) return false;
    std::lock_guard lock(folders_lock_);
    // inotify returns the same descriptor for a folder already watched, so a repeated call just
    // overwrites its entry.
    folders_[wd] = folder;
    return true;
  }

 private:
  void read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        handler_(WatchResult{true, {}});
        return;
      }
      // Tested before the inotify descriptor, so a stop request wins over events still queued.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
      if (length <= 0) {
        if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        handler_(WatchResult{true, {}});
        return;
      }
      deliver(buffer, static_cast<size_t>(length));
    }
  }

  // Each inotify record becomes one result, as each platform event carries its own paths.
  void deliver(const char* buffer, size_t length) {
    for (size_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + event->len;
      // An overflow record carries a wd of -1, which belongs to no folder, so it is handled before
      // the lookup.
      if (event->mask & IN_Q_OVERFLOW) {
        handler_(WatchResult{true, {}});
        continue;
      }
      // The path is copied out and the lock released before the handler runs, so the handler may
      // itself call watch.
      std::string path;
      {
        std::lock_guard lock(folders_lock_);
        auto found = folders_.find(event->wd);
        if (found == folders_.end()) continue;
        path = found->second;
        if (event->mask & IN_IGNORED) {
          folders_.erase(found);
          continue;
        }
      }
      // A record about the folder itself has no name and reports the folder; "b.txt" in "/a" gives
      // "/a/b.txt".
      if (event->len > 0 && event->name[0] != '\0') {
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(event->name);
      }
      handler_(WatchResult{false, {std::move(path)}});
    }
  }

  int inotify_fd_;
  int wake_fd_;
  WatchHandler handler_;
  std::mutex folders_lock_;
  std::unordered_map<int, std::string> folders_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<FileWatcher> make_inotify_watcher(WatchHandler handler, std::string* error) {
  int inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) {
    if (error) *error = base::os_error_text(errno);
    return nullptr;
  }
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    // errno is read before close, which may change it.
    if (error) *error = base::os_error_text(errno);
    ::close(inotify_fd);
    return nullptr;
  }
  auto watcher = std::make_unique<InotifyWatcher>(inotify_fd, wake_fd, std::move(handler));
  try {
    // If the thread cannot be created, the watcher's destructor skips the join and closes both
    // descriptors.
    watcher->start();
  } catch (const std::system_error& fault) {
    if (error) *error = fault.what();
    return nullptr;
  }
  return watcher;
}

}  // namespace qor::search
