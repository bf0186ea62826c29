/*
 * Pins the path policy's rules by example. canonical rewrites only the three aliased roots /etc,
 * /var and /tmp to their /private form. A policy built from two prefix lists canonicalises both
 * and keeps them in order. check returns the canonical path, or throws a pathNotAllowed error
 * whose description names the path and, where one applies, the reason. The system's own reserved
 * places are refused even when a prefix would allow them, whatever their spelling. Folder prefixes
 * match only what lies below them, and file prefixes match exactly.
 */
#include "tavra/path_policy.h"

#include <gtest/gtest.h>

#include "tavra/error.h"
#include "tavra/support_layout.h"

namespace tavra {
namespace {

// Only a whole leading component is rewritten, so /etcetera and //etc/x keep their text. An
// uppercase /ETC is not matched. A path already under /private and a relative path pass through
// unchanged, and the empty path maps to itself.
TEST(PathPolicyTest, CanonicalPrefixesOnlyTheThreeAliasedRoots) {
  const std::pair<std::string, std::string> cases[] = {
      {"/etc", "/private/etc"},
      {"/etc/codex/config.toml", "/private/etc/codex/config.toml"},
      {"/var/folders/x", "/private/var/folders/x"},
      {"/tmp", "/private/tmp"},
      {"/tmp/", "/private/tmp/"},
      {"/etcetera", "/etcetera"},
      {"/private/etc/x", "/private/etc/x"},
      {"etc/x", "etc/x"},
      {"/Users/a", "/Users/a"},
      {"/ETC/x", "/ETC/x"},
      {"//etc/x", "//etc/x"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(PathPolicy::canonical(path), expected) << path;
  }
}

// The test fixes the order as well as the set. Four entries end in "/" and act as folders. The
// last has no final "/", so it admits only that one exact file (see
// ClaudeDesktopFileIsExactAndItsBackupNameIsNot).
TEST(PathPolicyTest, BuiltInPrefixesInOrder) {
  EXPECT_EQ(PathPolicy::builtInPrefixes(),
            (std::vector<std::string>{
                "/Library/Application Support/ClaudeCode/",
                "/Library/Application Support/opencode/",
                "/Library/Application Support/GeminiCli/",
                "/private/etc/codex/",
                "/Library/Managed Preferences/com.anthropic.claudefordesktop.plist",
            }));
}

// The first list comes first, then the second, and each entry is canonicalised on its own. The
// repeated /x stays twice and " /y " keeps its blanks, so entries are neither trimmed,
// deduplicated nor checked for being absolute.
TEST(PathPolicyTest, InitCanonicalisesBothListsInOrderWithoutDeduplicating) {
  const PathPolicy policy({"/etc/a/", "/x"}, {"/tmp/agents/", "/x", " /y "});
  EXPECT_EQ(policy.prefixes(), (std::vector<std::string>{"/private/etc/a/", "/x",
                                                         "/private/tmp/agents/", "/x", " /y "}));
}

// One row of CheckTable. allowed decides which way the row is tested: by the value check returns,
// or by the error it throws.
struct CheckCase {
  std::string path;
  std::string result;  // the canonical form returned, or the full error text
  bool allowed;
};

// Built-in prefixes plus three of the caller's own: a folder, an exact file, and the whole
// managed-preferences folder. With that folder allowed, the reserved rows show that reservation
// wins over an allowing prefix.
TEST(PathPolicyTest, CheckTable) {
  const std::string support = "/Library/Application Support/Tavra";
  const std::string prefs = "/Library/Managed Preferences";
  const PathPolicy policy(PathPolicy::builtInPrefixes(),
                          {"/tmp/agents/", "/opt/one.json", prefs + "/"});
  // A relative, empty or dot-segment path fails the shape check with its own reason. A doubled "/"
  // or a name that merely starts with dots is accepted as written. Reserved names are refused with
  // the reserved reason. A folder's own name, another letter case, or anything past or beside an
  // exact file gets the bare "path not allowed" text.
  const CheckCase cases[] = {
      {"/etc/codex/config.toml", "/private/etc/codex/config.toml", true},
      {"codex/config.toml",
       "path not allowed: codex/config.toml: must be an absolute, normalised path", false},
      {"", "path not allowed: : must be an absolute, normalised path", false},
      {"/Library/Application Support/ClaudeCode/../Tavra/state.json",
       "path not allowed: /Library/Application Support/ClaudeCode/../Tavra/state.json: must be "
       "an absolute, normalised path",
       false},
      {"/Library/Application Support/ClaudeCode/./x.json",
       "path not allowed: /Library/Application Support/ClaudeCode/./x.json: must be an "
       "absolute, normalised path",
       false},
      {"/Library/Application Support/ClaudeCode/..",
       "path not allowed: /Library/Application Support/ClaudeCode/..: must be an absolute, "
       "normalised path",
       false},
      {"/Library/Application Support/ClaudeCode//x.json",
       "/Library/Application Support/ClaudeCode//x.json", true},
      {"/Library/Application Support/ClaudeCode/.x/..y",
       "/Library/Application Support/ClaudeCode/.x/..y", true},
      {"/Library/Application Support/ClaudeCode/sub/",
       "/Library/Application Support/ClaudeCode/sub/", true},
      {supportLayout::stateFile(support),
       "path not allowed: " + supportLayout::stateFile(support) + ": reserved for Tavra", false},
      {prefs + "/com.zelkorandin.tavra.policy.team.plist",
       "path not allowed: " + prefs +
           "/com.zelkorandin.tavra.policy.team.plist: reserved for Tavra",
       false},
      {prefs + "/com.zelkorandin.tavra.plist",
       "path not allowed: " + prefs + "/com.zelkorandin.tavra.plist: reserved for Tavra", false},
      {prefs + "/com.zelkorandin.tavrax",
       "path not allowed: " + prefs + "/com.zelkorandin.tavrax: reserved for Tavra", false},
      {prefs + "/com.other.plist", prefs + "/com.other.plist", true},
      {prefs + "/com.anthropic.claudefordesktop.plist",
       prefs + "/com.anthropic.claudefordesktop.plist", true},
      {"/Library/Application Support/ClaudeCode",
       "path not allowed: /Library/Application Support/ClaudeCode", false},
      {"/library/application support/claudecode/x",
       "path not allowed: /library/application support/claudecode/x", false},
      {"/tmp/agents/a.json", "/private/tmp/agents/a.json", true},
      {"/private/tmp/agents/a.json", "/private/tmp/agents/a.json", true},
      {"/opt/one.json", "/opt/one.json", true},
      {"/opt/one.json.bak", "path not allowed: /opt/one.json.bak", false},
      {"/opt/one.json/x", "path not allowed: /opt/one.json/x", false},
  };
  // Allowed rows compare the returned canonical text. The rest must throw, and a missing throw is
  // recorded as a failure without stopping the loop.
  for (const auto& c : cases) {
    if (c.allowed) {
      EXPECT_EQ(policy.check(c.path), c.result) << c.path;
      continue;
    }
    try {
      policy.check(c.path);
      ADD_FAILURE() << c.path << " was allowed";
    } catch (const TavraError& error) {
      // Both the kind and the full description are compared, so a refusal for the wrong reason
      // fails the row too.
      EXPECT_EQ(error.kind(), TavraError::Case::pathNotAllowed) << c.path;
      EXPECT_EQ(error.description(), c.result) << c.path;
    }
  }
}

// The built-in desktop plist entry has no final "/", so it matches by whole text. The file itself
// passes unchanged, and the same name with ".bak" appended is refused.
TEST(PathPolicyTest, ClaudeDesktopFileIsExactAndItsBackupNameIsNot) {
  const PathPolicy policy(PathPolicy::builtInPrefixes(), {});
  const std::string file = "/Library/Managed Preferences/com.anthropic.claudefordesktop.plist";
  EXPECT_EQ(policy.check(file), file);
  EXPECT_THROW(policy.check(file + ".bak"), TavraError);
}

// A "/" prefix allows every absolute path, yet the status file inside the support folder is still
// refused. Reservation is applied regardless of what the prefixes allow.
TEST(PathPolicyTest, ReservedEvenWhenASupportFolderIsAllowed) {
  const PathPolicy policy({}, {"/Library/Application Support/", "/"});
  EXPECT_THROW(policy.check(supportLayout::statusFile("/Library/Application Support/Tavra")),
               TavraError);
  // The support directory itself, without a final "/", is not the reserved folder text.
  EXPECT_EQ(policy.check("/Library/Application Support/Tavra"),
            "/Library/Application Support/Tavra");
  // Outside the reserved places, the catch-all "/" prefix lets any absolute path through
  // unchanged.
  EXPECT_EQ(policy.check("/anything"), "/anything");
}

// The system's own places are one file or folder however their path is spelled: a doubled "/"
// reaches the same file, and so does another letter case on a Mac's case-insensitive disk.
TEST(PathPolicyTest, ReservedWhateverTheSpelling) {
  const PathPolicy policy({}, {"/Library/Application Support/", "/Library/Managed Preferences/"});
  for (const std::string path : {
           "/Library/Application Support//Tavra/state.json",
           "/Library/Application Support/Tavra//applied/x",
           "/Library//Application Support/Tavra/status.json",
           "/Library/Application Support/tavra/state.json",
           "/LIBRARY/application support/TAVRA/state.json",
           "/Library/Managed Preferences//com.zelkorandin.tavra.plist",
           "/Library/Managed Preferences/COM.Zelkorandin.Tavra.policy.team.plist",
       }) {
    // isReserved is static and needs no policy, so it is asked alongside check. check must give
    // the reserved reason while quoting the path as it was passed in, not normalised.
    EXPECT_TRUE(PathPolicy::isReserved(path)) << path;
    try {
      policy.check(path);
      ADD_FAILURE() << path << " was allowed";
    } catch (const TavraError& error) {
      EXPECT_EQ(error.description(), "path not allowed: " + path + ": reserved for Tavra");
    }
  }
  // In the support folder the reserved part is a whole folder name, so a sibling named Tavra2 is
  // free. In the preferences folder a name shorter than the reserved stem is free.
  EXPECT_FALSE(PathPolicy::isReserved("/Library/Application Support/Tavra2/x"));
  EXPECT_FALSE(PathPolicy::isReserved("/Library/Managed Preferences/com.zelkorandin.tav"));
  EXPECT_EQ(policy.check("/Library/Application Support/Tavra2/x"),
            "/Library/Application Support/Tavra2/x");
}

// A folder entry allows what lies below the folder, not the folder's own name: a file written
// there would stand outside the folder, in its parent.
TEST(PathPolicyTest, AFolderEntryDoesNotAllowTheFolderItself) {
  // Each folder is tried with one and with two final slashes, through the /tmp alias and through
  // the /private form; all are refused with the bare text. A doubled slash further in is fine, and
  // the result is canonicalised.
  const PathPolicy policy(PathPolicy::builtInPrefixes(), {"/tmp/agents/"});
  for (const std::string path :
       {"/Library/Application Support/ClaudeCode/", "/Library/Application Support/ClaudeCode//",
        "/tmp/agents/", "/private/tmp/agents//"}) {
    try {
      policy.check(path);
      ADD_FAILURE() << path << " was allowed";
    } catch (const TavraError& error) {
      EXPECT_EQ(error.description(), "path not allowed: " + path);
    }
  }
  EXPECT_EQ(policy.check("/tmp/agents//a.json"), "/private/tmp/agents//a.json");
}

// The support folder itself is not reserved, only what lies inside it. Any preferences name that
// starts with the reserved stem is reserved, with or without a .plist suffix. The reservation is
// tied to the absolute /Library location, so the same layout under another root is an ordinary
// path.
TEST(PathPolicyTest, IsReservedNamesTheSystemsOwnPlaces) {
  EXPECT_TRUE(
      PathPolicy::isReserved(supportLayout::stateFile("/Library/Application Support/Tavra")));
  EXPECT_TRUE(PathPolicy::isReserved("/Library/Managed Preferences/com.zelkorandin.tavra.plist"));
  EXPECT_TRUE(PathPolicy::isReserved("/Library/Managed Preferences/com.zelkorandin.tavrax"));
  EXPECT_FALSE(PathPolicy::isReserved("/Library/Application Support/Tavra"));
  EXPECT_FALSE(PathPolicy::isReserved("/Library/Application Support/ClaudeCode/x.json"));
  EXPECT_FALSE(PathPolicy::isReserved(
      supportLayout::stateFile("/work/sim/Library/Application Support/Tavra")));
}

// With no prefixes every check fails. An empty entry does not act as a match-all prefix either.
TEST(PathPolicyTest, EmptyPolicyAllowsNothing) {
  const PathPolicy policy({}, {});
  EXPECT_THROW(policy.check("/a"), TavraError);
  const PathPolicy withEmptyEntry({""}, {});
  EXPECT_THROW(withEmptyEntry.check("/a"), TavraError);
}

}  // namespace
}  // namespace tavra
