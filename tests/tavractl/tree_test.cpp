// The command tree: every command and member as declared, help and usage, and how parse errors,
// help requests and the version reach the user.
#include <gtest/gtest.h>

#include "commands.h"
#include "expected_tree.h"
#include "fake_context.h"
#include "help.h"
#include "tavra/base64.h"
#include "tavra/platform/crypto.h"
#include "tavra/secret_envelope.h"
#include "tree.h"

namespace tavra::test {
namespace {

using ctl::CommandTree;

// Builds the full command tree once per test and looks commands up by their space-separated path,
// so each test can compare a command's description, members, help and usage with the expected
// tables.
class TreeTest : public ::testing::Test {
 protected:
  // The root is given the abstract "abstract", and the tests below leave the root's description
  // unchecked. The tree is built from fake.context, so fake must be declared before tree: members
  // are built in declaration order, and swapping the two fields would hand the tree a context that
  // does not exist yet.
  TreeTest() : tree("tavractl", "abstract", "0.2.1", fake.context) { ctl::declareCommands(tree); }

  // Walks a path such as "tavractl catalog sign" one word at a time from the root, moving to the
  // subcommand whose name equals the word. It gives nullptr as soon as a word names no subcommand.
  // An empty path, or one of a single word, gives the root itself.
  const CLI::App* find(const std::string& path) {
    const CLI::App* command = &tree.root();
    std::istringstream words(path);
    std::string word;
    // The first word is read and thrown away whatever it says; the walk always starts at the root.
    words >> word;  // the tool's own name
    while (words >> word) {
      const CLI::App* next = nullptr;
      for (const CLI::App* subcommand : CommandTree::subcommands(*command)) {
        // The loop does not stop at the first match, so if two subcommands shared a name the last
        // one would be taken.
        if (subcommand->get_name() == word) next = subcommand;
      }
      if (next == nullptr) return nullptr;
      command = next;
    }
    return command;
  }

