/*
 * Each test gets a fresh App and temporary tree. A command goes through invoke_dispatch with a
 * Reply that parses the answer text into JSON, and ok() or fails() then checks the outcome and
 * hands back the value. Log lines arrive through a sink that is installed in SetUp and put back in
 * TearDown.
 */
#pragma once

// A fixture for the synchronous store commands: calls them through the dispatcher and keeps the
// "state" warnings they log.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/app_log.h"
#include "core/dispatcher.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {

class StoreCommandTest : public ::testing::Test {
 protected:
  struct Answer {
    bool ok = false;
    nlohmann::json value;  // the answer, or the failure sentence
  };

  void SetUp() override {
    // The sink captures this, so the previous one must be back before the fixture is destroyed.
    previous_log_ = set_log_sink(
        [this](long long, std::string_view category, LogLevel level, std::string_view message) {
          std::lock_guard guard(lock_);
          if (category == "state" && level == LogLevel::warn) warnings_.emplace_back(message);
        });
  }
  void TearDown() override { set_log_sink(previous_log_); }

  Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    Answer answer;
    bool answered = false;
    // The callback writes to locals of this function, so the command has to answer before call()
    // returns; the answered flag checks that.
    Reply reply(command, [&](bool ok, std::string text) {
      answer = {ok, nlohmann::json::parse(text)};
      answered = true;
    });
    EXPECT_TRUE(invoke_dispatch(app, command, std::move(args), "main", reply));
    EXPECT_TRUE(answered) << command << " is synchronous";
    return answer;
  }
  nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    Answer answer = call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    return answer.value;
  }
  std::string fails(const std::string& command, nlohmann::json args) {
    Answer answer = call(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.value;
    // A failure that is not a string is dumped as JSON text, so the test can show it instead of
    // throwing.
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  std::vector<std::string> warnings() {
    std::lock_guard guard(lock_);
    return warnings_;
  }

  App app;
  qor::testing::TempTree tree;

 private:
  std::mutex lock_;
  std::vector<std::string> warnings_;
  LogSink previous_log_;
};

}  // namespace qor::shell
