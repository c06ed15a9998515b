// A scripted agent for the tests: each argument is one step, run in order, over the real standard
// streams. Every line it reads is echoed to standard error as "recv <line>" (unless "quiet"), so
// tests can see exactly what reached the agent.
//
//   init[=V|none|error|malformed]  wait for initialize and answer it (protocolVersion V, default 1)
//   expect=METHOD                  wait for a message of METHOD; its id is remembered
//   reply=JSON  reply@N=JSON       answer the last (or the N-th, from 0) remembered id
//   replyerr=CODE:MESSAGE          answer the last remembered id with an error
//   update=JSON  updates=N         session/update notifications (N of them: {"sessionId":…,
//                                  "seq":i,"t":ns}, t the CLOCK_MONOTONIC time of writing);
//                                  in update and call JSON, $SESSION stands for the sessionId
//                                  initialize carried
//   notify=METHOD                  another notification
//   out=TEXT  outhex=HEX           a raw line on standard output
//   err=TEXT                       a line on standard error
//   call=METHOD:JSON               ask the host a tool (string id); its answer goes to stderr as
//                                  "answer <line>"
//   send=METHOD:JSON  answers=N    ask without waiting; wait for N answers, each to stderr
//   sleep=MS  hang  drain  exit=N  wait; sleep for ever; read until end of input; end
//   waitfile=PATH                  wait until PATH exists (the test's signal to go on)
//   echoback                       answer every remembered request, last first, with
//                                  {"prompt": its params' prompt}
//   errhex=HEX                     raw bytes as a line on standard error
//   pid                            stderr "pid <our pid>"
//   grandchild                     start `sleep 1000` in our group; stderr "grandchild <pid>"
//   closein  quiet
//   markdown=BYTES:CHUNK:RATE:FILE a Markdown answer of about BYTES (headings, prose, lists, code
//                                  fences, tables; ending in a paragraph "End of the answer.")
//                                  as agent_message_delta updates of CHUNK bytes, RATE a second;
//                                  FILE gets "<first> <last>", the wall-clock milliseconds at
//                                  which the first and the last update were written
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool quiet = false;
std::vector<nlohmann::json> remembered;
int calls = 0;
std::string session_id;

std::string long_markdown(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    text += "## Section " + n + "\n\nWhat changed in part " + n + ", with `code`, **bold** and a " +
            "[link](https://example.com/" + n + ").\n\n- the reader keeps its place\n" +
            "- the writer flushes once\n\n```ts\nconst value" + n + " = compute(" + n +
            ");\nreturn value" + n + ";\n```\n\n| figure | value |\n|---|---|\n| " + n + " | " +
            std::to_string(i * 2) + " |\n\n";
  }
  return text + "End of the answer.\n";
}

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The host names the session only at start, so scripts written before it exists say $SESSION.
std::string with_session(std::string text) {
  const std::string mark = "$SESSION";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), session_id);
    at += session_id.size();
  }
  return text;
}

