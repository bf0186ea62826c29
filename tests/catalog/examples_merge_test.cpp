// The example fragments merged by the shipped catalog's rules, as a reconcile pass does it
// (precedence order, envelopes opened, merge, render), and the rendered files read back by
// independent parsers (python3 json, tomllib, plistlib) with the values the merge rules promise.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/example_fragments.h"
#include "support/python.h"
#include "support/temp_tree.h"
#include "tavra/catalog.h"
#include "tavra/decryption_key_provider.h"
#include "tavra/merger.h"
#include "tavra/platform/crypto.h"
#include "tavra/renderer.h"
#include "tavra/secret_envelope.h"

namespace tavra {
namespace {

const std::string examples = TAVRA_SOURCE_DIR "/examples";

// Compact JSON text, for readable failure messages.
std::string jsonText(const Value& value) {
  return Renderer::jsonString(value, false);
}

struct Rendered {
  std::string name;  // harness id "/" output id
  Output output;
  Merger::Result merged;
  std::string bytes;
};

// Every output that some example fragment configures, in catalog order.
std::vector<Rendered> renderExamples() {
  const Catalog catalog = Catalog::decode(test::readFile(TAVRA_SOURCE_DIR "/catalog/catalog.json"));
  const std::vector<PolicyFragment> fragments = sortedByPrecedence(test::loadFragments(examples));
  const InMemoryKeyProvider keys({crypto::P256PrivateKey::fromPEM(
      test::readFile(examples + "/demo-org/demo-org-NOT-FOR-DEPLOYMENT.key.pem"))});
  std::vector<Rendered> rendered;
  for (const Harness& harness : catalog.harnesses) {
    for (const Output& output : harness.outputs) {
      std::vector<Value> values;
      for (const PolicyFragment& fragment : fragments) {
        const auto outputs = fragment.harnesses.find(harness.id);
        if (outputs == fragment.harnesses.end()) continue;
        const auto value = outputs->second.find(output.id);
        if (value != outputs->second.end()) {
          values.push_back(SecretEnvelope::decryptAll(value->second, keys));
        }
      }
      if (values.empty()) continue;
      Merger::Result merged =
          Merger(output.mergeRules.value_or(std::vector<MergeRule>{})).merge(values);
      std::string bytes = Renderer::render(merged.value, output);
      rendered.push_back(
          {harness.id + "/" + output.id, output, std::move(merged), std::move(bytes)});
    }
  }
  return rendered;
}

// Each file read by the parser of its format, printed back as one JSON line.
std::vector<Value> readBack(const std::vector<Rendered>& rendered) {
  const test::TempTree tree;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    const std::string format(rawValue(rendered[i].output.format));
    args.push_back(tree.write(std::to_string(i) + "." + format, rendered[i].bytes));
  }
  const auto run = test::runPython(R"(
import json, plistlib, sys, tomllib
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        if path.endswith('.json'):
            value = json.load(f)
        elif path.endswith('.toml'):
            value = tomllib.load(f)
        else:
            value = plistlib.load(f, fmt=plistlib.FMT_XML)
    print(json.dumps(value))
)",
                                   args);
  EXPECT_EQ(run.status, 0) << run.output;
  return test::jsonLines(run.output);
}

class ExamplesMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::pythonHas({"json", "tomllib", "plistlib"})) {
      GTEST_SKIP() << "python3 with tomllib is not installed";
    }
    rendered = renderExamples();
    const std::vector<Value> values = readBack(rendered);
    ASSERT_EQ(values.size(), rendered.size());
    for (std::size_t i = 0; i < values.size(); ++i) files.emplace(rendered[i].name, values[i]);
  }

  std::vector<Rendered> rendered;
  std::map<std::string, Value> files;  // by harness id "/" output id, as the parsers read them
};

// The whole merged value survives rendering: what the parsers read is what was merged.
TEST_F(ExamplesMergeTest, EveryOutputIsRenderedAndReadsBackAsMerged) {
  std::vector<std::string> names;
  for (const Rendered& file : rendered) {
    names.push_back(file.name);
    EXPECT_EQ(files.at(file.name), file.merged.value) << file.name << "\n"
                                                      << jsonText(files.at(file.name)) << "\n"
                                                      << jsonText(file.merged.value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ClaudeCode/managedSettings", "ClaudeCode/managedMcp",
                                             "GeminiCli/settings", "codex/requirements",
                                             "codex/managedConfig", "opencode/config",
                                             "ClaudeDesktop/preferences"}));
}

// Only the deny rules speak up: no type conflicts, unknown strictness values or empty
// intersections hide in the examples.
TEST_F(ExamplesMergeTest, TheOnlyWarningsAreTheDeniedEntries) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"ClaudeCode/managedSettings",
       {"enabledMcpjsonServers: removed 1 entr(y/ies) denied by disabledMcpjsonServers",
        "allowedMcpServers: removed 1 entr(y/ies) denied by deniedMcpServers"}},
      {"GeminiCli/settings", {"mcp.allowed: removed 1 entr(y/ies) denied by mcp.excluded"}},
  };
  for (const Rendered& file : rendered) {
    const auto it = expected.find(file.name);
    EXPECT_EQ(file.merged.warnings, it == expected.end() ? std::vector<std::string>{} : it->second)
        << file.name;
  }
}

struct Promise {
  const char* file;  // harness id "/" output id
  const char* path;  // key path
  const char* json;  // the value the parser must read there
};

