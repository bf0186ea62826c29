#include "support/example_fragments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/services.h"
#include "tavra/key_path.h"
#include "tavra/profile_builder.h"
#include "tavra/renderer.h"

namespace tavra::test {

std::vector<std::string> fragmentFileNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".json") || name.ends_with(".plist") || name.ends_with(".mobileconfig")) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<PolicyFragment> loadFragments(const std::string& directory) {
  std::vector<PolicyFragment> fragments;
  for (const std::string& name : fragmentFileNames(directory)) {
    for (const auto& payload :
         ProfileBuilder::fragmentPayloads(*test::files(), directory + "/" + name)) {
      if (auto fragment = PolicyFragment::parse(payload.domain, payload.value)) {
        fragments.push_back(std::move(*fragment));
      }
    }
  }
  return fragments;
}

const std::vector<ExamplePromise>& examplePromises() {
  static const std::vector<ExamplePromise> promises = {
      // The strictest value wins: the team's stricter modes over the baseline's.
      {"ClaudeCode/managedSettings", "permissions.defaultMode", R"j("default")j"},
      {"codex/managedConfig", "approval_policy", R"j("untrusted")j"},
      {"opencode/config", "permission.edit", R"j("ask")j"},
      {"opencode/config", "permission.bash",
       R"j({"*": "ask", "git diff*": "allow", "git push*": "deny", "git status": "allow"})j"},
      {"opencode/config", "share", R"j("disabled")j"},
      {"ClaudeCode/managedSettings", "permissions.disableBypassPermissionsMode", R"j("disable")j"},
      // Deny lists add up, the higher priority first: the team's extra entry joins the baseline's.
      {"ClaudeCode/managedSettings", "permissions.deny",
       R"j(["Bash(curl:*)", "Read(./.env)", "Read(./.env.*)", "Read(./secrets/**)"])j"},
      {"GeminiCli/settings", "tools.exclude", R"j(["ShellTool(curl)", "ShellTool(rm -rf)"])j"},
      // Allow lists shrink to what both allow; the server the team denies is gone.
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
      {"codex/managedConfig", "sandbox_mode", R"j("workspace-write")j"},
      {"codex/managedConfig", "sandbox_workspace_write.network_access", "false"},
      {"GeminiCli/settings", "security.auth.enforcedType", R"j("oauth-personal")j"},
      // The secrets fragment adds its server beside the baseline's, the sealed token opened in its
      // header; no other server joins them.
      {"ClaudeCode/managedMcp", "mcpServers",
       R"j({"github": {"type": "http", "url": "https://api.githubcopilot.com/mcp/"},
            "sentry": {"type": "http", "url": "https://mcp.sentry.dev/mcp",
                       "headers": {"Authorization": "Bearer demo-sentry-token-NOT-A-REAL-SECRET"}}})j"},
      {"GeminiCli/settings", "mcpServers",
       R"j({"github": {"httpUrl": "https://api.githubcopilot.com/mcp/"},
            "sentry": {"httpUrl": "https://mcp.sentry.dev/mcp",
                       "headers": {"Authorization": "Bearer demo-sentry-token-NOT-A-REAL-SECRET"}}})j"},
  };
  return promises;
}

void expectExamplePromises(const std::map<std::string, Value>& files) {
  for (const ExamplePromise& promise : examplePromises()) {
    const auto file = files.find(promise.file);
    if (file == files.end()) {
      ADD_FAILURE() << "no file " << promise.file;
      continue;
    }
    const auto found = file->second[KeyPath(promise.path)];
    EXPECT_EQ(found ? Renderer::jsonString(*found, false) : "<missing>",
              Renderer::jsonString(Value::parseJSON(promise.json), false))
        << promise.file << " " << promise.path;
  }
}

}  // namespace tavra::test