void write_out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void write_err(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The next line of input as JSON (null for a line that is not), or false at the end.
bool next_message(std::string& line, nlohmann::json& message) {
  if (!std::getline(std::cin, line)) return false;
  if (!quiet) write_err("recv " + line);
  message = nlohmann::json::parse(line, nullptr, false);
  if (message.is_discarded()) message = nullptr;
  return true;
}

nlohmann::json wait_for(const std::string& method) {
  std::string line;
  nlohmann::json message;
  while (next_message(line, message)) {
    if (message.is_object() && message.value("method", "") == method) return message;
  }
  std::exit(0);
}

// Sends `request` ("method:params-json") as a request under `id`.
void write_request(const std::string& id, const std::string& request) {
  auto colon = request.find(':');
  write_out(nlohmann::json{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", request.substr(0, colon)},
                           {"params", nlohmann::json::parse(request.substr(colon + 1))}}
                .dump());
}

void answer(const nlohmann::json& id, const nlohmann::json& result) {
  write_out(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump());
}

void step(const std::string& arg) {
  std::string name = arg.substr(0, arg.find('='));
  std::string value = arg.find('=') == std::string::npos ? "" : arg.substr(arg.find('=') + 1);
  if (name == "init") {
    nlohmann::json request = wait_for("initialize");
    nlohmann::json params = request.value("params", nlohmann::json::object());
    if (params.is_object() && params.contains("sessionId") && params["sessionId"].is_string()) {
      session_id = params["sessionId"].get<std::string>();
    }
    nlohmann::json result = {{"agent", {{"name", "Fake"}, {"version", "1"}}},
                             {"capabilities", {{"prompt", true}, {"cancel", true}}}};
    if (value == "error") {
      write_out(nlohmann::json{{"jsonrpc", "2.0"},
                               {"id", request["id"]},
                               {"error", {{"code", -32000}, {"message", "not today"}}}}
                    .dump());
      return;
    }
    if (value == "malformed") result = {{"protocolVersion", 1}};
    if (value != "none" && value != "malformed") {
      result["protocolVersion"] = value.empty() ? 1 : std::stoi(value);
    }
    answer(request["id"], result);
  } else if (name == "expect") {
    remembered.push_back(wait_for(value));
  } else if (name == "reply") {
    answer(remembered.back()["id"], nlohmann::json::parse(value));
  } else if (name.rfind("reply@", 0) == 0) {
    answer(remembered.at(std::stoul(name.substr(6)))["id"], nlohmann::json::parse(value));
  } else if (name == "echoback") {
    for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
      answer((*it)["id"], {{"prompt", (*it)["params"]["prompt"]}});
    }
    remembered.clear();
  } else if (name == "replyerr") {
    auto colon = value.find(':');
    write_out(nlohmann::json{
        {"jsonrpc", "2.0"},
        {"id", remembered.back()["id"]},
        {"error",
         {{"code", std::stoi(value.substr(0, colon))}, {"message", value.substr(colon + 1)}}}}
                  .dump());
  } else if (name == "update") {
    write_out(nlohmann::json{{"jsonrpc", "2.0"},
                             {"method", "session/update"},
                             {"params", nlohmann::json::parse(with_session(value))}}
                  .dump());
  } else if (name == "updates") {
    int count = std::stoi(value);
    for (int i = 0; i < count; ++i) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
      std::string line = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":)" +
                         nlohmann::json(session_id).dump() + R"(,"seq":)" + std::to_string(i) +
                         R"(,"t":)" + std::to_string(ns) + "}}\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);  // as a streaming agent does, one line at a time
    }
  } else if (name == "markdown") {
    // BYTES:CHUNK:RATE:FILE
    std::size_t a = value.find(':'), b = value.find(':', a + 1), c = value.find(':', b + 1);
    std::string text = long_markdown(std::stoul(value.substr(0, a)));
    std::size_t chunk = std::stoul(value.substr(a + 1, b - a - 1));
    double rate = std::stod(value.substr(b + 1, c - b - 1));
    auto start = std::chrono::steady_clock::now();
    long long first = wall_ms();
    std::size_t sent = 0;
    for (std::size_t at = 0; at < text.size(); at += chunk, ++sent) {
      // On a fixed schedule from the start, so a slow write does not lower the rate after it.
      std::this_thread::sleep_until(start + std::chrono::duration<double>(sent / rate));
      nlohmann::json update = {{"type", "agent_message_delta"}, {"text", text.substr(at, chunk)}};
      write_out(nlohmann::json{{"jsonrpc", "2.0"},
                               {"method", "session/update"},
                               {"params", {{"sessionId", session_id}, {"update", update}}}}
                    .dump());
    }
    std::FILE* out = std::fopen(value.substr(c + 1).c_str(), "w");
    if (out) {
      std::fprintf(out, "%lld %lld\n", first, wall_ms());
      std::fclose(out);
    }
  } else if (name == "notify") {
    write_out(nlohmann::json{{"jsonrpc", "2.0"}, {"method", value}}.dump());
  } else if (name == "out") {
    write_out(value);
  } else if (name == "outhex" || name == "errhex") {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16)));
    }
    name == "outhex" ? write_out(bytes) : write_err(bytes);
  } else if (name == "pid") {
    write_err("pid " + std::to_string(getpid()));
  } else if (name == "err") {
    write_err(value);
  } else if (name == "send") {
    write_request("send-" + std::to_string(++calls), value);
  } else if (name == "answers") {
    int wanted = std::stoi(value);
    std::string line;
    nlohmann::json message;
    while (wanted > 0 && next_message(line, message)) {
      if (message.is_object() && !message.contains("method")) {
        write_err("answer " + line);
        --wanted;
      }
    }
  } else if (name == "call") {
    std::string id = "call-" + std::to_string(++calls);
    write_request(id, with_session(value));
    std::string line;
    nlohmann::json message;
    while (next_message(line, message)) {
      if (message.is_object() && message.value("id", nlohmann::json()) == id) {
        write_err("answer " + line);
        return;
      }
    }
  } else if (name == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
  } else if (name == "waitfile") {
    while (access(value.c_str(), F_OK) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else if (name == "hang") {
    for (;;) pause();
  } else if (name == "drain") {
    std::string line;
    nlohmann::json message;
    while (next_message(line, message)) {
    }
  } else if (name == "exit") {
    std::exit(std::stoi(value));
  } else if (name == "grandchild") {
    pid_t pid = 0;
    char sleep_name[] = "sleep";
    char seconds[] = "1000";
    char* argv[] = {sleep_name, seconds, nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) {
      write_err("grandchild " + std::to_string(pid));
    }
  } else if (name == "closein") {
    close(0);
  } else if (name == "quiet") {
    quiet = true;
  } else {
    write_err("fake agent: unknown step " + arg);
    std::exit(64);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) step(argv[i]);
  return 0;
}
