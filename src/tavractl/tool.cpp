#include "tool.h"

#include <ostream>

#include "completion.h"
#include "dump_help.h"
#include "errors.h"
#include "help.h"
#include "tavra/error.h"
#include "tavra/platform/unicode.h"
#include "terminal_text.h"
#include "tool_tree.h"
#include "word_names.h"

namespace tavra::ctl {
namespace {

// The message of a parse error in the tool's words, where it can name the member.
std::string parseErrorMessage(const CLI::App& command, const CLI::ParseError& error,
                              const std::vector<std::string>& arguments, WordNames& names) {
  const bool required = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
  const bool mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
  if (!required && !mismatch) {
    // The parser's own text would quote the word; it is named by its place instead.
    const std::string word = wordName(names.refusedPosition(), "");
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
      return word + " gives a flag a value it cannot take";
    }
    return word + " cannot be parsed";
  }
  if (required) {
    for (const CLI::Option* member : CommandTree::members(command)) {
      if (member->get_required() && member->count() == 0) {
        return "Missing expected argument '" + memberSynopsis(*member) + "'";
      }
    }
  }
  // An option that takes a value but ends the words.
  if (mismatch && !arguments.empty()) {
    for (const CLI::App* level = &command; level != nullptr; level = level->get_parent()) {
      for (const CLI::Option* option : level->get_options()) {
        if (option->nonpositional() && CommandTree::takesValue(*option) &&
            CommandTree::displayName(*option) == arguments.back()) {
          return "Missing value for '" + memberSynopsis(*option) + "'";
        }
      }
    }
  }
  // These texts name members only, never a word that was given.
  return error.what();
}

// The command a `help` subcommand names, from the root down; nothing when the word at index
// `unknown` of its words names no command.
const CLI::App* helpTarget(const CommandTree& tree, const RootExtras& extras,
                           std::size_t& unknown) {
  const CLI::App* command = &tree.root();
  for (std::size_t i = 0; i < extras.helpWords.size(); ++i) {
    const CLI::App* next = nullptr;
    for (const CLI::App* subcommand : CommandTree::subcommands(*command)) {
      if (subcommand->get_name() == extras.helpWords[i]) next = subcommand;
    }
    if (next == nullptr) {
      unknown = i;
      return nullptr;
    }
    command = next;
  }
  return command;
}

int usageError(std::ostream& errors, const CLI::App& command, const std::string& message) {
  errors << usageErrorText(command, message) << std::flush;
  return exitUsage;
}

// Output that could not be written (a full disk, a closed pipe) is a failure, not a success.
int finished(int status, Context& context, std::ostream& errors) {
  context.out.flush();
  if (status == exitSuccess && !context.out) {
    errors << "Error: cannot write to standard output\n" << std::flush;
    return exitFailure;
  }
  return status;
}

int runCommand(const CommandTree& tree, const CLI::App& command, Context& context,
               std::ostream& errors) {
  const CommandTree::Run* run = tree.run(command);
  if (run == nullptr) {
    context.out << helpText(tree, command) << std::flush;
    return exitSuccess;
  }
  try {
    (*run)();
    context.out.flush();
    return exitSuccess;
  } catch (const ValidationError& error) {
    context.out.flush();
    return usageError(errors, command, error.what());
  } catch (const ExitCode& code) {
    context.out.flush();
    return code.status();
  } catch (const std::exception& error) {
    context.out.flush();
    errors << "Error: " << describe(error) << "\n" << std::flush;
  } catch (...) {
    context.out.flush();
    errors << "Error: unknown error\n" << std::flush;
  }
  return exitFailure;
}

// What a parsed command line asks for: the dump of the tree, a completion script, the help of
// a command, or the run of the chosen command.
int dispatch(const ToolTree& tool, const CLI::App& command, WordNames& names, Context& context,
             std::ostream& errors) {
  const CommandTree& tree = tool.tree;
  const RootExtras& extras = tool.extras;
  if (extras.dumpHelp) {
    writeVerbatim(context.out, dumpHelpJSON(tree));
    context.out.flush();
    return exitSuccess;
  }
  if (extras.completionShell) {
    std::optional<std::string> script = completionScript(tree, *extras.completionShell);
    if (!script) {
      return usageError(errors, tree.root(),
                        wordName(names.lastOptionValuePosition(), "--generate-completion-script") +
                            " is not a shell with completions (bash, zsh, fish)");
    }
    writeVerbatim(context.out, *script);
    context.out.flush();
    return exitSuccess;
  }
  if (&command == extras.help) {
    std::size_t unknown = 0;
    const CLI::App* target = helpTarget(tree, extras, unknown);
    if (target == nullptr) {
      return usageError(errors, command,
                        wordName(names.helpWordPosition(unknown), "") + " is not a subcommand");
    }
    context.out << helpText(tree, *target) << std::flush;
    return exitSuccess;
  }
  return runCommand(tree, command, context, errors);
}

// The whole invocation; its status before the output is checked.
int invoke(const std::vector<std::string>& arguments, Context& context, std::ostream& errors) {
  try {
    ToolTree tool(context);
    const CommandTree& tree = tool.tree;
    CLI::App& root = tool.tree.root();
    WordNames names(arguments, context);

    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (!unicode::isValidUTF8(arguments[i])) {
        return usageError(errors, root, names.word(i) + " is not valid UTF-8");
      }
    }

    std::vector<std::string> words(arguments.rbegin(), arguments.rend());
    try {
      root.parse(words);
    } catch (const CLI::CallForHelp&) {
      context.out << helpText(tree, CommandTree::selected(root)) << std::flush;
      return exitSuccess;
    } catch (const CLI::CallForVersion& version) {
      context.out << version.what() << "\n" << std::flush;
      return exitSuccess;
    } catch (const CLI::ParseError& error) {
      const CLI::App& command = CommandTree::selected(root);
      std::vector<std::string> unused = leftOver(root);
      return usageError(errors, command,
                        unused.empty() ? parseErrorMessage(command, error, arguments, names)
                                       : names.leftOverMessage());
    }

    const CLI::App& command = CommandTree::selected(root);
    const std::optional<std::string> refused =
        leftOver(root).empty() ? names.flagValueMessage() : names.leftOverMessage();
    if (refused) return usageError(errors, command, *refused);
    return dispatch(tool, command, names, context, errors);
  } catch (const std::exception& error) {
    errors << "Error: " << describe(error) << "\n" << std::flush;
  } catch (...) {
    errors << "Error: unknown error\n" << std::flush;
  }
  return exitFailure;
}

}  // namespace

int runTool(const std::vector<std::string>& arguments, Context& context, std::ostream& errors) {
  // What any command prints for people is made safe for a terminal here, once for all of them.
  const TerminalText output(context.out);
  const TerminalText errorOutput(errors);
  return finished(invoke(arguments, context, errors), context, errors);
}

}  // namespace tavra::ctl