  FakeContext fake;
  CommandTree tree;
};

// Turns a member into the kind words used by the expected tables: anything that is not
// nonpositional is "positional", and a named member is an "option" when it takes a value and a
// "flag" when it does not.
std::string kindOf(const CLI::Option& member) {
  if (!member.nonpositional()) return "positional";
  return CommandTree::takesValue(member) ? "option" : "flag";
}

TEST_F(TreeTest, EveryCommandHasItsAbstractAndMembersInOrder) {
  for (const auto& expected : expectedCommands()) {
    SCOPED_TRACE(expected.path);
    const CLI::App* command = find(expected.path);
    ASSERT_NE(command, nullptr);
    if (expected.path != "tavractl") {
      EXPECT_EQ(command->get_description(), expected.abstract);
    }

    // Members come back in the order they were declared, which is what lets the expected list be
    // compared index by index.
    std::vector<const CLI::Option*> members = CommandTree::members(*command);
    // The declared members come first; -h/--help (and --version on the root) close the list.
    const std::size_t extra = expected.path == "tavractl" ? 2 : 1;
    ASSERT_EQ(members.size(), expected.members.size() + extra);
    for (std::size_t i = 0; i < expected.members.size(); ++i) {
      const auto& want = expected.members[i];
      const CLI::Option& member = *members[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(kindOf(member), want.kind);
      // A named member is identified by its first long name, without dashes; a positional by its
      // name.
      EXPECT_EQ(member.nonpositional() ? member.get_lnames().front() : member.get_name(),
                want.name);
      EXPECT_TRUE(member.get_snames().empty()) << "long names only";
      EXPECT_EQ(CommandTree::isOptional(member), want.optional);
      EXPECT_EQ(CommandTree::isRepeating(member), want.repeating);
      EXPECT_EQ(member.get_description(), want.help);
    }
    // The last member of every command, the root included, is help, with the long name "help" and
    // the short name "h".
    EXPECT_EQ(members.back()->get_lnames(), std::vector<std::string>{"help"});
    EXPECT_EQ(members.back()->get_snames(), std::vector<std::string>{"h"});
  }
}

// Checks the listing order for the root and for the one nested group, catalog, against the
// declared order.
TEST_F(TreeTest, SubcommandsComeInDeclaredOrder) {
  std::vector<std::string> names;
  for (const CLI::App* command : CommandTree::subcommands(tree.root())) {
    names.push_back(command->get_name());
  }
  EXPECT_EQ(names, expectedSubcommands("tavractl"));
  names.clear();
  for (const CLI::App* command : CommandTree::subcommands(*find("tavractl catalog"))) {
    names.push_back(command->get_name());
  }
  EXPECT_EQ(names, expectedSubcommands("tavractl catalog"));
}

// The root must carry a version; every other command in the expected tables must not, so "status
// --version" is refused rather than answered.
TEST_F(TreeTest, OnlyTheRootHasAVersion) {
  EXPECT_NE(tree.root().get_version_ptr(), nullptr);
  for (const auto& expected : expectedCommands()) {
    if (expected.path == "tavractl") continue;
    EXPECT_EQ(find(expected.path)->get_version_ptr(), nullptr) << expected.path;
  }
}

// Help text carries "OVERVIEW: " and the abstract on a line of its own, a "USAGE: " line starting
// with the full path, and each member indented by two spaces. A positional is shown as "<name>"
// and a named member as "--name". Each member's help text ends a line.
TEST_F(TreeTest, HelpShowsAbstractUsageAndEveryMemberWithItsHelp) {
  for (const auto& expected : expectedCommands()) {
    SCOPED_TRACE(expected.path);
    const std::string help = ctl::helpText(tree, *find(expected.path));
    if (expected.path != "tavractl") {
      EXPECT_NE(help.find("OVERVIEW: " + expected.abstract + "\n"), std::string::npos);
    }
    EXPECT_NE(help.find("USAGE: " + expected.path), std::string::npos);
    for (const auto& member : expected.members) {
      const std::string label =
          member.kind == "positional" ? "<" + member.name + ">" : "--" + member.name;
      EXPECT_NE(help.find("  " + label), std::string::npos) << label;
      EXPECT_NE(help.find(member.help + "\n"), std::string::npos) << member.help;
    }
    // "  -h, --help" is 12 characters padded with 14 spaces, so help descriptions start at column
    // 27; the --version line in the root help is padded to the same width.
    EXPECT_NE(help.find("  -h, --help              Show help information.\n"), std::string::npos);
  }
}

// Every other command's discussion is the empty string. Simulate's is printed in the help text
// with a blank line before and after it, exactly as written, line breaks included.
TEST_F(TreeTest, OnlySimulateHasADiscussionShownWithItsLineBreaks) {
  for (const auto& expected : expectedCommands()) {
    const std::string& discussion = tree.discussion(*find(expected.path));
    if (expected.path == "tavractl simulate") {
      EXPECT_EQ(discussion, simulateDiscussion);
      EXPECT_NE(
          ctl::helpText(tree, *find(expected.path)).find("\n\n" + simulateDiscussion + "\n\n"),
          std::string::npos);
    } else {
      EXPECT_EQ(discussion, "") << expected.path;
    }
  }
}

// Usage wraps optional members in brackets, writes a repeating positional as "<name> ...", and
// gives options their value as "<name>". A command that only groups subcommands shows
// "<subcommand>" instead of members.
TEST_F(TreeTest, UsageMarksOptionalAndRepeatingMembers) {
  EXPECT_EQ(ctl::usageLine(*find("tavractl status")),
            "tavractl status [--json] [--check] [--line] [--file <file>]");
  EXPECT_EQ(ctl::usageLine(*find("tavractl simulate")),
            "tavractl simulate <paths> ... --catalog <catalog> --out <out> [--key <key>]");
  EXPECT_EQ(ctl::usageLine(*find("tavractl encrypt")),
            "tavractl encrypt [--cert <cert>] [--public-key <public-key>] [<value>]");
  EXPECT_EQ(ctl::usageLine(*find("tavractl catalog")), "tavractl catalog <subcommand>");
  EXPECT_EQ(ctl::usageLine(tree.root()), "tavractl <subcommand>");
}

// Each subcommand must start a line, after two spaces of indent, and be followed by a space. Each
// search starts where the previous name was found, so the names must also appear in declared
// order.
TEST_F(TreeTest, RootHelpListsTheSubcommandsAndTheHelpCommand) {
  const std::string help = ctl::helpText(tree, tree.root());
  std::size_t at = 0;
  for (const auto& name : expectedSubcommands("tavractl")) {
    std::size_t found = help.find("\n  " + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_NE(help.find("  See 'tavractl help <subcommand>' for detailed help.\n"),
            std::string::npos);
  EXPECT_NE(help.find("  --version               Show the version.\n"), std::string::npos);
}

// ---- The conventions of one invocation --------------------------------------------------------

struct InvocationCase {
  // Used as the name of the generated test, so it must stay a valid test name: letters, digits and
  // underscores only.
  std::string name;
  std::vector<std::string> words;
  // The exit status: 0 for help and version, 64 for every refused invocation here.
  int status;
  std::string outputStart;  // what standard output begins with
  std::string errors;       // the whole standard error
};

// Lets the test framework print a failing case by its name instead of dumping the struct's bytes;
// it is found because it sits in the same namespace as the type.
void PrintTo(const InvocationCase& c, std::ostream* out) {
  *out << c.name;
}

class InvocationTest : public ::testing::TestWithParam<InvocationCase> {};

// Each case runs in its own fake context. Standard output is checked only by its start, standard
// error as a whole.
TEST_P(InvocationTest, PrintsAndEndsAsExpected) {
  const InvocationCase& c = GetParam();
  FakeContext fake;
  ToolResult result = fake.run(c.words);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.output.substr(0, c.outputStart.size()), c.outputStart);
  // An empty prefix always matches, so an empty outputStart also demands that nothing at all was
  // printed.
  if (c.outputStart.empty()) {
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(result.errors, c.errors);
}

// The usage block that follows an error refused while parsing the status command.
const std::string statusUsage =
    "Usage: tavractl status [--json] [--check] [--line] [--file <file>]\n"
    "  See 'tavractl status --help' for more information.\n";
// The root usage block. It also follows refusals of a word that is not UTF-8, as ArgumentNotUTF8
// shows, even when the words name status.
const std::string rootUsage =
    "Usage: tavractl <subcommand>\n  See 'tavractl --help' for more information.\n";

// The last argument names each instantiated test after its case, so
// "Conventions/InvocationTest.PrintsAndEndsAsExpected/Version" reads in the output.
INSTANTIATE_TEST_SUITE_P(
    Conventions, InvocationTest,
    ::testing::Values(
        InvocationCase{"NoWordsShowsTheHelp", {}, 0, "OVERVIEW: Inspect and administer Tavra", ""},
        InvocationCase{"CatalogAloneShowsItsHelp",
                       {"catalog"},
                       0,
                       "OVERVIEW: Sign, verify and install vendor catalogs.\n",
                       ""},
        InvocationCase{"Version", {"--version"}, 0, "0.2.1\n", ""},
        InvocationCase{"SubcommandHasNoVersion",
                       {"status", "--version"},
                       64,
                       "",
                       "Error: argument 2 is an unknown option\n" + statusUsage},
        InvocationCase{"LongHelp", {"status", "--help"}, 0, "OVERVIEW: Show the result", ""},
        InvocationCase{"ShortHelp", {"apply", "-h"}, 0, "OVERVIEW: Ask the daemon", ""},
        InvocationCase{"HelpSubcommand", {"help", "simulate"}, 0, "OVERVIEW: Run a complete", ""},
        InvocationCase{"HelpOfANestedCommand",
                       {"help", "catalog", "sign"},
                       0,
                       "OVERVIEW: Sign catalog.json, writing catalog.json.sig.\n",
                       ""},
        InvocationCase{"HelpWithoutWordsIsTheRootHelp", {"help"}, 0, "OVERVIEW: Inspect", ""},
        InvocationCase{"HelpOfAnUnknownCommand",
                       {"help", "bogus"},
                       64,
                       "",
                       "Error: argument 2 is not a subcommand\n"
                       "Usage: tavractl help [<subcommands> ...]\n"
                       "  See 'tavractl help --help' for more information.\n"},
        InvocationCase{
            "UnknownCommand", {"bogus"}, 64, "", "Error: argument 1 is unexpected\n" + rootUsage},
        InvocationCase{"UnknownOption",
                       {"status", "--bogus"},
                       64,
                       "",
                       "Error: argument 2 is an unknown option\n" + statusUsage},
        InvocationCase{"NoShortNamesForMembers",
                       {"status", "-j"},
                       64,
                       "",
                       "Error: argument 2 is an unknown option\n" + statusUsage},
        InvocationCase{"UnexpectedPositional",
                       {"status", "extra"},
                       64,
                       "",
                       "Error: argument 2 is unexpected\n" + statusUsage},
        InvocationCase{"OptionWithoutItsValue",
                       {"status", "--file"},
                       64,
                       "",
                       "Error: Missing value for '--file <file>'\n" + statusUsage},
        InvocationCase{"MissingRequiredOption",
                       {"simulate", "a.json", "--out", "o"},
                       64,
                       "",
                       "Error: Missing expected argument '--catalog <catalog>'\n"
                       "Usage: tavractl simulate <paths> ... --catalog <catalog> --out <out> "
                       "[--key <key>]\n"
                       "  See 'tavractl simulate --help' for more information.\n"},
        InvocationCase{"MissingPositional",
                       {"validate"},
                       64,
                       "",
                       "Error: Missing expected argument '<paths> ...'\n"
                       "Usage: tavractl validate <paths> ... [--catalog <catalog>]\n"
                       "  See 'tavractl validate --help' for more information.\n"},
        InvocationCase{"ArgumentNotUTF8",
                       {"status", "--file", "caf\xE9"},
                       64,
                       "",
                       "Error: argument 3 (the value of --file) is not valid UTF-8\n" + rootUsage},
        InvocationCase{"UnknownCompletionShell",
                       {"--generate-completion-script", "tcsh"},
                       64,
                       "",
                       "Error: argument 2 (the value of --generate-completion-script) is not a "
                       "shell with completions (bash, zsh, fish)\n" +
                           rootUsage},
        InvocationCase{
            "CompletionScriptWithoutItsShell",
            {"--generate-completion-script"},
            64,
            "",
            "Error: Missing value for '--generate-completion-script <shell>'\n" + rootUsage},
        InvocationCase{"WordsAfterTheEndOfOptions",
                       {"--", "status"},
                       64,
                       "",
                       "Error: argument 2 is unexpected\n" + rootUsage}),
    [](const ::testing::TestParamInfo<InvocationCase>& test) { return test.param.name; });

// A refused invocation: status 64, nothing printed, and "Error: <message>" as the first line of
// the errors (the usage follows).
ToolResult expectUsageError(const std::vector<std::string>& words, const std::string& message) {
  FakeContext fake;
  ToolResult result = fake.run(words);
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.output, "");
  // Only the first line of the errors is compared, since the usage that follows differs between
  // commands. If the errors held no newline, find gives npos and the whole text is compared.
  EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), "Error: " + message);
  return result;
}

// A flag is given or not: a value joined to it is refused, so that "--check=false" cannot
// quietly switch the check off.
TEST(InvocationTest, AFlagGivenAValueIsRefused) {
  // Arguments are counted from 1, starting with the first word after the tool's name. In "status
  // --check=false --line", "status" is argument 1, so the refused word is argument 2.
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"status", "--check=false", "--line"},
            "argument 2 gives a flag a value it cannot take"},
           {{"status", "--line", "--check=0"}, "argument 3 gives a flag a value it cannot take"},
           {{"status", "--json=1"}, "argument 2 gives a flag a value it cannot take"},
           {{"discover", "--all=no"}, "argument 2 gives a flag a value it cannot take"},
           {{"apply", "--local=false"}, "argument 2 gives a flag a value it cannot take"},
           {{"profile", "in.json", "--settings=off"},
            "argument 3 gives a flag a value it cannot take"},
           {{"--experimental-dump-help=0"}, "argument 1 gives a flag a value it cannot take"},
           {{"status", "--line=true", "--check"}, "argument 2 gives a flag a value it cannot take"},
           {{"status", "--line", "--check=yes"}, "argument 3 gives a flag a value it cannot take"},
       }) {
    // The last word tells the cases apart in the failure trace.
    SCOPED_TRACE(c.words.back());
    expectUsageError(c.words, c.message);
  }
  // The bare flag is the flag given; an option's value may still hold "=", and the word after
  // an option is its value whatever it looks like.
  FakeContext fake;
  // Status 1, not 64, shows the bare flags were accepted and the command itself ran.
  EXPECT_EQ(fake.run({"status", "--line", "--check"}).status, 1);
  // The option's value is split from its name at the first "=" only, so "a=b" is taken whole as
  // the file and parsing succeeds.
  EXPECT_EQ(fake.run({"status", "--line", "--file=a=b"}).output, "no-status\n");
  // "--check=false" directly after --file is taken as the file's value, not refused as a flag
  // given a value.
  EXPECT_EQ(fake.run({"status", "--line", "--file", "--check=false"}).output, "no-status\n");
}

