// The tool's whole command tree: the declared commands and the members the tool adds on its root
// (the completion scripts and the dump of the tree, both hidden, and the help subcommand).
// Built once per parse it serves; parsing it fills `extras` and the commands' options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "tree.h"

namespace tavra::ctl {

// What the root's own members were given.
struct RootExtras {
  std::optional<std::string> completionShell;
  bool dumpHelp = false;
  std::vector<std::string> helpWords;
  CLI::App* help = nullptr;
};

struct ToolTree {
  explicit ToolTree(Context& context);
  ToolTree(const ToolTree&) = delete;
  ToolTree& operator=(const ToolTree&) = delete;

  CommandTree tree;
  RootExtras extras;
};

}  // namespace tavra::ctl
