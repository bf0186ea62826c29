// --experimental-dump-help, read back by python3 (an independent JSON reader) and compared with
// the tool's own tree.
#include <gtest/gtest.h>

#include <sstream>

#include "fake_context.h"
#include "support/python.h"
#include "tool_process.h"
#include "tool_tree.h"

namespace tavra::test {
namespace {

using ctl::CommandTree;

// One line per command and per argument, in tree order, from the dump as python3 reads it.
const char* flatten = R"PY(
import json, sys
doc = json.load(sys.stdin)
assert doc['serializationVersion'] == 0, doc.get('serializationVersion')
def walk(command, path):
    path = path + [command['commandName']]
    name = ' '.join(path)
    if name == 'tavractl help':
        return
    print('command|%s|%s|%s' % (name, command.get('abstract', ''), command.get('discussion', '').replace('\n', '\\n')))
    for arg in command.get('arguments', []):
        if arg['kind'] == 'positional':
            label = arg['valueName']
            assert 'names' not in arg
        else:
            assert arg['preferredName'] == arg['names'][-1], arg
            label = ','.join(('-' if n['kind'] == 'short' else '--') + n['name'] for n in arg['names'])
        assert arg['shouldDisplay'] is True
        print('argument|%s|%s|%s|%s|%s|%s' % (name, arg['kind'], label, arg['isOptional'], arg['isRepeating'], arg.get('abstract', '')))
    for sub in command.get('subcommands', []):
        walk(sub, path)
walk(doc['command'], [])
)PY";

// The same lines made from the tool's own tree, built in this process: the dump holds every
// command and member the tree declares, with their texts (the tree itself is held against the
// promised one in tree_test.cpp).
void flattenTree(const ctl::ToolTree& tool, const CLI::App& command, std::ostream& out) {
  // The help command is skipped, as the Python walker returns at "tavractl help", so neither side
  // lists it or its members.
  if (&command == tool.extras.help) return;
  // Python's spelling of booleans, so these columns match what the walker prints with %s.
  const auto bit = [](bool b) { return b ? "True" : "False"; };
  std::string discussion = tool.tree.discussion(command);
  // Each newline in the discussion becomes a literal backslash-n, as in the walker, so every
  // command stays on one line; the search restarts at 0, which ends because the replacement holds
  // no newline.
  for (std::size_t at; (at = discussion.find('\n')) != std::string::npos;) {
    discussion.replace(at, 1, "\\n");
  }
  const std::string path = CommandTree::path(command);
  out << "command|" << path << "|" << command.get_description() << "|" << discussion << "\n";
  for (const CLI::Option* member : CommandTree::members(command)) {
    std::string kind = "positional";
    std::string label = member->get_name();
    // Options and flags get their short names with "-" and then their long names with "--",
    // comma-joined, the leading comma erased: short "f" and long "file" give "-f,--file". The
    // walker joins the dump's names in their own order, so that order must match.
    if (member->nonpositional()) {
      kind = CommandTree::takesValue(*member) ? "option" : "flag";
      label.clear();
      for (const std::string& name : member->get_snames()) label += ",-" + name;
      for (const std::string& name : member->get_lnames()) label += ",--" + name;
      label.erase(0, 1);
    }
    out << "argument|" << path << "|" << kind << "|" << label << "|"
        << bit(CommandTree::isOptional(*member)) << "|" << bit(CommandTree::isRepeating(*member))
        << "|" << member->get_description() << "\n";
  }
  for (const CLI::App* subcommand : CommandTree::subcommands(command)) {
    flattenTree(tool, *subcommand, out);
  }
}

// Builds the tool's tree on a FakeContext and flattens it from the root.
std::string expectedFlattening() {
  FakeContext fake;
  const ctl::ToolTree tool(fake.context);
  std::ostringstream out;
  flattenTree(tool, tool.tree.root(), out);
  return out.str();
}

TEST(DumpHelpTest, PythonReadsTheWholeTreeBack) {
  if (!pythonHas({"json"})) GTEST_SKIP() << "python3 is not available";
  ProcessResult dump = runTavractl({"--experimental-dump-help"});
  ASSERT_EQ(dump.status, 0) << dump.errors;
  PythonResult read = runPython(flatten, {}, dump.output);
  ASSERT_EQ(read.status, 0) << read.output;
  // Any command, argument or text the dump misses, adds or reorders shows up as a differing line.
  EXPECT_EQ(read.output, expectedFlattening());
}

TEST(DumpHelpTest, OptionsCarryTheirValueNameAndTheHelpCommandIsHidden) {
  if (!pythonHas({"json"})) GTEST_SKIP() << "python3 is not available";
  ProcessResult dump = runTavractl({"--experimental-dump-help"});
  PythonResult read = runPython(R"PY(
import json, sys
root = json.load(sys.stdin)['command']
subs = {c['commandName']: c for c in root['subcommands']}
status = {a['preferredName']['name']: a for a in subs['status']['arguments']}
print(status['file']['valueName'], status['file']['kind'], 'valueName' in status['json'])
print(subs['help']['shouldDisplay'], subs['status']['shouldDisplay'], 'superCommands' in root)
print(subs['catalog']['subcommands'][0]['superCommands'])
)PY",
                                {}, dump.output);
  // The file option has value name "file" while the json flag has none; help is hidden but status
  // is shown; the root lists no superCommands, and the first catalog subcommand lists ['tavractl',
  // 'catalog'].
  EXPECT_EQ(read.output, "file option False\nFalse True False\n['tavractl', 'catalog']\n");
}

}  // namespace
}  // namespace tavra::test
