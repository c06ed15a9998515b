// The real adapter program, driven over its standard streams against the HTTP stand-ins.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stand_in.h"

namespace qor::osprine_adapter::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Json init_request(int id, const std::string& session) {
  return Json{
      {"jsonrpc", "2.0"},
      {"id", id},
      {"method", "initialize"},
      {"params", {{"sessionId", session}, {"workspace", {{"root", "/x"}, {"name", "ws"}}}}}};
}

TEST(AdapterProtocol, InitializeMethodsAndShutdown) {
  {
    AdapterProcess adapter(Env{{"OSPRINE_API_KEY", "  osp_key  "}});
    adapter.send(init_request(1, "s1"));
    // Json keeps object keys sorted, so dump() gives one fixed text whatever order the program
    // wrote them in.
    EXPECT_EQ(
        adapter.next().dump(),
        R"({"id":1,"jsonrpc":"2.0","result":{"agent":{"name":"Osprine","vendor":"Osprine Labs","version":"1.48.0"},"auth":{"state":"ok"},"capabilities":{"cancel":true,"plan":false,"prompt":true,"resume":false,"thoughts":true},"protocolVersion":1}})");
    // A secret in a broken line must not reach standard error.
    adapter.send_raw("{\"method\":\"x\",\"params\":\"hunter2-secret\"\n   \r\n");
    // Neither the broken line nor the blank one after it gets a reply, so the next line read
    // belongs to id 2. Method names are matched with their case, and a message without "jsonrpc"
    // is still answered.
    adapter.send(Json{{"id", 2}, {"method", "Initialize"}});
    EXPECT_EQ(adapter.next()["error"],
              (Json{{"code", -32601}, {"message", "unknown method: Initialize"}}));
    // Without an id this is a notification, so even an unknown method gets no reply; the next line
    // read is the one for id -1. A cancel with no prompt running succeeds with an empty result.
    adapter.send(Json{{"method", "foo"}});
    adapter.send(Json{{"jsonrpc", "2.0"}, {"id", -1}, {"method", "session/cancel"}});
    EXPECT_EQ(adapter.next(), (Json{{"jsonrpc", "2.0"}, {"id", -1}, {"result", Json::object()}}));
    adapter.send(Json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "shutdown"}});
    // Sent after shutdown, this must produce nothing: the reply to id 5 is the last line and the
    // program exits with 0.
    adapter.send(init_request(6, "never answered"));
    EXPECT_EQ(adapter.next(), (Json{{"jsonrpc", "2.0"}, {"id", 5}, {"result", Json::object()}}));
    EXPECT_TRUE(adapter.no_more_lines());
    EXPECT_EQ(adapter.wait_exit(), 0);
    std::string err = adapter.stderr_text();
    EXPECT_THAT(err, HasSubstr("[osprine-adapter] unparseable line: "));
    EXPECT_THAT(err, HasSubstr("line 1 column"));
    EXPECT_THAT(err, Not(HasSubstr("hunter2")));
  }
  {
    // No key: auth asks for one, and a prompt is refused without any host call.
    AdapterProcess adapter(
        Env{{"OSPRINE_API_KEY", "   "}, {"OSPRINE_OPENAI_URL", "http://127.0.0.1:9"}});
    // The params are a string where an object is expected, and the request is answered all the
    // same. A key of blanks alone counts as no key.
    adapter.send(Json{{"id", 1}, {"method", "initialize"}, {"params", "odd"}});
    EXPECT_EQ(adapter.next()["result"]["auth"],
              (Json{{"state", "required"},
                    {"hint", "Add your Osprine API key (osp_…) in Settings → Agents."}}));
    adapter.send(prompt_request(2, ""));
    FakeWorkspace workspace;
    EXPECT_EQ(adapter.run_until_result(2, workspace)["result"],
              (Json{{"stopReason", "error"},
                    {"error", "No Osprine API key. Settings → Agents → Osprine API Key."}}));
    EXPECT_TRUE(workspace.calls.empty());
    EXPECT_TRUE(adapter.updates.empty());
    adapter.close_stdin();
    EXPECT_EQ(adapter.wait_exit(), 0);
  }
}

// The answer service: one handler per path, recording every request.
struct Service {
  // A test sets the handlers its prompts will reach. An unset one would throw
  // std::bad_function_call on a worker thread, where nothing catches it, and end the test program.
  std::function<void(const HttpSeen&, Connection&)> ask;
  std::function<void(const HttpSeen&, Connection&)> stream;
  std::function<void(const HttpSeen&, Connection&)> run;
  // Declared after the handlers, so it is destroyed first and joins its workers while the handlers
  // still exist. The lambda looks the handlers up at each request, so they can be set once the
  // server is running.
  HttpStandIn server{[this](const HttpSeen& request, Connection& connection) {
    if (request.target.ends_with("/ask")) return ask(request, connection);
    // Tried before "/requests/", since a stream's target may contain that too; the run handler
    // then gets only plain reads of a run.
    if (request.target.ends_with("/stream")) return stream(request, connection);
    if (request.target.find("/requests/") != std::string::npos) return run(request, connection);
    connection.reply(404, "Not Found", "", "");
  }};
};

