#pragma once

// Names derived from folder paths and ids for the store files of the application-data folder.
// Pure functions: they look at the text only, never at the file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::shell {

// Which platform's path rules a text follows. Linux paths keep their letter case and treat a
// backslash as an ordinary character; the Windows rules are kept so that keys made there can be
// reproduced and checked.
enum class PathRules { posix, windows };

inline constexpr PathRules kNativePathRules = PathRules::posix;

// 64-bit FNV-1a of the bytes of `text`.
std::uint64_t fnv1a_64(std::string_view text);

// The comparison form of a folder path: trailing "/" removed. Under the Windows rules every
// backslash first becomes "/" and the text is lowercased by the Unicode rules, so C:\Home\ and
// c:/home name one folder there; under the posix rules the case and backslashes stay.
std::string path_key_text(std::string_view path, PathRules rules = kNativePathRules);

// The last normal name of `path` ("." names and trailing separators do not count), or nothing for
// an empty text, a root (or under the Windows rules a bare drive or share) and a path ending in
// "..". The bytes are returned as they are (not decoded).
std::optional<std::string> final_name_component(std::string_view path,
                                                PathRules rules = kNativePathRules);

// The short, file-safe and stable key of a folder: a slug of its last name (at most 32 ASCII
// letters, digits, "-" and "_"), "-", and the FNV-1a hash of its comparison form as 16 lowercase
// hexadecimal digits. Under the posix rules folders that differ only in letter case get different
// keys (they are different folders there).
std::string workspace_key(std::string_view folder, PathRules rules = kNativePathRules);

}  // namespace qor::shell
