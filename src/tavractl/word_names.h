// Naming a word of the command line that the tool refuses.
//
// Why: a word of the command line is never echoed in a message, since any word may be a secret
// (a token pasted as an option's value, a key given in the wrong place). A refused word is named
// by its position instead, "argument 3" for the third word after the program name, and by the
// option whose value it is, if any.
//
// How: the parser decides on each word from the words before it, so the position of the first
// word that makes the parser refuse, or leave a word over, is the shortest prefix of the words
// for which it does; it is found by parsing prefixes again. Those parses run on a tree of their
// own, built on first use and reused for every prefix, so that the tree the command runs on
// keeps its parse. Single-threaded; `arguments` and `context` must outlive the object.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "tool_tree.h"

namespace tavra::ctl {

// The words nobody took, in the chain of parsed commands from the root down.
std::vector<std::string> leftOver(const CLI::App& root);

// "argument 3", or "argument 3 (the value of --file)" when `option` is not empty.
std::string wordName(std::size_t position, const std::string& option);

class WordNames {
 public:
  WordNames(const std::vector<std::string>& arguments, Context& context);
  ~WordNames();
  WordNames(const WordNames&) = delete;
  WordNames& operator=(const WordNames&) = delete;

  // The word at `index` (from 0), named with the option whose value it is, if any.
  std::string word(std::size_t index);
  // The first word nobody took: "argument N is unexpected" or "... is an unknown option".
  std::string leftOverMessage();
  // The refusal of the first word that joins a value to a flag ("--check=false"), if any.
  std::optional<std::string> flagValueMessage();

  // Positions, from 1. The first word the parser refused for what it holds; the last word when
  // none is found.
  std::size_t refusedPosition();
  // The help subcommand's word at `index` (from 0) of its words; the last word when not found.
  std::size_t helpWordPosition(std::size_t index);
  // The last word that is an option's value; the first word when none is.
  std::size_t lastOptionValuePosition();

 private:
  struct Reading;
  Reading read(std::size_t count);

  const std::vector<std::string>& arguments_;
  Context& context_;
  std::unique_ptr<ToolTree> probe_;
};

}  // namespace tavra::ctl
