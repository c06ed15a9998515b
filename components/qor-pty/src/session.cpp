#include "session.h"

#include <pthread.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "qor/base/utf8.h"
#include "qor/base/utf8_stream.h"
#include "qor/pty/console.h"
#include "qor/pty/default_shell.h"
#include "shell_environment.h"

namespace qor::pty {
namespace {

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// One whole line per failure, so lines of concurrent sessions do not interleave.
void report_start_failure(std::string_view step, std::string_view error) {
  std::string line = "[qor-pty] ";
  line.append(step).append(" error: ").append(error).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void mark_exited(PtyOutput& output) {
  std::lock_guard lock(output.mutex);
  output.exited = true;
}

void send_exit(const base::EventSink& sink, const std::string& id) {
  sink("pty:exit", {{"code", nullptr}, {"id", id}});
}

// Appends delivered bytes to the window and sends them as one pty:data event. The text is made
// before the lock is taken, and no lock is held while the event goes out.
void deliver(PtyOutput& output, const base::EventSink& sink, const std::string& id,
             const std::string& bytes) {
  std::string text = base::utf8_decode_lossy(bytes);
  std::uint64_t offset = 0;
  {
    std::lock_guard lock(output.mutex);
    offset = output.end;
    output.end += bytes.size();
    output.scrollback.append(bytes);
  }
  sink("pty:data", {{"data", std::move(text)}, {"id", id}, {"offset", offset}});
}

void run_reader(std::unique_ptr<ConsoleReader> reader, std::string id,
                std::shared_ptr<PtyOutput> output, base::EventSink sink,
                std::function<void()> end_session) {
  name_this_thread("qor-pty-reader");
  std::string buffer(kReadBlockBytes, '\0');
  // A character cut by the block boundary is held back and completed by the next block, so the
  // page never sees replacement characters that are not in the output; the offsets count only
  // delivered bytes, which keeps them consistent with snapshots.
  base::Utf8BlockDecoder decoder;
  for (;;) {
    const std::ptrdiff_t n = reader->read(buffer.data(), buffer.size());
    if (n <= 0) break;  // a read error ends the session like the end of the stream
    std::string bytes = decoder.take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!bytes.empty()) deliver(*output, sink, id, bytes);
  }
  if (std::string rest = decoder.flush(); !rest.empty()) deliver(*output, sink, id, rest);
  reader.reset();
  mark_exited(*output);
  send_exit(sink, id);
  // The shell has gone (or its console broke): the session thread closes the console, which
  // collects the shell, instead of leaving it unreaped until the tab is closed.
  end_session();
}

}  // namespace

void run_session(SessionStart start) {
  name_this_thread("qor-pty-session");
  PtyOutput& output = *start.output;
  std::string error;

  std::unique_ptr<Console> console =
      start.consoles->open(start.options.cols, start.options.rows, &error);
  if (!console) {
    report_start_failure("openpty", error);
    mark_exited(output);
    send_exit(start.sink, start.id);
    return;
  }

  const DefaultShell shell = pty_find_default_shell(start.options.shell);
  ConsoleCommand command;
  command.env = shell_environment();
  command.cwd = working_folder(start.options.cwd, command.env);
  std::optional<std::string> program = resolve_program(shell.path, command.env);
  if (program) command.program = std::move(*program);
  if (!program || !console->spawn(command, &error)) {
    report_start_failure("spawn_command",
                         program ? error : "`" + shell.path + "` was not found on PATH");
    mark_exited(output);
    send_exit(start.sink, start.id);
    return;
  }

  std::unique_ptr<ConsoleWriter> writer = console->take_writer(start.control.kill_signal(), &error);
  if (!writer) {
    report_start_failure("take_writer", error);
    mark_exited(output);
    return;
  }
  std::unique_ptr<ConsoleReader> reader = console->clone_reader(&error);
  if (!reader) {
    report_start_failure("try_clone_reader", error);
    mark_exited(output);
    return;
  }
  try {
    std::thread(run_reader, std::move(reader), start.id, start.output, start.sink,
                start.control.kill_request())
        .detach();
  } catch (const std::system_error& failure) {
    // Out of threads: the output cannot be read, which ends the session like a reader failure.
    report_start_failure("try_clone_reader", failure.what());
    mark_exited(output);
    return;
  }

  while (std::optional<PtyControl> message = start.control.next()) {
    if (const auto* write = std::get_if<PtyWrite>(&*message)) {
      writer->write_all(write->bytes);
    } else if (const auto* resize = std::get_if<PtyResize>(&*message)) {
      console->resize(resize->cols, resize->rows);
    } else {
      console->kill();
      break;
    }
  }
  writer.reset();
  console.reset();  // ends the output stream, so the reader sends pty:exit
}

}  // namespace qor::pty