TEST(AdapterPrompt, GroundedPromptWithMentionsAndBudget) {
  Service service;
  std::string asked;
  service.ask = [&](const HttpSeen& request, Connection& c) {
    asked = request.body;
    c.json({{"request_id", "r1"}, {"conversation_id", "conv-9"}});
  };
  service.stream = [](const HttpSeen&, Connection& c) {
    c.head(200, "OK", "text/event-stream");
    c.send(sse("done", {{"answer", "It parses."}, {"status", "answered"}}));
  };
  AdapterProcess adapter(
      Env{{"OSPRINE_API_KEY", "osp_k"}, {"OSPRINE_BASE_URL", service.server.url() + "///"}});
  FakeWorkspace workspace;
  // The loop stops at 4,546 lines of 22 bytes, 100,012 in all, which is more than the whole budget
  // of 98,304, so the file has to be cut.
  std::string big;
  while (big.size() < 100000) big += "line of the long file\n";
  workspace.files = {
      {"src/big.cpp", big}, {"notes.txt", "short note\n"}, {"src/parser.cpp", "int parse();\n"}};
  adapter.send(init_request(1, "s1"));
  adapter.next();
  // Of the eight mentions three files remain. "./src/big.cpp" and "src\big.cpp" are the same file
  // and are read once, " notes.txt " is trimmed, and gone.md is tried though it does not exist.
  // The parent path, the absolute path, the drive path and the URL are dropped and are not listed
  // as missing either.
  adapter.send(prompt_request(2, "How does the parser work?",
                              {{"mentions",
                                {"./src/big.cpp", " notes.txt ", "src\\big.cpp", "../etc/passwd",
                                 "/abs", "C:x", "http://x/y", "gone.md"}},
                               {"context", {{"activeFile", "src/parser.cpp"}}}}));
  Json result = adapter.run_until_result(2, workspace);
  EXPECT_EQ(result["result"], (Json{{"conversationId", "conv-9"}, {"stopReason", "end_turn"}}));

  // The reads of the mentioned files, with each share's arithmetic.
  std::vector<Json> reads;
  for (const Json& call : workspace.calls) {
    if (call["method"] == "fs/read") reads.push_back(call["params"]);
  }
  ASSERT_GE(reads.size(), 3u);
  // Each of the two files still to come has 4,096 bytes held back for it: 98,304 - 2 * 4,096 =
  // 90,112. The read asks for 1,024 bytes more than the share.
  EXPECT_EQ(reads[0], (Json{{"maxBytes", 90112 + 1024}, {"path", "src/big.cpp"}}));
  Json body = Json::parse(asked);
  std::string question = body["text"];
  std::size_t marker = question.find("… (file continues; not shown)");
  ASSERT_NE(marker, std::string::npos);
  // The heading is 20 bytes with its line break, so start is the first byte of the file's text.
  std::size_t start = question.find("--- src/big.cpp ---\n") + 20;
  // What the file used counts the marker as well. In UTF-8 that is 31 bytes, 3 of them for the
  // ellipsis, so the 32 spare bytes allowed below cover it and one line break.
  std::size_t first_used = marker + std::string("… (file continues; not shown)").size() - start;
  EXPECT_LE(first_used, 90112u + 32u);
  // Say the first file used 90,143 bytes: left is 8,161, and less 4,096 that is 4,065, so the
  // floor applies, the share is 4,096 and the read asks for 5,120.
  std::size_t left = 98304 - first_used;
  // The second file keeps a claim for the third; its share never falls under 4,096 bytes.
  std::size_t share = std::max<std::size_t>(left > 4096 ? left - 4096 : 0, 4096);
  EXPECT_EQ(reads[1], (Json{{"maxBytes", share + 1024}, {"path", "notes.txt"}}));
  EXPECT_EQ(reads[2]["path"], "gone.md");
  // The keyword pick reads src/parser.cpp, found by the term "parser".
  EXPECT_EQ(reads.back(), (Json{{"maxBytes", 64000}, {"path", "src/parser.cpp"}}));

  EXPECT_THAT(question, ::testing::StartsWith(
                            "How does the parser work?\n\n[Session context — for grounding only, "
                            "do not restate]\nFiles the user attached to this message by name"));
  EXPECT_THAT(question, HasSubstr("--- notes.txt ---\nshort note\n"));
  EXPECT_THAT(question,
              HasSubstr("\nNamed but NOT attached: gone.md (not found in this workspace, or not "
                        "readable). If the answer needs them, say they were not available."));
  EXPECT_THAT(question, HasSubstr("matched to the message by keyword"));
  EXPECT_THAT(question, HasSubstr("--- src/parser.cpp ---\nint parse();\n\n[End context]"));
  EXPECT_EQ(body["code_context"], (Json{{"active_file", "src/parser.cpp"}, {"workspace", "ws"}}));
  EXPECT_EQ(body["project_id"], "");
  // The first ask has no conversation to name yet; its reply hands out conv-9.
  EXPECT_FALSE(body.contains("conversation_id"));

  std::string thoughts = adapter.joined("agent_thought_delta");
  EXPECT_THAT(thoughts,
              HasSubstr("Reading the files you mentioned: src/big.cpp, notes.txt, gone.md\n"));
  EXPECT_THAT(thoughts,
              HasSubstr("Not attached: gone.md (not found in this workspace, or not readable)\n"));
  EXPECT_THAT(thoughts, HasSubstr("Grounding with: src/parser.cpp\n"));
  EXPECT_EQ(adapter.texts_of("agent_message_delta"), std::vector<std::string>{"It parses."});
  for (const Json& id : adapter.session_ids) EXPECT_EQ(id, "s1");

  // Credentials went to the loopback stand-in; the conversation is sent with the next ask.
  auto seen = service.server.seen();
  EXPECT_EQ(seen[0].target, "/api/v1/ask");
  EXPECT_EQ(seen[0].header("x-osprine-key"), "osp_k");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), "Quorvane/1.48.0");
  EXPECT_FALSE(seen[0].has("expect"));
  // With ground off the text goes out as typed and no code context is sent, but the conversation
  // id from the first reply is still used.
  adapter.send(prompt_request(3, "again", {{"ground", false}}));
  adapter.run_until_result(3, workspace);
  EXPECT_EQ(Json::parse(asked)["conversation_id"], "conv-9");
  EXPECT_FALSE(Json::parse(asked).contains("code_context"));
  EXPECT_EQ(Json::parse(asked)["text"], "again");
}

