#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

// A command line cut into words the way a POSIX shell would read it, without running a shell and
// without expanding anything.
struct ShellWords {
  std::vector<std::string> tokens;
  // The line holds a substitution or redirection outside single quotes: "$(", a backquote, "(",
  // ")", "<" or ">". Such a line may run more than its words say.
  bool special = false;
  // The shell would still rewrite some of these words before running them: an expansion ("$" or a
  // backquote outside single quotes), a pattern ("*", "?" or "[" outside quotes) or braces ("{"
  // outside quotes). A variable can hold blanks that split one word here into several there, so
  // nothing read from these words says what the shell will run.
  bool unmodelled = false;
};

// Splits `text`: Unicode white space outside quotes ends a word; single quotes keep everything up
// to the next single quote; inside double quotes a backslash escapes only "$", a backquote, '"',
// a backslash or a line end, and stays before anything else; outside quotes a backslash takes the
// next character literally (and is dropped), a backslash before a line end joins the lines, and a
// "#" that begins a word starts a comment up to the line's end. Outside quotes "|", "&" and ";"
// are operator words of their own ("||" and "&&" one word each), and a line feed or carriage
// return separates commands like ";" (it gives the operator word ";"), so a second command on a
// new line is never taken for part of the first. Gives nothing when a quote is left open.
std::optional<ShellWords> shell_split(std::string_view text);

}  // namespace qor::agent
