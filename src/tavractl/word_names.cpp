#include "word_names.h"

#include <algorithm>
#include <functional>

namespace tavra::ctl {

// What the parser makes of the first words of a command line.
struct WordNames::Reading {
  std::vector<std::string> leftOver;  // the words nobody took (see leftOver)
  std::string valueOf;                // the option whose value the last word is, or nothing
  std::size_t helpWords = 0;          // the words the help subcommand took
  // The parser refused a word for what it holds (a flag given a value it cannot take), as
  // opposed to a member missing or an option left without its value at the end.
  bool refused = false;
  // The last word is a flag with a value joined to it ("--check=false"). The parser would take
  // the value as the flag's setting; a flag is only ever given or not.
  bool flagWithValue = false;
};

namespace {

// The smallest count of words for which `holds` is true, or nothing. `holds` only ever turns
// from false to true as words are added: the parser decides on each word from those before it.
std::optional<std::size_t> shortestPrefix(std::size_t words,
                                          const std::function<bool(std::size_t)>& holds) {
  if (!holds(words)) return std::nullopt;
  std::size_t low = 1;
  std::size_t high = words;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (holds(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace

// A command that still wanted positionals records the end-of-options mark "--" among them, before
// any word that followed it; the words after it went to its positionals and only those that none
// took are left over. So below the root the first "--" is the mark itself, not a word. On the
// root it stays: no command was chosen before it.
std::vector<std::string> leftOver(const CLI::App& root) {
  std::vector<std::string> words;
  const CLI::App* command = &root;
  for (;;) {
    bool markSeen = command == &root;
    for (const std::string& word : command->remaining(false)) {
      if (!markSeen && word == "--") {
        markSeen = true;
        continue;
      }
      words.push_back(word);
    }
    auto chosen = command->get_subcommands();
    if (chosen.empty()) return words;
    command = chosen.front();
  }
}

std::string wordName(std::size_t position, const std::string& option) {
  std::string name = "argument " + std::to_string(position);
  if (!option.empty()) name += " (the value of " + option + ")";
  return name;
}

WordNames::WordNames(const std::vector<std::string>& arguments, Context& context)
    : arguments_(arguments), context_(context) {}

WordNames::~WordNames() = default;

WordNames::Reading WordNames::read(std::size_t count) {
  if (!probe_) probe_ = std::make_unique<ToolTree>(context_);
  // A parse clears the options' results, not what the root's own members were given.
  probe_->extras = RootExtras{.help = probe_->extras.help};
  CLI::App& root = probe_->tree.root();
  std::vector<std::string> words(arguments_.rend() - static_cast<std::ptrdiff_t>(count),
                                 arguments_.rend());
  bool refused = false;
  try {
    root.parse(words);
  } catch (const CLI::Success&) {
  } catch (const CLI::RequiredError&) {
  } catch (const CLI::ArgumentMismatch&) {
  } catch (const CLI::ParseError&) {
    refused = true;
  } catch (const CLI::Error&) {
    // What was read so far is all that is asked for.
  }
  Reading reading{
      .leftOver = leftOver(root), .helpWords = probe_->extras.helpWords.size(), .refused = refused};
  if (count == 0) return reading;
  const std::string& last = arguments_[count - 1];
  for (const CLI::App* level = &CommandTree::selected(root); level != nullptr;
       level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      if (!option->nonpositional() || !CommandTree::takesValue(*option) || option->count() == 0) {
        continue;
      }
      const std::string name = CommandTree::displayName(*option);
      const std::string& value = option->results().back();
      const bool separate = count > 1 && arguments_[count - 2] == name && value == last;
      const bool joined = last.size() > name.size() && last.starts_with(name + "=") &&
                          value == std::string_view(last).substr(name.size() + 1);
      if (separate || joined) reading.valueOf = name;
    }
  }
  const std::size_t equals = last.find('=');
  const auto before = arguments_.begin() + static_cast<std::ptrdiff_t>(count - 1);
  if (last.starts_with("--") && equals != std::string::npos && reading.valueOf.empty() &&
      std::find(arguments_.begin(), before, "--") == before) {
    const std::string name = last.substr(0, equals);
    for (const CLI::App* level = &CommandTree::selected(root); level != nullptr;
         level = level->get_parent()) {
      for (const CLI::Option* option : level->get_options()) {
        if (option->nonpositional() && !CommandTree::takesValue(*option) &&
            CommandTree::displayName(*option) == name) {
          reading.flagWithValue = true;
        }
      }
    }
  }
  return reading;
}

std::string WordNames::word(std::size_t index) {
  return wordName(index + 1, read(index + 1).valueOf);
}

// "--" only ends the options: CLI11 keeps it in place of the words after it, so the first of
// those is named, or the mark when none follows.
std::string WordNames::leftOverMessage() {
  const auto leavesAWord = [&](std::size_t count) {
    const std::vector<std::string> words = read(count).leftOver;
    return std::any_of(words.begin(), words.end(), [](const auto& w) { return w != "--"; });
  };
  std::optional<std::size_t> position = shortestPrefix(arguments_.size(), leavesAWord);
  if (!position) {
    const auto mark = std::find(arguments_.begin(), arguments_.end(), "--");
    if (mark == arguments_.end()) return "an argument is unexpected";
    position = static_cast<std::size_t>(mark - arguments_.begin()) + 1;
    if (std::next(mark) != arguments_.end()) ++*position;
    return wordName(*position, "") + " is unexpected";
  }
  const std::string& word = arguments_[*position - 1];
  const auto before = arguments_.begin() + static_cast<std::ptrdiff_t>(*position - 1);
  const bool afterTheMark = std::find(arguments_.begin(), before, "--") != before;
  if (!afterTheMark && word.size() > 1 && word.front() == '-') {
    return wordName(*position, "") + " is an unknown option";
  }
  return wordName(*position, "") + " is unexpected";
}

std::optional<std::string> WordNames::flagValueMessage() {
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    if (arguments_[i].starts_with("--") && arguments_[i].find('=') != std::string::npos &&
        read(i + 1).flagWithValue) {
      return wordName(i + 1, "") + " gives a flag a value it cannot take";
    }
  }
  return std::nullopt;
}

std::size_t WordNames::refusedPosition() {
  return shortestPrefix(arguments_.size(), [&](std::size_t count) { return read(count).refused; })
      .value_or(arguments_.size());
}

std::size_t WordNames::helpWordPosition(std::size_t index) {
  return shortestPrefix(arguments_.size(),
                        [&](std::size_t count) { return read(count).helpWords > index; })
      .value_or(arguments_.size());
}

std::size_t WordNames::lastOptionValuePosition() {
  std::size_t position = arguments_.size();
  while (position > 1 && read(position).valueOf.empty()) --position;
  return position;
}

}  // namespace tavra::ctl