TEST(AdapterPrompt, KeywordPickRanksFoundFilesByTheirPaths) {
  // The search finds all three files for every term. A found file is picked only when a term of
  // the prompt names it in its path; a key document so named comes first, but a file that
  // matches two of the terms outranks files that match one.
  struct Case {
    std::string prompt;
    std::string grounding;
  };
  // The expected list is the whole line, so a file left out counts as much as one put in. In the
  // last case src/parser.ts matches both "src" and "parser", README.md only "readme", and
  // README.md is not listed at all.
  std::vector<Case> cases = {
      {"How does the parser work?", "src/parser.ts"},
      {"What does the readme say about the parser?", "README.md, src/parser.ts"},
      // README.md and notes.md score alike; the candidates' path order settles it.
      {"Compare the readme, the notes and the parser", "README.md, notes.md, src/parser.ts"},
      {"The readme of the src parser", "src/parser.ts"},
  };
  Service service;
  service.ask = [](const HttpSeen&, Connection& c) { c.json({{"request_id", "r1"}}); };
  service.stream = [](const HttpSeen&, Connection& c) {
    c.head(200, "OK", "text/event-stream");
    c.send(sse("done", {{"answer", "ok"}}));
  };
  AdapterProcess adapter(
      Env{{"OSPRINE_API_KEY", "osp_k"}, {"OSPRINE_BASE_URL", service.server.url()}});
  FakeWorkspace workspace;
  // README.md and notes.md contain the word "parser" in their text, yet the first case expects
  // src/parser.ts alone: a match in the text is not enough.
  workspace.files = {{"README.md", "# Demo\nThe parser turns text into trees.\n"},
                     {"src/parser.ts", "export function parse() {}\n"},
                     {"notes.md", "parser: keep it small\n"}};
  workspace.found = {"README.md", "src/parser.ts", "notes.md"};
  int id = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.prompt);
    // Cleared so that a line from an earlier case cannot satisfy this one.
    adapter.updates.clear();
    adapter.send(prompt_request(++id, test.prompt));
    adapter.run_until_result(id, workspace);
    EXPECT_THAT(adapter.texts_of("agent_thought_delta"),
                ::testing::Contains("Grounding with: " + test.grounding + "\n"));
  }
}

