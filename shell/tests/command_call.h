#pragma once

// The page's side of one command: calls it through the dispatcher and waits for its one answer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/command.h"
#include "core/dispatcher.h"
#include "core/runtime.h"

namespace qor::shell {

struct CommandAnswer {
  bool ok = false;
  std::string text;  // the answer's JSON text, or the failure sentence as a JSON string
};

// Calls `command` through the dispatcher; the future gets its one answer.
inline std::future<CommandAnswer> call_async(App& app, const std::string& command,
                                             nlohmann::json args) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> answered = promise->get_future();
  Reply reply(command, [promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  EXPECT_TRUE(invoke_dispatch(app, command, CallPayload(std::move(args)), "main", reply));
  return answered;
}

// The answer of a call, or nothing (and a test failure naming `what`) when it does not come
// within a minute.
inline std::optional<CommandAnswer> wait_answer(std::future<CommandAnswer>& answered,
                                                std::string_view what) {
  if (answered.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << what << " was not answered";
    return std::nullopt;
  }
  return answered.get();
}

// Nothing (and a test failure) when the call is not answered within a minute.
inline std::optional<CommandAnswer> call_and_wait(App& app, const std::string& command,
                                                  nlohmann::json args) {
  std::future<CommandAnswer> answered = call_async(app, command, std::move(args));
  return wait_answer(answered, command);
}

struct CommandResult {
  bool ok = false;
  nlohmann::json value;  // the answer, or the failure sentence
};

// The answer with its text parsed; nothing answered gives a failed result with a null value.
inline CommandResult parsed_answer(const std::optional<CommandAnswer>& answer) {
  if (!answer) return {};
  return {answer->ok, nlohmann::json::parse(answer->text)};
}

// Calls a command on an application of its own and waits for its one answer.
inline CommandResult call_command(const std::string& command, nlohmann::json args) {
  App app;
  return parsed_answer(call_and_wait(app, command, std::move(args)));
}

// Waits until every task already posted to the shared runtime has run, and the tasks those
// posted in turn: a test whose App is about to go must not leave work that still refers to it.
// All workers held in a barrier at once means none is still inside an earlier task.
inline void drain_shared_runtime() {
  for (int round = 0; round < 2; ++round) {
    auto all_in = std::make_shared<std::latch>(kSharedRuntimeThreads);
    std::latch done(kSharedRuntimeThreads);
    for (unsigned i = 0; i < kSharedRuntimeThreads; ++i) {
      run_on_runtime([all_in, &done] {
        all_in->arrive_and_wait();
        done.count_down();
      });
    }
    done.wait();
  }
}

}  // namespace qor::shell