const Promise promises[] = {
    // The strictest value wins: the team's stricter modes over the baseline's.
    {"ClaudeCode/managedSettings", "permissions.defaultMode", R"j("default")j"},
    {"codex/managedConfig", "approval_policy", R"j("untrusted")j"},
    {"opencode/config", "permission.edit", R"j("ask")j"},
    {"opencode/config", "permission.bash",
     R"j({"*": "ask", "git diff*": "allow", "git push*": "deny", "git status": "allow"})j"},
    {"opencode/config", "share", R"j("disabled")j"},
    {"ClaudeCode/managedSettings", "permissions.disableBypassPermissionsMode", R"j("disable")j"},
    // Deny lists add up, the higher priority first.
    {"ClaudeCode/managedSettings", "permissions.deny",
     R"j(["Bash(curl:*)", "Read(./.env)", "Read(./.env.*)", "Read(./secrets/**)"])j"},
    {"GeminiCli/settings", "tools.exclude", R"j(["ShellTool(curl)", "ShellTool(rm -rf)"])j"},
    // Allow lists shrink to what both allow; the denied server is gone.
    {"ClaudeCode/managedSettings", "availableModels", R"j(["sonnet", "haiku"])j"},
    {"ClaudeCode/managedSettings", "allowedMcpServers",
     R"j([{"serverName": "github"}, {"serverName": "sentry"}])j"},
    {"ClaudeCode/managedSettings", "enabledMcpjsonServers", R"j(["github"])j"},
    {"GeminiCli/settings", "mcp.allowed", R"j(["github", "sentry"])j"},
    {"GeminiCli/settings", "tools.core",
     R"j(["ReadFileTool", "GlobTool", "GrepTool", "ShellTool(git status)"])j"},
    {"codex/requirements", "allowed_approval_policies", R"j(["untrusted", "on-request"])j"},
    {"codex/requirements", "allowed_sandbox_modes", R"j(["read-only", "workspace-write"])j"},
    {"codex/requirements", "allowed_web_search_modes", R"j(["disabled", "cached"])j"},
    {"opencode/config", "enabled_providers", R"j(["anthropic"])j"},
    {"ClaudeDesktop/preferences", "allowedWorkspaceFolders", R"j(["/Users/Shared/Projects"])j"},
    // Switches: a restriction set by either fragment holds.
    {"ClaudeCode/managedSettings", "allowManagedHooksOnly", "true"},
    {"ClaudeCode/managedSettings", "allowManagedPermissionRulesOnly", "true"},
    {"ClaudeCode/managedSettings", "disableAllHooks", "false"},
    {"ClaudeCode/managedSettings", "enableAllProjectMcpServers", "false"},
    {"codex/requirements", "allow_managed_hooks_only", "true"},
    {"opencode/config", "mcp.github.enabled", "false"},
    {"ClaudeDesktop/preferences", "isDesktopExtensionEnabled", "false"},
    {"ClaudeDesktop/preferences", "isClaudeCodeForDesktopEnabled", "true"},
    {"GeminiCli/settings", "security.disableYoloMode", "true"},
    {"GeminiCli/settings", "telemetry.logPrompts", "false"},
    // Numbers: the lowest wins.
    {"ClaudeCode/managedSettings", "cleanupPeriodDays", "14"},
    {"ClaudeDesktop/preferences", "autoUpdaterEnforcementHours", "24"},
    // What only the baseline sets passes through unchanged, nested tables included.
    {"ClaudeCode/managedSettings", "env",
     R"j({"DISABLE_ERROR_REPORTING": "1", "DISABLE_TELEMETRY": "1"})j"},
    {"ClaudeCode/managedMcp", "mcpServers.github",
     R"j({"type": "http", "url": "https://api.githubcopilot.com/mcp/"})j"},
    {"GeminiCli/settings", "mcpServers.github",
     R"j({"httpUrl": "https://api.githubcopilot.com/mcp/"})j"},
    {"codex/managedConfig", "sandbox_mode", R"j("workspace-write")j"},
    {"codex/managedConfig", "sandbox_workspace_write.network_access", "false"},
    {"GeminiCli/settings", "security.auth.enforcedType", R"j("oauth-personal")j"},
    // The secrets fragment adds its server beside the baseline's, the sealed token opened.
    {"ClaudeCode/managedMcp", "mcpServers.sentry",
     R"j({"type": "http", "url": "https://mcp.sentry.dev/mcp",
          "headers": {"Authorization": "Bearer demo-sentry-token-NOT-A-REAL-SECRET"}})j"},
    {"GeminiCli/settings", "mcpServers.sentry",
     R"j({"httpUrl": "https://mcp.sentry.dev/mcp",
          "headers": {"Authorization": "Bearer demo-sentry-token-NOT-A-REAL-SECRET"}})j"},
};

TEST_F(ExamplesMergeTest, RenderedFilesHoldWhatTheMergeRulesPromise) {
  for (const Promise& promise : promises) {
    const auto file = files.find(promise.file);
    ASSERT_NE(file, files.end()) << promise.file;
    const auto found = file->second[KeyPath(promise.path)];
    EXPECT_EQ(found ? jsonText(*found) : "<missing>", jsonText(Value::parseJSON(promise.json)))
        << promise.file << " " << promise.path;
  }
}

}  // namespace
}  // namespace tavra