// The first run ends with the judge's refusal, the second with its approval. The host must see one
// finished turn whose message text is the second answer, with the first left among the thoughts.
TEST(AdapterPrompt, JudgeRejectionIsAskedAgainOnce) {
  Service service;
  int asks = 0;
  std::vector<std::string> questions;
  service.ask = [&](const HttpSeen& request, Connection& c) {
    questions.push_back(Json::parse(request.body)["text"]);
    // Runs are named r1 and r2 in the order of the asks, which lets the stream handler tell from
    // the target which try it is serving.
    c.json({{"request_id", "r" + std::to_string(++asks)}});
  };
  service.stream = [&](const HttpSeen& request, Connection& c) {
    c.head(200, "OK", "text/event-stream");
    bool first = request.target.find("/r1/") != std::string::npos;
    c.send(sse("trace", {{"step", "plan"}, {"detail", "picked 3 files"}}));
    c.send(sse("answer_delta", {{"text", first ? "  bad" : "good"}}));
    if (first) {
      c.send(sse("trace", {{"kind", "judge"},
                           {"label", 4},
                           {"detail", {{"satisfied", false}, {"reason", "too vague. "}}}}));
      c.send(sse("done", {{"answer", "bad answer"}}));
    } else {
      c.send(sse("trace", {{"kind", "judge"}, {"detail", {{"satisfied", true}}}}));
      c.send(sse("done", {{"answer", "good answer"}, {"credits", 2.5}}));
    }
  };
  AdapterProcess adapter(
      Env{{"OSPRINE_API_KEY", "osp_k"}, {"OSPRINE_BASE_URL", service.server.url()}});
  FakeWorkspace workspace;
  adapter.send(prompt_request(1, "hi", {{"ground", false}}));
  EXPECT_EQ(adapter.run_until_result(1, workspace)["result"], (Json{{"stopReason", "end_turn"}}));
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1],
            "hi\n\n[Your previous answer to this was rejected: too vague. Answer the question as "
            "asked, directly.]");
  EXPECT_EQ(adapter.texts_of("agent_message_delta"), std::vector<std::string>{"good answer"});
  std::vector<std::string> cards;
  for (const Json& update : adapter.updates) {
    if (update["type"] == "tool_call")
      cards.push_back(update["id"].get<std::string>() + " " + update["title"].get<std::string>());
  }
  // Card numbers run on across both tries rather than starting again at 1: two trace events per
  // run give trace-1 to trace-4. The unsatisfied judge adds its reason and "not satisfied" to the
  // title, the satisfied one adds nothing.
  EXPECT_EQ(cards, (std::vector<std::string>{"trace-1 plan — picked 3 files",
                                             "trace-2 judge — too vague. ; not satisfied",
                                             "trace-3 plan — picked 3 files", "trace-4 judge"}));
  std::string thoughts = adapter.joined("agent_thought_delta");
  EXPECT_THAT(thoughts, HasSubstr("bad"));
  EXPECT_THAT(
      thoughts,
      HasSubstr("\n\nOsprine's judge rejected that answer — too vague.. Asking again.\n\n"));
  EXPECT_THAT(adapter.updates, ::testing::Contains(Json{{"credits", 2.5}, {"type", "usage"}}));
}

// Two prompts share these handlers: the first gets a stream cut at awkward places, the second a
// refused stream, after which the run is polled. The stream_works flag switches both handlers
// over.
TEST(AdapterPrompt, StreamSplitsAndPollFallback) {
  Service service;
  int run_reads = 0;
  bool stream_works = true;
  service.ask = [](const HttpSeen&, Connection& c) { c.json({{"request_id", "r1"}}); };
  service.stream = [&](const HttpSeen&, Connection& c) {
    if (!stream_works) return c.reply(404, "Not Found", "", "");
    // No Content-Type is sent, and the body must still be read as an event stream.
    c.head(200, "OK", "");
    // A character split between two pieces, a line split in two, and a stray non-JSON event.
    c.send("event: answer_delta\ndata: {\"text\":\"Gr\xC3");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // BC completes the C3 sent before to ü, and C3 9F is ß. The literal is broken there because a
    // hex escape takes in every hex digit that follows, and the e of "Grüße" is one. This event
    // ends with CRLF line breaks, the others with LF.
    c.send(
        "\xBC\xC3\x9F"
        "e\"}\r\n\r\nevent: cost\ndata: {\"prompt_tokens\":");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A count given as text is taken as a number and a negative one as 0, so the usage expected
    // below is 7 and 0. The trace event that is not JSON must be passed over without ending the
    // stream.
    c.send("\"7\",\"completion_tokens\":-2}\n\nevent: trace\ndata: not json\n\n");
    c.send("event: done\ndata: {\"status\":\"answered\"}\n\n");
  };
  service.run = [&](const HttpSeen&, Connection& c) {
    ++run_reads;
    // Without a stream the first read says the run is still going, so the program has to read
    // again: two reads, as checked below.
    if (!stream_works && run_reads == 1) return c.json({{"status", "running"}});
    c.json({{"status", "answered"},
            {"answer", "from the run"},
            {"cost", {{{"model", "m1"}, {"prompt_tokens", 3}, {"completion_tokens", 4}}}},
            {"trace", Json::array()}});
  };
  AdapterProcess adapter(
      Env{{"OSPRINE_API_KEY", "osp_k"}, {"OSPRINE_BASE_URL", service.server.url()}});
  FakeWorkspace workspace;
  adapter.send(prompt_request(1, "q", {{"ground", false}}));
  adapter.run_until_result(1, workspace);
  EXPECT_THAT(adapter.texts_of("agent_thought_delta"), ::testing::Contains("Grüße"));
  EXPECT_THAT(adapter.updates,
              ::testing::Contains(Json{
                  {"inputTokens", 7}, {"llmCalls", 1}, {"outputTokens", 0}, {"type", "usage"}}));
  // The done event had no answer, so the run was read once more.
  EXPECT_EQ(run_reads, 1);
  EXPECT_EQ(adapter.texts_of("agent_message_delta"), std::vector<std::string>{"from the run"});

  stream_works = false;
  run_reads = 0;
  adapter.updates.clear();
  adapter.send(prompt_request(2, "q", {{"ground", false}}));
  adapter.run_until_result(2, workspace);
  EXPECT_EQ(run_reads, 2);
  EXPECT_THAT(adapter.texts_of("agent_thought_delta"),
              ::testing::Contains("· no live stream — waiting for the run\n"));
  EXPECT_THAT(adapter.updates, ::testing::Contains(Json{{"inputTokens", 3},
                                                        {"llmCalls", 1},
                                                        {"model", "m1"},
                                                        {"outputTokens", 4},
                                                        {"type", "usage"}}));
  EXPECT_EQ(adapter.texts_of("agent_message_delta"), std::vector<std::string>{"from the run"});
}

