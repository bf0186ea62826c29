// The tool's text for people reaches the terminal with its control characters spelled out,
// whichever command printed it; output for programs goes out as it is.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_context.h"
#include "support/services.h"
#include "support/temp_tree.h"
#include "tavra/platform/crypto.h"
#include "tavra/secret_envelope.h"
#include "tool_fixtures.h"

namespace tavra::test {
namespace {

using ctl::TerminalText;

// What `pieces` become when written one after the other through the escaping.
std::string escaped(const std::vector<std::string>& pieces) {
  std::ostringstream out;
  {
    const TerminalText text(out);
    for (const std::string& piece : pieces) out << piece;
  }
  return out.str();
}

TEST(TerminalTextTest, ControlCharactersAreSpelledOut) {
  struct Case {
    std::vector<std::string> pieces;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {{"plain text, caf\u00e9 \u2014 \u2713\n"}, "plain text, caf\u00e9 \u2014 \u2713\n"},
           {{"tab\tand line feed\n"}, "tab\tand line feed\n"},
           {{"\x1b[2J\x1b]0;title\x07"}, "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
           {{std::string("nul\0cr\rdel\x7f", 11)}, "nul\\u{0}cr\\u{d}del\\u{7f}"},
           {{"csi \xC2\x9B"
             "31m, nel \xC2\x85, nbsp \xC2\xA0"},
            "csi \\u{9b}31m, nel \\u{85}, nbsp \xC2\xA0"},
           // A C1 control split between two writes is still one control.
           {{"a\xC2",
             "\x9B"
             "b"},
            "a\\u{9b}b"},
           {{"a\xC2", "\xA9"}, "a\xC2\xA9"},
           {{"a\xC2", "\x1b"}, "a\\x{c2}\\u{1b}"},
           {{"end\xC2"}, "end\\x{c2}"},
           {{"\xC2\xC2\x9B"}, "\\x{c2}\\u{9b}"},
       }) {
    EXPECT_EQ(escaped(c.pieces), c.shown) << c.shown;
  }
}

// Characters that show nothing, or turn the text around them, would make it read other than it
// is; bytes that are no UTF-8 would reach the terminal as whatever it makes of them. Both are
// spelled out; every other character, emoji and variation selectors included, passes.
TEST(TerminalTextTest, InvisibleCharactersAndBytesThatAreNoUTF8AreSpelledOut) {
  struct Case {
    std::vector<std::string> pieces;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           // Bidirectional controls: embeddings, overrides, isolates, marks.
           {{"evil\u202Etxt.exe"}, "evil\\u{202e}txt.exe"},
           {{"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C"},
            "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{2066}\\u{2067}\\u{2068}\\u{2069}"
            "\\u{200e}\\u{200f}\\u{61c}"},
           // Zero-width and other format characters, separators, fillers.
           {{"co\u200Bdex \u200C\u200D\u2060\u2064\uFEFF\u00AD"},
            "co\\u{200b}dex \\u{200c}\\u{200d}\\u{2060}\\u{2064}\\u{feff}\\u{ad}"},
           {{"line\u2028para\u2029"}, "line\\u{2028}para\\u{2029}"},
           {{"\u115F\u1160\u3164\uFFA0\u034F|"}, "\\u{115f}\\u{1160}\\u{3164}\\u{ffa0}\\u{34f}|"},
           {{"tag\U000E0041"}, "tag\\u{e0041}"},
           // What people read passes: accents, dashes, symbols, emoji, variation selectors.
           {{"\u26A0\uFE0E caf\u00E9 \u2014 \u2192 \u00B7 \U0001F600 \u05E9\u05DC\u05D5\u05DD "
             "\u00A0"},
            "\u26A0\uFE0E caf\u00E9 \u2014 \u2192 \u00B7 \U0001F600 \u05E9\u05DC\u05D5\u05DD "
            "\u00A0"},
           // A character split between writes is still one character, an invisible one too.
           {{"a\xE2\x80", "\xAE", "b"}, "a\\u{202e}b"},
           {{"\xF0\x9F", "\x98", "\x80"}, "\U0001F600"},
           // Bytes that are no UTF-8: stray continuation bytes, bytes UTF-8 never uses, overlong
           // forms, surrogates, code points beyond U+10FFFF, a character broken off.
           {{"name\x9B.json"}, "name\\x{9b}.json"},
           {{"\x80\xBF\xC0\xC1\xF5\xFF"}, "\\x{80}\\x{bf}\\x{c0}\\x{c1}\\x{f5}\\x{ff}"},
           {{"\xC0\xAF\xE0\x80\xAF"}, "\\x{c0}\\x{af}\\x{e0}\\x{80}\\x{af}"},
           {{"\xED\xA0\x80"}, "\\x{ed}\\x{a0}\\x{80}"},
           {{"\xF4\x90\x80\x80"}, "\\x{f4}\\x{90}\\x{80}\\x{80}"},
           {{"\xE2\x80x\xE2\x80\xAE"}, "\\x{e2}\\x{80}x\\u{202e}"},
           {{"\xF0\x9F\x98", "\n"}, "\\x{f0}\\x{9f}\\x{98}\n"},
       }) {
    EXPECT_EQ(escaped(c.pieces), c.shown) << c.shown;
  }
}

TEST(TerminalTextTest, VerbatimOutputPassesUnchangedAndInOrder) {
  std::ostringstream out;
  {
    const TerminalText text(out);
    out << "\x1b"
        << "a\xC2";
    ctl::writeVerbatim(out, "\x1b\t\x7f\xC2\x9B");
    out << "\x07";
  }
  // The byte still waiting for the rest of its character when the verbatim bytes come is none.
  EXPECT_EQ(out.str(), "\\u{1b}a\\x{c2}\x1b\t\x7f\xC2\x9B\\u{7}");
  // Without the escaping in place the bytes are written all the same.
  std::ostringstream plain;
  ctl::writeVerbatim(plain, "\x1b");
  EXPECT_EQ(plain.str(), "\x1b");
}

TEST(TerminalTextTest, TheStreamIsGivenBackAsItWas) {
  std::ostringstream out;
  std::streambuf* original = out.rdbuf();
  out.setstate(std::ios::failbit);
  {
    const TerminalText text(out);
    EXPECT_TRUE(out.fail());
    out.clear();
    out << "\x1b";
  }
  EXPECT_EQ(out.rdbuf(), original);
  EXPECT_EQ(out.str(), "\\u{1b}");
}

// Every command that prints for people: ids, names, paths and messages from files and words
// reach the terminal with their control characters spelled out, on standard output and standard
// error alike.
class CommandOutputTest : public ::testing::Test {
 protected:
  // A catalog whose first harness's display name and the fragments' ids carry escape sequences.
  CommandOutputTest() {
    std::string catalog = toolCatalogJSON();
    catalog.replace(catalog.find("Alpha Code"), 10, R"(Alpha\u001b[31m Code)");
    catalog.replace(catalog.find(R"("vendor":"Example","status":"supported","outputs":[)"), 0,
                    R"("detect":{"processNames":["alpha"]},)");
    catalogPath = tree.write("catalog.json", catalog);
    fragment =
        tree.write("fragment.json", fragmentJSON(R"(team\u001b]0;owned\u0007)", 5,
                                                 R"({"alpha":{"settings":{"m":1},"nope":{}}})"));
    fake.context.makeDiscovery = [] {
      return Discovery(test::files(), test::processTable(), std::vector<Discovery::LocalUser>{},
                       std::vector<std::string>{});
    };
  }