// "status" would name a subcommand at the root, but inside encrypt it fills the value positional.
TEST(InvocationTest, APositionalThatIsACommandNameStaysAPositional) {
  FakeContext fake;
  const crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();
  // "status" is the secret here, not the status command.
  ToolResult result =
      fake.run({"encrypt", "--public-key", base64::encode(key.publicKey().x963()), "status"});
  EXPECT_EQ(result.errors, "");
  // Encrypt prints the envelope followed by a newline; the newline is removed before the envelope
  // is opened again.
  ASSERT_TRUE(result.output.ends_with("\n")) << result.output;
  result.output.pop_back();
  EXPECT_EQ(SecretEnvelope::decrypt(result.output, InMemoryKeyProvider({key})), "status");
}

// After "--", words that start with one or two dashes, and even "--help=no", are taken as the
// value rather than as options or a help request.
TEST(InvocationTest, AfterTheEndOfOptionsEveryWordIsAPositional) {
  FakeContext fake;
  const crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();
  const std::string publicKey = base64::encode(key.publicKey().x963());
  for (const std::string secret :
       {"plain", "-starts-with-a-dash", "--looks-like-an-option", "--help=no"}) {
    ToolResult result = fake.run({"encrypt", "--public-key", publicKey, "--", secret});
    EXPECT_EQ(result.status, 0) << secret;
    EXPECT_EQ(result.errors, "") << secret;
    ASSERT_TRUE(result.output.ends_with("\n")) << result.output;
    result.output.pop_back();
    EXPECT_EQ(SecretEnvelope::decrypt(result.output, InMemoryKeyProvider({key})), secret);
  }
  // Words that no positional takes are still refused.
  ToolResult extra = fake.run({"encrypt", "--public-key", publicKey, "--", "one", "two"});
  EXPECT_EQ(extra.status, 64);
  EXPECT_EQ(extra.errors.substr(0, extra.errors.find('\n')), "Error: argument 6 is unexpected");
  // Status takes no positional at all, so the first word after "--" is already refused.
  ToolResult none = fake.run({"status", "--", "x"});
  EXPECT_EQ(none.status, 64);
  EXPECT_EQ(none.errors.substr(0, none.errors.find('\n')), "Error: argument 3 is unexpected");
}