TEST(AdapterPrompt, ManyDeltasArriveWholeAndInOrder) {
  // Enough deltas that the host gets them over many writes, each carrying several.
  constexpr int kDeltas = 3000;
  Service service;
  service.ask = [](const HttpSeen&, Connection& c) { c.json({{"request_id", "r1"}}); };
  service.stream = [](const HttpSeen&, Connection& c) {
    c.head(200, "OK", "text/event-stream");
    std::string events;
    for (int i = 0; i < kDeltas; ++i)
      events += sse("answer_delta", {{"text", std::to_string(i) + " "}});
    c.send(events);
    c.send(sse("done", {{"answer", "done"}}));
  };
  AdapterProcess adapter(
      Env{{"OSPRINE_API_KEY", "osp_k"}, {"OSPRINE_BASE_URL", service.server.url()}});
  FakeWorkspace workspace;
  adapter.send(prompt_request(1, "q", {{"ground", false}}));
  adapter.run_until_result(1, workspace);
  std::string expected;
  for (int i = 0; i < kDeltas; ++i) expected += std::to_string(i) + " ";
  // Compared as one text, not by counting updates, so deltas may be merged on the way; a lost,
  // repeated or swapped one would break the run of numbers.
  EXPECT_THAT(adapter.joined("agent_thought_delta"), HasSubstr(expected));
  EXPECT_EQ(adapter.texts_of("agent_message_delta"), std::vector<std::string>{"done"});
}

TEST(AdapterPrompt, RefusedStreamIsDroppedUnread) {
  // The live stream is refused with a body that goes on until the test ends: each prompt must
  // give up the stream at its head, read the run instead and be answered.
  Service service;
  Gate test_over;
  int streams = 0;
  int run_reads = 0;
  service.ask = [](const HttpSeen&, Connection& c) { c.json({{"request_id", "r1"}}); };
  service.stream = [&](const HttpSeen&, Connection& c) {
    ++streams;
    // This head has no Content-Length, so the body ends only when the connection closes; a client
    // that read it to the end would wait as long as the loop runs.
    c.head(404, "Not Found", "text/plain");
    const std::string page(65536, 'e');
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Each wait is both the pause between pages and the test for the end. Once the program has
    // dropped the connection, send just returns and the loop goes on until the gate opens; 120
    // seconds is the limit if it never does.
    while (!test_over.wait(std::chrono::milliseconds(10)) &&
           std::chrono::steady_clock::now() < give_up) {
      c.send(page);
    }
  };
  service.run = [&](const HttpSeen&, Connection& c) {
    ++run_reads;
    c.json({{"status", "answered"}, {"answer", "from the run"}});
  };
  AdapterProcess adapter(
      Env{{"OSPRINE_API_KEY", "osp_k"}, {"OSPRINE_BASE_URL", service.server.url()}});
  FakeWorkspace workspace;
  // The second prompt shows that the stream given up by the first, whose handler is still running,
  // does not get in the way of the next.
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    adapter.updates.clear();
    adapter.send(prompt_request(id, "q", {{"ground", false}}));
    EXPECT_EQ(adapter.run_until_result(id, workspace)["result"],
              (Json{{"stopReason", "end_turn"}}));
    EXPECT_THAT(adapter.texts_of("agent_thought_delta"),
                ::testing::Contains("· no live stream — waiting for the run\n"));
    EXPECT_EQ(adapter.texts_of("agent_message_delta"), std::vector<std::string>{"from the run"});
  }
  test_over.open();
  EXPECT_EQ(streams, 2);
  EXPECT_EQ(run_reads, 2);
}

