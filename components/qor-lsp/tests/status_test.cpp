/*
 * Checks the JSON form of a language server's status and the board that decides which statuses
 * become events. The board test is one running sequence: what an emit does depends on the record
 * left by the calls before it, so moving or dropping a step changes the later counts.
 */
#include "qor/lsp/status.h"

#include <gtest/gtest.h>

#include <vector>

namespace qor::lsp {
namespace {

TEST(LspStatusJson, LeavesUnsetMembersOutAndWritesKeysInOrder) {
  LspStatus status = lsp_status_new("python", "pyright-langserver", LspServerState::ready);
  // A fresh status has no detail or exit code, and those keys must be absent rather than null. The
  // text is compared whole, so key order counts too: once set below, "detail" and "exitCode" land
  // between "binary" and "languageId".
  EXPECT_EQ(lsp_status_json(status).dump(),
            R"({"binary":"pyright-langserver","languageId":"python","state":"ready"})");
  status.state = LspServerState::exited;
  status.detail = "pyright-langserver exited with code 1";
  status.exit_code = 1;
  EXPECT_EQ(
      lsp_status_json(status).dump(),
      R"({"binary":"pyright-langserver","detail":"pyright-langserver exited with code 1","exitCode":1,"languageId":"python","state":"exited"})");
  const std::pair<LspServerState, const char*> texts[] = {
      {LspServerState::starting, "starting"}, {LspServerState::ready, "ready"},
      {LspServerState::exited, "exited"},     {LspServerState::spawn_failed, "spawn_failed"},
      {LspServerState::missing, "missing"},   {LspServerState::failed, "failed"}};
  for (auto [state, text] : texts) EXPECT_EQ(lsp_state_text(state), text);
}

TEST(StatusBoard, EmitsOnlyWhatDiffersFromTheLastRecord) {
  std::vector<nlohmann::json> sent;
  StatusBoard board([&](std::string name, nlohmann::json payload) {
    EXPECT_EQ(name, "lsp:status");
    sent.push_back(payload);
  });
  board.emit(lsp_status_new("python", "p", LspServerState::starting));
  board.emit(lsp_status_new("python", "p", LspServerState::starting));
  EXPECT_EQ(sent.size(), 1u);
  // Same language and binary, but the state moved from starting to ready, which is enough for a
  // second event.
  board.emit(lsp_status_new("python", "p", LspServerState::ready));
  EXPECT_EQ(sent.size(), 2u);
  // Only the binary differs: not a change.
  board.emit(lsp_status_new("python", "other", LspServerState::ready));
  EXPECT_EQ(sent.size(), 2u);
  LspStatus missing = lsp_status_new("rust", "rust-analyzer", LspServerState::missing);
  missing.detail = "rust-analyzer not found on PATH";
  board.emit(missing);
  board.emit(missing);
  EXPECT_EQ(sent.size(), 3u);
  // The state stays missing and only the detail differs, so detail takes part in the comparison,
  // unlike the binary.
  missing.detail = "other";
  board.emit(missing);
  EXPECT_EQ(sent.size(), 4u);
  // A record made without an event takes part in the next comparison.
  board.record(lsp_status_new("python", "p", LspServerState::exited));
  board.emit(lsp_status_new("python", "p", LspServerState::exited));
  EXPECT_EQ(sent.size(), 4u);
  // Forgetting drops the language's last record, so the exited status that was held back just
  // above now goes out as the fifth event.
  board.forget("python");
  board.emit(lsp_status_new("python", "p", LspServerState::exited));
  EXPECT_EQ(sent.size(), 5u);
}

}  // namespace
}  // namespace qor::lsp
