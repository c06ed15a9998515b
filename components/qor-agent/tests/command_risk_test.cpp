/*
 * Checks how command lines are sorted into risk classes, and the JSON detail built from a command,
 * its folder and its background flag. Two judgements meet in that detail: the risks, found from
 * words and text, and the remote part, found by working out which hosts the command reaches. No
 * command is run here; the functions see text and paths, with a temporary tree as the workspace
 * root.
 */
#include "qor/agent/command_risk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

using ::testing::ElementsAreArray;

struct RiskCase {
  std::string command;
  // In the order command_risks must return them; empty when the command falls in no class.
  std::vector<std::string_view> risks;
};

TEST(CommandRiskTest, ClassifiesRealCommandLines) {
  // Neighbouring rows mark the borders of a class. rsync is remote once an argument such as
  // "host:/backup" names a host, and kubectl counts as a container command for exec but not for
  // get. Leading assignments and sudo are passed over to find the program, as in "FOO=1 sudo scp f
  // h:/x". Case is ignored in "GIT PUSH --Force" and "cert.PEM".
  const RiskCase cases[] = {
      {"ls -la", {}},
      {"npm test", {}},
      // reaches another machine: by program word, not by the analysis of the target
      {"ssh host uptime", {kRiskRemote}},
      {"ssh.exe host", {}},
      {"rsync -av src/ dest/", {}},
      {"rsync -av src/ host:/backup", {kRiskRemote}},
      {"Enter-PSSession -ComputerName x", {kRiskRemote}},
      {"FOO=1 sudo scp f h:/x", {kRiskRemote}},
      // runs inside a container
      {"docker compose up", {}},
      {"docker run alpine", {kRiskContainer}},
      {"docker cp a b", {kRiskContainer}},
      {"podman ps", {kRiskContainer}},
      {"kubectl exec -it pod -- sh", {kRiskContainer}},
      {"kubectl get pods", {}},
      // opens a database
      {"PGPASSFILE=x pg_dump db > out.sql", {kRiskDatabase}},
      {"echo 'select 1' | sqlite3 app.db", {kRiskDatabase}},
      // touches a credential
      {"echo $API_KEY", {kRiskCredential}},
      {"cat ~/.ssh/id_ed25519", {kRiskCredential}},
      {"cat .env", {kRiskCredential}},
      {"cat .env.local", {}},
      {"openssl x509 -in cert.PEM", {kRiskCredential}},
      // can destroy data
      {"rm -r build", {kRiskDestructive}},
      {"rm -Rf x", {kRiskDestructive}},
      {"rm build -r", {}},
      {"rm --recursive x", {}},
      {"cd a && rm -fr b", {kRiskDestructive}},
      {"GIT PUSH --Force origin main", {kRiskDestructive}},
      {"git push -f", {kRiskDestructive}},
      {"git push origin +main", {}},
      {"git clean -fd", {kRiskDestructive}},
      {"git reset --hard HEAD~1", {kRiskDestructive}},
      {"del /s /q build", {kRiskDestructive}},
      {"Remove-Item -Recurse out", {kRiskDestructive}},
      {"mkfs.ext4 /dev/sdb1", {}},
      {"mkfs -t ext4 /dev/sdb1", {kRiskDestructive}},
      {"dd if=a of=b", {kRiskDestructive}},
      // several classes, always in table order
      {"psql -c \"drop table x\"", {kRiskDatabase, kRiskDestructive}},
      {"ssh h 'docker exec c mysql -p$PASSWORD -e \"DELETE FROM t\"'",
       {kRiskRemote, kRiskContainer, kRiskDatabase, kRiskCredential, kRiskDestructive}},
      // no ASCII words at all: only the text tests can apply
      {"ßü ñ", {}},
  };
  for (const RiskCase& c : cases) {
    // Compares length and order as well as content, so an extra class or a swapped pair fails too.
    EXPECT_THAT(command_risks(c.command), ElementsAreArray(c.risks)) << c.command;
  }
}

TEST(CommandRiskTest, ExecuteDetailCarriesTheRemoteAnalysis) {
  qor::testing::TempTree tree;
  std::filesystem::path src = tree.mkdir("src");

  // The whole object is compared, so adding or renaming a key in the detail breaks this check. The
  // folder is given relative to the root: "src".
  nlohmann::json plain = classify_command_risks(tree.path(), "npm test", src, false);
  EXPECT_EQ(plain, nlohmann::json::parse(R"({"command": "npm test", "cwd": "src", "risks": [],
      "remote": {"hosts": [], "host": null, "onlyRemote": false}, "background": false})"));

  nlohmann::json remote =
      classify_command_risks(tree.path(), "ssh -p 2222 Deploy@Box uptime", tree.path(), true);
  // The workspace root itself is shown as an empty string, not as ".".
  EXPECT_EQ(remote["cwd"], "");
  EXPECT_EQ(remote["risks"], nlohmann::json::array({kRiskRemote}));
  // The host's name is put in lower case while the user keeps its own, and the port from -p is
  // appended: "Deploy@Box" with 2222 gives "Deploy@box:2222".
  EXPECT_EQ(remote["remote"], nlohmann::json::parse(
                                  R"({"hosts": ["Deploy@box:2222"], "host": "Deploy@box:2222",
                                      "onlyRemote": true})"));
  EXPECT_EQ(remote["background"], true);

  // Two hosts, or an analysis that gave up, name no single host.
  nlohmann::json two = classify_command_risks(tree.path(), "ssh a; ssh b", src, false);
  // Both hosts stay listed in the order of the command, even though "host" is null.
  EXPECT_EQ(two["remote"]["hosts"], nlohmann::json::array({"a", "b"}));
  EXPECT_TRUE(two["remote"]["host"].is_null());
  nlohmann::json jump = classify_command_risks(tree.path(), "ssh -J j h", src, false);
  EXPECT_TRUE(jump["remote"]["host"].is_null());

  // A copy out of the workspace's own files is only remote; one of a file outside is not.
  nlohmann::json inside = classify_command_risks(tree.path(), "scp a.txt h:/x", src, false);
  EXPECT_EQ(inside["remote"]["onlyRemote"], true);
  nlohmann::json outside = classify_command_risks(tree.path(), "scp /etc/hosts h:/x", src, false);
  EXPECT_EQ(outside["remote"]["onlyRemote"], false);
  // The single host is still named: reading a file from outside changes onlyRemote and nothing
  // else about the host.
  EXPECT_EQ(outside["remote"]["host"], "h");

  // With src as the root, /usr/lib lies outside it and is shown as an absolute path.
  nlohmann::json elsewhere = classify_command_risks(src, "ls", "/usr/lib", false);
  EXPECT_EQ(elsewhere["cwd"], "/usr/lib");
}

}  // namespace
}  // namespace qor::agent