// An OpenAI-compatible server whose reply each test scripts.
struct ChatServer {
  std::function<void(const HttpSeen&, Connection&)> reply;
  // The reply function is looked up at each request, so a test can swap it between prompts. Being
  // declared first, it also outlives the server's workers.
  HttpStandIn server{[this](const HttpSeen& r, Connection& c) { reply(r, c); }};
};

TEST(AdapterOpenAi, StreamsOnceWithDoneAndUsage) {
  ChatServer chat;
  chat.reply = [](const HttpSeen&, Connection& c) {
    c.head(200, "OK", "text/event-stream; charset=utf-8");
    c.send("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n");
    // A missing blank after "data:" is accepted. The piece ends inside the euro sign, E2 82 AC,
    // whose last byte comes with the next send.
    c.send("data:{\"choices\":[{\"delta\":{\"content\":\"lo \xE2\x82");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The second line here starts with a blank, so its field is not "data" and its text must be
    // left out.
    c.send("\xAC\"}}]}\n\n data: {\"choices\":[{\"delta\":{\"content\":\"ignored\"}}]}\n");
    // [DONE] does not end the reading: the usage and the "!" after it both count. Their two lines
    // have no empty line between them, so each data line is taken by itself, and the last one has
    // no line break at all.
    c.send(
        "data: [DONE]\n\ndata: "
        "{\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3}}\n");
    c.send("data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}");
  };
  AdapterProcess adapter(Env{{"OSPRINE_API_KEY", "osp_k"},
                             {"OSPRINE_OPENAI_URL", chat.server.url() + "/v1/"},
                             {"OSPRINE_OPENAI_MODEL", "m"}});
  FakeWorkspace workspace;
  adapter.send(prompt_request(1, "Q", {{"ground", false}}));
  EXPECT_EQ(adapter.run_until_result(1, workspace)["result"], (Json{{"stopReason", "end_turn"}}));
  // The answer reaches the host once as message text, though it was streamed.
  EXPECT_EQ(adapter.joined("agent_message_delta"), "Hello €!");
  EXPECT_THAT(adapter.updates,
              ::testing::Contains(Json{
                  {"inputTokens", 12}, {"llmCalls", 1}, {"outputTokens", 3}, {"type", "usage"}}));
  ASSERT_FALSE(adapter.updates.empty());
  EXPECT_EQ(adapter.updates[1]["id"], "openai-road");
  auto seen = chat.server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  // Compared byte for byte, so the keys must come in alphabetical order. The include_usage option
  // asks the server to add token counts to the stream.
  EXPECT_EQ(
      seen[0].body,
      R"({"messages":[{"content":"Q","role":"user"}],"model":"m","stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer osp_k");
  EXPECT_EQ(seen[0].header("accept"), "text/event-stream");
  EXPECT_FALSE(seen[0].has("expect"));

  // Without a Content-Type the reply is one JSON body; the history is replayed, no second card.
  chat.reply = [](const HttpSeen&, Connection& c) {
    c.reply(200, "OK", "", R"({"choices":[{"message":{"content":"plain"}}]})");
  };
  adapter.updates.clear();
  adapter.send(prompt_request(2, "Q2", {{"ground", false}}));
  adapter.run_until_result(2, workspace);
  EXPECT_EQ(adapter.joined("agent_message_delta"), "plain");
  for (const Json& update : adapter.updates) EXPECT_NE(update["type"], "tool_call");
  Json messages = Json::parse(chat.server.seen()[1].body)["messages"];
  EXPECT_EQ(messages, (Json{{{"content", "Q"}, {"role", "user"}},
                            {{"content", "Hello €!"}, {"role", "assistant"}},
                            {{"content", "Q2"}, {"role", "user"}}}));
}

// The stream delivers one piece and then falls silent with the connection open, so the turn can
// end only through the cancel or the gate's 20-second limit.
TEST(AdapterOpenAi, CancelStopsAStalledStream) {
  ChatServer chat;
  Gate release;
  chat.reply = [&](const HttpSeen&, Connection& c) {
    c.head(200, "OK", "text/event-stream");
    c.send("data: {\"choices\":[{\"delta\":{\"content\":\"partial\"}}]}\n\n");
    release.wait();
  };
  AdapterProcess adapter(
      Env{{"OSPRINE_API_KEY", "osp_k"}, {"OSPRINE_OPENAI_URL", chat.server.url()}});
  FakeWorkspace workspace;
  adapter.send(prompt_request(1, "Q", {{"ground", false}}));
  // The cancel is sent from within the wait, as message text arrives, when the reply is known to
  // be under way.
  Json result = adapter.run_until_result(Json(1), workspace, [&](const Json& update) {
    if (update["type"] == "agent_message_delta") {
      adapter.send(Json{{"jsonrpc", "2.0"}, {"id", -1}, {"method", "session/cancel"}});
    }
  });
  release.open();
  EXPECT_EQ(result["result"], (Json{{"stopReason", "cancelled"}}));
}

// A cancel while a call stalls ends it at once, however far its reply got.
TEST(AdapterCancel, EndsAStalledCallOnEitherRoad) {
  struct Stall {
    std::string name;
    std::string variable;  // which road
    std::string stalled;   // the path whose reply stalls
    // Sends what should arrive before the stall; empty when not even a head comes.
    std::function<void(Connection&)> begin;
  };
  // The three stop at different points: inside a body, before the head of the ask's reply, and
  // before the head of the run's.
  std::vector<Stall> stalls = {
      {"plain JSON chat body", "OSPRINE_OPENAI_URL", "/v1/chat/completions",
       [](Connection& c) {
         c.head(200, "OK", "application/json");
         c.send(R"({"choices":[{"message":{"content":"part)");
       }},
      {"slow ask", "OSPRINE_BASE_URL", "/ask", [](Connection&) {}},
      {"slow run read", "OSPRINE_BASE_URL", "/requests/r1", [](Connection&) {}},
  };
  for (const Stall& stall : stalls) {
    SCOPED_TRACE(stall.name);
    Gate release;
    // The server needs the cancel and the adapter needs the server's address, so the function is
    // declared here and filled in below, before the prompt that leads to its first call. Standing
    // before the server, it and the gate also outlive the workers that use them.
    std::function<void()> cancel;
    HttpStandIn server([&](const HttpSeen& request, Connection& c) {
      // For the run read, the stream's target ends in "/stream" and so falls through to the 404.
      // For the slow ask this branch takes "/ask" before the next one can.
      if (request.target.ends_with(stall.stalled)) {
        stall.begin(c);
        cancel();
        release.wait();
      } else if (request.target.ends_with("/ask")) {
        c.json({{"request_id", "r1"}});
      } else {
        c.reply(404, "Not Found", "", "");  // no live stream: the run is read instead
      }
    });
    AdapterProcess adapter(Env{{"OSPRINE_API_KEY", "osp_k"}, {stall.variable, server.url()}});
    cancel = [&] {
      adapter.send(Json{{"jsonrpc", "2.0"}, {"id", -1}, {"method", "session/cancel"}});
    };
    FakeWorkspace workspace;
    adapter.send(prompt_request(1, "Q", {{"ground", false}}));
    Json result = adapter.run_until_result(Json(1), workspace);
    // Without this the handler would sit out the gate's limit and the server's destructor would
    // wait with it.
    release.open();
    EXPECT_EQ(result["result"], (Json{{"stopReason", "cancelled"}}));
  }
}

struct ErrorCase {
  std::string name;
  bool openai;
  std::function<void(const HttpSeen&, Connection&)> reply;
  // A sentence ending in ": " is only the start of the error, with some detail to follow; any
  // other must match whole.
  std::string sentence;
};

TEST(AdapterErrors, EachFailureIsOneSentence) {
  // One byte over the 300 that are shown, so the cut and the ellipsis both appear.
  std::string long_body(301, 'x');
  // The status words in the sentences go by the code, not by what the server sent: "Oops" becomes
  // Internal Server Error, and 599 has no known text. A service case that fails at the ask can
  // ignore the path.
  std::vector<ErrorCase> cases = {
      {"service 403", false, [](auto&, Connection& c) { c.reply(403, "Forbidden", "", ""); },
       "Osprine refused the key (403 Forbidden). Check Settings → Agents → Osprine API Key."},
      {"service 404", false, [](auto&, Connection& c) { c.reply(404, "Not Found", "", " nope "); },
       "Osprine has no such endpoint (404 Not Found). If this Osprine predates /api/v1, set the "
       "API version to unversioned in Settings → Agents. — nope"},
      {"service 500 long body", false,
       [&](auto&, Connection& c) { c.reply(500, "Oops", "text/plain", long_body); },
       "Osprine answered 500 Internal Server Error — " + std::string(300, 'x') + "…"},
      {"service 299 unknown", false, [](auto&, Connection& c) { c.reply(599, "Odd", "", ""); },
       "Osprine answered 599 <unknown status code>"},
      {"redirect not followed", false,
       [](auto&, Connection& c) { c.reply(302, "Found", "", "", "Location: /elsewhere\r\n"); },
       "Osprine answered 302 Found"},
      {"no run named", false, [](auto&, Connection& c) { c.json(Json::object()); },
       "Osprine accepted the question but named no run"},
      {"ask reply with a null member", false,
       [](auto&, Connection& c) {
         // A null is told apart from a missing member: the case above gets "named no run", this
         // one is told of the wrong type.
         c.json({{"request_id", nullptr}});
       },
       "Osprine returned something that is not an ask response: request_id is not a string"},
      {"early close", false,
       [](auto&, Connection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"); },
       "Osprine returned something that is not an ask response: "},
      {"run read cut after a refusal", false,
       [](const HttpSeen& r, Connection& c) {
         if (r.target.ends_with("/ask")) return c.json({{"request_id", "r1"}});
         if (r.target.ends_with("/stream")) return c.reply(404, "Not Found", "", "");
         // The body breaks off after 1 of 50 bytes, but the status is already known and is what
         // gets reported, without any body text.
         c.send("HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\n{");
       },
       "Osprine answered 500 Internal Server Error"},
      {"openai 429", true, [](auto&, Connection& c) { c.reply(429, "Too Many", "", ""); },
       "The OpenAI-compatible Osprine is rate-limiting this key (429 Too Many Requests)."},
      {"openai 404", true, [](auto&, Connection& c) { c.reply(404, "Not Found", "", ""); },
       "No /v1/chat/completions at that address (404 Not Found). OSPRINE_OPENAI_URL should be the "
       "server root or its /v1, not the full path."},
      {"openai 503", true, [](auto&, Connection& c) { c.reply(503, "Busy", "", "busy"); },
       "The OpenAI-compatible Osprine answered 503 Service Unavailable — busy"},
      {"openai error event", true,
       [](auto&, Connection& c) {
         c.head(200, "OK", "text/event-stream");
         c.send("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n");
         c.send("data: {\"error\":{\"message\":\"M\",\"type\":\"T\"}}\n\n");
       },
       "Osprine answered 200 with an error (T): M"},
      {"openai not json", true,
       [](auto&, Connection& c) { c.reply(200, "OK", "application/json", "<html>"); },
       "Osprine answered something that is not a chat completion: "},
      {"openai stream cut", true,
       [](auto&, Connection& c) {
         // Only 8 of the 500 promised bytes come before the connection closes.
         c.send(
             "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
             "500\r\n\r\ndata: x\n");
       },
       "the Osprine stream ended early: "},
  };
  for (const ErrorCase& test : cases) {
    SCOPED_TRACE(test.name);
    HttpStandIn server([&](const HttpSeen& r, Connection& c) {
      if (r.target == "/elsewhere") ADD_FAILURE() << "a redirect was followed";
      test.reply(r, c);
    });
    std::map<std::string, std::string> env = {{"OSPRINE_API_KEY", "osp_k"}};
    env[test.openai ? "OSPRINE_OPENAI_URL" : "OSPRINE_BASE_URL"] = server.url();
    AdapterProcess adapter(env);
    FakeWorkspace workspace;
    adapter.send(prompt_request(1, "q", {{"ground", false}}));
    Json result = adapter.run_until_result(1, workspace)["result"];
    EXPECT_EQ(result["stopReason"], "error");
    EXPECT_THAT(result["error"].get<std::string>(), ::testing::StartsWith(test.sentence));
    if (test.sentence.ends_with(": ")) {
      EXPECT_GT(result["error"].get<std::string>().size(), test.sentence.size());
    } else {
      EXPECT_EQ(result["error"], test.sentence);
    }
  }
}

TEST(AdapterErrors, CredentialsAndHeadersStayWhereTheyBelong) {
  // A plain-http address that is not this computer: refused before any connection is made.
  for (const char* variable : {"OSPRINE_BASE_URL", "OSPRINE_OPENAI_URL"}) {
    SCOPED_TRACE(variable);
    AdapterProcess adapter(
        Env{{"OSPRINE_API_KEY", "osp_k"}, {variable, "http://osprine.invalid:1"}});
    FakeWorkspace workspace;
    adapter.send(prompt_request(1, "q", {{"ground", false}}));
    std::string error = adapter.run_until_result(1, workspace)["result"]["error"];
    EXPECT_THAT(error,
                ::testing::AnyOf(::testing::StartsWith("Osprine /api/ask failed: "),
                                 ::testing::StartsWith("Osprine /v1/chat/completions failed: ")));
    EXPECT_THAT(error, HasSubstr("only over https"));
  }
  // A header value with a line break is left out rather than sent.
  Service service;
  // A 401 ends the prompt at the ask, so the other handlers can stay unset and one request is
  // recorded.
  service.ask = [](const HttpSeen&, Connection& c) { c.reply(401, "Unauthorized", "", ""); };
  // The cookie value holds a line break and what looks like a second header; neither may arrive.
  // The token's blanks are trimmed before it goes out.
  AdapterProcess adapter(Env{{"OSPRINE_API_KEY", "osp_k"},
                             {"OSPRINE_COOKIE", "a=1\r\nX-Injected: 1"},
                             {"OSPRINE_TOKEN", " tok "},
                             {"OSPRINE_BASE_URL", service.server.url()}});
  FakeWorkspace workspace;
  adapter.send(prompt_request(1, "q", {{"ground", false}}));
  adapter.run_until_result(1, workspace);
  auto seen = service.server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has("cookie"));
  EXPECT_FALSE(seen[0].has("x-injected"));
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace qor::osprine_adapter::testing
