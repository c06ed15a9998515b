#include "qor/companion/read_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/workspace/secret_path.h"

namespace qor::companion {
namespace {

constexpr const char* kSecret =
    "that file holds secrets, and is refused to the companion as it would be to an agent";
constexpr const char* kNotText = "that file is not text";

bool secret_bearing(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return workspace::is_secret_bearing_path(path);
}

// The longest prefix of `data` of at most kReadCap bytes that is whole UTF-8, or nothing when
// the bytes are not text. A character cut by the cap is left out when the bytes read past the cap
// complete it.
std::optional<std::size_t> text_length(std::string_view data) {
  std::string_view head = data.substr(0, kReadCap);
  std::size_t valid = base::utf8_valid_prefix(head);
  if (valid == head.size()) return valid;
  auto lead = static_cast<unsigned char>(data[valid]);
  std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // Only a well-formed character that starts before the cap and ends after it is cut.
  bool cut = width > head.size() - valid && data.size() >= valid + width &&
             base::utf8_valid_prefix(data.substr(valid, width)) == width;
  if (cut) return valid;
  return std::nullopt;
}

}  // namespace

base::Outcome<FileText> read_text_for_companion(const std::string& path) {
  using Result = base::Outcome<FileText>;
  if (secret_bearing(path)) return Result::failure(kSecret);
  // Non-blocking, so that opening a FIFO never waits for a writer; links are followed.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Result::failure(base::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Result::failure(base::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return Result::failure("that is a directory");
  if (!S_ISREG(st.st_mode)) return Result::failure(kNotText);
  // The secret test also looks at what a link resolved to, as agents' reads do.
  char resolved[PATH_MAX];
  std::string fd_path = "/proc/self/fd/" + std::to_string(fd.get());
  ssize_t n = ::readlink(fd_path.c_str(), resolved, sizeof resolved - 1);
  if (n > 0 && secret_bearing(std::string(resolved, static_cast<std::size_t>(n)))) {
    return Result::failure(kSecret);
  }
  std::string data(kReadCap + 4, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Result::failure(base::os_error_text(errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  data.resize(got);
  auto length = text_length(data);
  if (!length) return Result::failure(kNotText);
  FileText file;
  file.truncated = got > kReadCap;
  data.resize(*length);
  file.text = std::move(data);
  file.bytes = static_cast<std::uint64_t>(st.st_size);
  return Result::success(std::move(file));
}

std::string file_text_json(const FileText& file) {
  base::JsonWriter w;
  w.begin_object().key("text").string(file.text).key("bytes").number(file.bytes);
  w.key("truncated").boolean(file.truncated).end_object();
  return std::move(w).take();
}

}  // namespace qor::companion