// The path reaches validate as a file to read, and the refusal comes from not finding it. Unlike a
// refused word, a path that is not found is quoted, and the status is still 64.
TEST(InvocationTest, AFragmentPathThatStartsWithADashFollowsTheEndOfOptions) {
  FakeContext fake;
  ToolResult result = fake.run({"validate", "--", "-missing.json"});
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), "Error: -missing.json not found");
}

// A word the tool refuses may be a secret typed where a value goes; the message names the word
// by its place (and by the option it is the value of), for every command alike, and never
// quotes it, not even in part.
TEST(InvocationTest, ARefusedWordIsNamedByItsPlaceAndNeverQuoted) {
  // The secret followed by a lone lead byte with nothing after it, so the word cannot be UTF-8.
  const std::string secret = "S3CRET";
  const std::string notUTF8 = secret + "\xE4";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"encrypt", "--cert", "c.pem", notUTF8}, "argument 4 is not valid UTF-8"},
           {{"encrypt", "--public-key", notUTF8},
            "argument 3 (the value of --public-key) is not valid UTF-8"},
           {{"encrypt", "--public-key=" + notUTF8},
            "argument 2 (the value of --public-key) is not valid UTF-8"},
           {{"decrypt", "--key", "k.pem", notUTF8}, "argument 4 is not valid UTF-8"},
           {{"profile", "in.json", "--name", notUTF8},
            "argument 4 (the value of --name) is not valid UTF-8"},
           {{"simulate", "a.json", notUTF8, "--catalog", "c.json", "--out", "o"},
            "argument 3 is not valid UTF-8"},
           {{"catalog", "sign", notUTF8, "--key", "k"}, "argument 3 is not valid UTF-8"},
           {{"status", "--file", "report.json", "--json", notUTF8},
            "argument 5 is not valid UTF-8"},
           // A secret of several words, given unquoted: the second one is left over.
           {{"encrypt", "--public-key", "k", "correct", secret}, "argument 5 is unexpected"},
           // The same word twice: the second is the one refused.
           {{"encrypt", secret, secret}, "argument 3 is unexpected"},
           {{"encrypt", "--public-key", "k", "--", "one", secret}, "argument 6 is unexpected"},
           {{"encrypt", "--public-key", "k", "--" + secret}, "argument 4 is an unknown option"},
           {{"encrypt", "--public-key", "k", "-" + secret}, "argument 4 is an unknown option"},
           {{"status", "--json=" + secret}, "argument 2 gives a flag a value it cannot take"},
           {{"--experimental-dump-help=" + secret},
            "argument 1 gives a flag a value it cannot take"},
           {{secret}, "argument 1 is unexpected"},
           {{"catalog", secret}, "argument 2 is unexpected"},
           {{"help", "catalog", secret}, "argument 3 is not a subcommand"},
           {{"--generate-completion-script", secret},
            "argument 2 (the value of --generate-completion-script) is not a shell with "
            "completions (bash, zsh, fish)"},
       }) {
    SCOPED_TRACE(c.words.back());
    // Each case also goes through expectUsageError's checks: status 64, nothing printed, and the
    // expected first line.
    const ToolResult result = expectUsageError(c.words, c.message);
    // Not even the first two characters of the secret may appear anywhere in standard error, the
    // usage lines included.
    EXPECT_EQ(result.errors.find("S3"), std::string::npos) << result.errors;
  }
}

}  // namespace
}  // namespace tavra::test
