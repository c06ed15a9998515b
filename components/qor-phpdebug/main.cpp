// qor-php-debug: the PHP debug adapter the debug bridge starts for a php launch. It speaks the
// debug adapter protocol on its standard streams; `--php PATH` names the php to start.

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "qor/base/process.h"
#include "qor/phpdebug/adapter.h"

int main(int argc, char** argv) {
  qor::base::ignore_sigpipe();
  qor::phpdebug::PhpAdapterOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--php" && i + 1 < argc) {
      options.php = argv[++i];
    } else {
      std::fprintf(stderr, "usage: qor-php-debug [--php PATH]\n");
      return 2;
    }
  }
  return qor::phpdebug::php_adapter_run(STDIN_FILENO, STDOUT_FILENO, options);
}
