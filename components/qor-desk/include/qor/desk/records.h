#pragma once

// The small records and plans of the desk: desk-reopen.json, the settings text a window reloads,
// and the order in which close_others asks the windows.

#include <string>
#include <string_view>
#include <vector>

#include "qor/desk/window_info.h"

namespace qor::desk {

// A compact JSON array of the folders.
std::string reopen_file_text(const std::vector<std::string>& folders);
// The folders of desk-reopen.json; text that is not an array of strings gives none.
std::vector<std::string> parse_reopen_file(std::string_view text);

// `text` without every leading byte-order mark (a file saved twice by some editors has two).
std::string_view strip_byte_order_marks(std::string_view text);

struct CloseOthersPlan {
  std::vector<std::string> ask;    // the labels to close, one after the other, the host last
  std::vector<std::string> roots;  // the folders to reopen, in list order
};
CloseOthersPlan plan_close_others(const WindowList& list, const std::string& from);

}  // namespace qor::desk
