/*
 * Builds the tool's command tree: the root, with the tool's name, abstract and version, then the
 * declared commands, then the root's own members, whose parsed values land in `extras`. Those
 * members write into `extras` by reference, so it lives beside the tree in ToolTree.
 */
#include "tool_tree.h"

#include "commands.h"
#include "tavra/constants.h"

namespace tavra::ctl {
namespace {

constexpr const char* toolName = "tavractl";
constexpr const char* toolAbstract =
    "Inspect and administer Tavra, the MDM-driven agent-harness policy daemon.";

void declareRootExtras(CommandTree& tree, RootExtras& extras) {
  CLI::App& root = tree.root();
  // An empty group keeps each of these members out of the help listing.
  root.add_option_function<std::string>(
          "--generate-completion-script",
          [&extras](const std::string& shell) { extras.completionShell = shell; },
          "Generate a completion script for the given shell.")
      ->type_name("shell")
      ->group("");
  root.add_flag("--experimental-dump-help", extras.dumpHelp, "Dump help information as JSON.")
      ->group("");
  extras.help = &tree.addCommand(root, "help", "Show subcommand help information.");
  extras.help->group("");
  extras.help->add_option("subcommands", extras.helpWords)->type_name("subcommands");
}

}  // namespace

ToolTree::ToolTree(Context& context)
    : tree(toolName, toolAbstract, std::string(Constants::version), context) {
  declareCommands(tree);
  declareRootExtras(tree, extras);
}

}  // namespace tavra::ctl