  TempTree tree;
  FakeContext fake;
  std::string catalogPath;
  std::string fragment;
};

TEST_F(CommandOutputTest, NoCommandPrintsARawControlCharacter) {
  StatusReport report;
  report.timestamp = fake.now;
  report.catalogVersion = "1.0\x1b[8m";
  report.harnesses = {{"codex\x1b[2J", StatusReport::HarnessState::managed, {}, {}, {}, {}}};
  report.errors = {
      "/etc/\xC2\x9B"
      "31m: io: cannot write"};
  fake.context.statusPath = tree.write("status.json", report.encode());
  fake.context.localPass = [report] { return report; };
  const std::string bad = tree.write("bad\x1b[2J.json", "{");

  struct Case {
    std::vector<std::string> words;
    std::string shown;  // a part of the output, spelled out
  };
  for (const Case& c : std::vector<Case>{
           {{"validate", "--catalog", catalogPath, fragment},
            "team\\u{1b}]0;owned\\u{7}: unknown output alpha.nope"},
           {{"validate", "--catalog", catalogPath, bad}, "bad\\u{1b}[2J.json: invalid JSON"},
           {{"status"}, "codex\\u{1b}[2J: managed []\n"},
           {{"status", "--line"}, "catalog 1.0\\u{1b}[8m | managed codex\\u{1b}[2J"},
           {{"preview", "--catalog", catalogPath, fragment},
            "Fragments (highest priority first): team\\u{1b}]0;owned\\u{7}=5"},
           {{"preview", "--catalog", catalogPath, fragment}, "\u2500\u2500 Alpha\\u{1b}[31m Code"},
           {{"discover", "--catalog", catalogPath, "--all"}, "alpha (Alpha\\u{1b}[31m Code)"},
           {{"apply", "--local"}, "\u2717 /etc/\\u{9b}31m: io: cannot write\n"},
           {{"simulate", "--catalog", catalogPath, "--out", tree.path("out"), bad},
            "\u2717 " + tree.path("bad\\u{1b}[2J.json")},
       }) {
    const ToolResult result = fake.run(c.words);
    SCOPED_TRACE(c.words.front());
    EXPECT_EQ(result.output.find_first_of("\x1b\x07"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("\xC2\x9B"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output << result.errors;
  }

  // A message on standard error, quoting a path from the words.
  const std::string missing = tree.path("no\x1b[2J.json");
  const ToolResult error = fake.run({"validate", "--catalog", missing, fragment});
  EXPECT_EQ(error.status, 64);
  EXPECT_TRUE(error.errors.starts_with("Error: cannot read " + tree.path("no\\u{1b}[2J.json\n")))
      << error.errors;
}

// Text that would read other than it is (a right-to-left override, a zero-width space, a byte
// that is no UTF-8) is spelled out by every command that prints for people; JSON keeps it.
TEST_F(CommandOutputTest, NoCommandPrintsTextThatFoolsAReader) {
  StatusReport report;
  report.timestamp = fake.now;
  report.catalogVersion = "1.0";
  report.harnesses = {{"co\u200Bdex", StatusReport::HarnessState::managed, {}, {}, {}, {}}};
  report.errors = {"/etc/codex/\u202Elmot.exe: io: cannot write"};
  const std::string status = tree.write("status.json", report.encode());
  fake.context.statusPath = status;
  fake.context.localPass = [report] { return report; };
  // Words must be UTF-8; a folder's listing gives the names as they are.
  tree.write("inputs/bad\x9B\u2066.json", "{");
  const std::string inputs = tree.path("inputs");
  std::string catalog = toolCatalogJSON();
  catalog.replace(catalog.find("Alpha Code"), 10, "Alpha\u202E Code");
  catalog.replace(catalog.find(R"("vendor":"Example","status":"supported","outputs":[)"), 0,
                  R"("detect":{"processNames":["alpha"]},)");
  const std::string bidiCatalog = tree.write("bidi-catalog.json", catalog);
  const std::string zeroWidth = tree.write(
      "zw.json",
      fragmentJSON("te\u200Bam", 5, R"({"alpha":{"settings":{"m":"\u202E"},"nope":{}}})"));

  struct Case {
    std::vector<std::string> words;
    std::string shown;  // a part of the output, spelled out
  };
  for (const Case& c : std::vector<Case>{
           {{"status", "--file", status}, "co\\u{200b}dex: managed []\n"},
           {{"status", "--file", status}, "/etc/codex/\\u{202e}lmot.exe: io: cannot write"},
           {{"status", "--file", status, "--line"}, "managed co\\u{200b}dex"},
           {{"validate", "--catalog", catalogPath, inputs},
            "\u2717 " + tree.path("inputs/bad\\x{9b}\\u{2066}.json")},
           {{"validate", "--catalog", catalogPath, zeroWidth},
            "te\\u{200b}am: unknown output alpha.nope"},
           {{"preview", "--catalog", bidiCatalog, zeroWidth}, "\u2500\u2500 Alpha\\u{202e} Code"},
           {{"preview", "--catalog", catalogPath, zeroWidth}, "\"m\" : \"\\u{202e}\""},
           {{"discover", "--catalog", bidiCatalog, "--all"}, "alpha (Alpha\\u{202e} Code)"},
           {{"apply", "--local"}, "\u2717 /etc/codex/\\u{202e}lmot.exe: io: cannot write\n"},
           {{"simulate", "--catalog", catalogPath, "--out", tree.path("out"), inputs},
            "\u2717 " + tree.path("inputs/bad\\x{9b}\\u{2066}.json")},
       }) {
    const ToolResult result = fake.run(c.words);
    SCOPED_TRACE(c.words.front());
    for (const std::string raw : {"\u202E", "\u200B", "\u2066", "\x9B"}) {
      EXPECT_EQ(result.output.find(raw), std::string::npos) << result.output;
    }
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output << result.errors;
  }

  // A message on standard error, quoting a path from the words.
  const ToolResult error =
      fake.run({"validate", "--catalog", tree.path("no\u202E.json"), zeroWidth});
  EXPECT_EQ(error.status, 64);
  EXPECT_TRUE(error.errors.starts_with("Error: cannot read " + tree.path("no\\u{202e}.json\n")))
      << error.errors;

  // For programs the text stays as it is.
  const ToolResult json = fake.run({"status", "--file", status, "--json"});
  EXPECT_EQ(StatusReport::decode(json.output), report);
  EXPECT_NE(json.output.find("\u202E"), std::string::npos) << json.output;
}

TEST_F(CommandOutputTest, OutputForProgramsIsLeftAsItIs) {
  StatusReport report;
  report.timestamp = fake.now;
  report.harnesses = {
      {"codex\x1b\x7f\xC2\x9B", StatusReport::HarnessState::managed, {}, {}, {}, {}}};
  fake.context.statusPath = tree.write("status.json", report.encode());
  const ToolResult json = fake.run({"status", "--json"});
  EXPECT_NE(json.output.find("\"codex\\u001b\x7f\xC2\x9B\""), std::string::npos) << json.output;
  EXPECT_EQ(StatusReport::decode(json.output), report);

  const crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();
  const std::string keyFile = tree.write("org.key.pem", key.pem(), 0600);
  const std::string secret =
      "s\x1b[2Je\tc\x7fr\xC2\x9B"
      "et";
  const ToolResult opened = fake.run(
      {"decrypt", "--key", keyFile, SecretEnvelope::encrypt(secret, key.publicKey().x963())});
  EXPECT_EQ(opened.status, 0) << opened.errors;
  EXPECT_EQ(opened.output, secret + "\n");
}

}  // namespace
}  // namespace tavra::test
