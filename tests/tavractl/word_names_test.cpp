// Naming a refused word: every probe parses a prefix of the words on one tree built once, so an
// answer must not depend on the prefixes parsed before it.
#include "word_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_context.h"

namespace tavra::test {
namespace {

using ctl::WordNames;
using Question = std::function<std::string(WordNames&)>;

// Every question, on each word where a question takes one.
std::vector<Question> questions(std::size_t words) {
  std::vector<Question> all = {
      [](WordNames& names) { return names.leftOverMessage(); },
      [](WordNames& names) { return names.flagValueMessage().value_or("none"); },
      [](WordNames& names) { return std::to_string(names.refusedPosition()); },
      [](WordNames& names) { return std::to_string(names.lastOptionValuePosition()); },
  };
  for (std::size_t i = 0; i < words; ++i) {
    all.push_back([i](WordNames& names) { return names.word(i); });
    all.push_back([i](WordNames& names) { return std::to_string(names.helpWordPosition(i)); });
  }
  return all;
}

TEST(WordNamesTest, AnAnswerDoesNotDependOnTheQuestionsAskedBefore) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"help", "catalog", "nope"},
           {"help", "status"},
           {"status", "--json=yes", "--file", "f"},
           {"simulate", "a.json", "--out", "o", "extra", "--bogus"},
           {"--generate-completion-script", "tcsh"},
           {"catalog", "sign", "a", "--key", "k", "b"},
           {"encrypt", "--public-key", "k", "--", "one", "two"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(words));
    FakeContext fake;
    const std::vector<Question> asked = questions(words.size());
    std::vector<std::string> alone;
    for (const Question& question : asked) {
      WordNames names(words, fake.context);
      alone.push_back(question(names));
    }
    // The same questions of one object, last first, and then again first to last.
    WordNames shared(words, fake.context);
    std::vector<std::string> backwards;
    for (auto question = asked.rbegin(); question != asked.rend(); ++question) {
      backwards.push_back((*question)(shared));
    }
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, alone);
    std::vector<std::string> again;
    for (const Question& question : asked) again.push_back(question(shared));
    EXPECT_EQ(again, alone);
  }
}

TEST(WordNamesTest, NamesTheWordByItsPlaceAndItsOption) {
  FakeContext fake;
  const std::vector<std::string> words = {"help", "catalog", "nope"};
  WordNames help(words, fake.context);
  // Each is found after parsing longer prefixes, whose help words the shorter ones do not have.
  EXPECT_EQ(help.helpWordPosition(0), 2u);
  EXPECT_EQ(help.helpWordPosition(1), 3u);
  const std::vector<std::string> simulate = {"simulate", "a.json", "--out", "o", "--out=p"};
  WordNames names(simulate, fake.context);
  EXPECT_EQ(names.word(1), "argument 2");
  EXPECT_EQ(names.word(3), "argument 4 (the value of --out)");
  EXPECT_EQ(names.word(4), "argument 5 (the value of --out)");
  EXPECT_EQ(names.lastOptionValuePosition(), 5u);
}

}  // namespace
}  // namespace tavra::test
