#pragma once

// The PHP debug adapter: the debug adapter protocol on one pair of descriptors, DBGp towards the
// Xdebug extension of a php it starts for the launch.
//
// For "launch" it checks that php loads Xdebug, listens on 127.0.0.1 on a port the system picks,
// and starts php on the program with Xdebug told to connect there. Requests then become DBGp
// commands; Xdebug's answers become responses and events (stopped, output, exited, terminated).
// One script, one thread ("PHP"). Whatever ends the session (the script's end, disconnect, the
// client going away, a broken connection, a message that is not XML) ends php with it.

#include <chrono>
#include <string>

namespace qor::phpdebug {

struct PhpAdapterOptions {
  // The php program to start (a path; the debug bridge gives the one it found on PATH).
  std::string php = "php";
  // How long Xdebug may take to connect after php was started.
  std::chrono::milliseconds connect_limit{10000};
};

// Serves the client on `in_fd` (requests) and `out_fd` (responses and events) until the session
// ends; the descriptors are not closed. Gives the program's exit code: 0, or 1 when the client's
// stream broke.
int php_adapter_run(int in_fd, int out_fd, const PhpAdapterOptions& options);

}  // namespace qor::phpdebug
