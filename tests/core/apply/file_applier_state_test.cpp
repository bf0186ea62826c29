/*
 * Tests how the applier's saved state is encoded, decoded and loaded. They check the exact JSON
 * bytes the encoder writes, round trips through the shared encoder and decoder, and the malformed
 * documents the decoder refuses with DecodingError. On disk, a refused document loads as the empty
 * state and is left unchanged, and entries stored under other spellings of a path fold onto one
 * key. A saved state must also read back as plain JSON in Python with mode 0600, and an unreadable
 * state file stops an apply before anything changes. `at` and `sampleState` supply the fixed
 * values that several tests compare against.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/applier_tree.h"
#include "support/faulty_file_system.h"
#include "support/python.h"
#include "support/services.h"
#include "support/thrown.h"
#include "tavra/error.h"
#include "tavra/file_applier.h"

namespace tavra {
namespace {

using Action = FileApplier::Action;
using DecodingError = FileApplier::DecodingError;

// Builds a Date on one fixed UTC day at the given hour and minute, so at(10, 30) encodes as the
// "...T10:30:00Z" string in the expected JSON below.
Date at(int hour, int minute = 0) {
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{hour} +
         std::chrono::minutes{minute};
}

FileApplier::State sampleState() {
  FileApplier::State state;
  // Positional order is harnessID, outputID, sha256, backupPath, appliedCopyPath, managedSince,
  // lastWritten, driftCorrections, as the expected JSON in the next test confirms key by key.
  state.entries["/opt/a/x.json"] = {
      "h", "o", std::string(64, 'a'), "/s/backups/b.bak", "/s/applied/c", at(9), at(10, 30), 2};
  // No backup here, so the encoded entry must leave the backupPath key out entirely rather than
  // write null.
  state.entries["/opt/b"] = {"g",   "p", std::string(64, 'b'), std::nullopt, "/s/applied/d", at(9),
                             at(9), 0};
  // Set explicitly because an unset list is omitted from the encoding: the empty State encodes
  // with "entries" alone.
  state.createdDirectories = std::vector<std::string>{"/opt/a"};
  return state;
}

TEST(FileApplierStateTest, ActionRawValues) {
  const std::pair<Action, const char*> cases[] = {
      {Action::unchanged, "unchanged"},
      {Action::created, "created"},
      {Action::updated, "updated"},
      {Action::driftCorrected, "driftCorrected"},
      {Action::restoredBackup, "restoredBackup"},
      {Action::removed, "removed"},
      {Action::wouldWrite, "wouldWrite"},
      {Action::wouldRemove, "wouldRemove"},
  };
  // Each action must map to its raw string and back, so adding an Action needs a row here.
  for (const auto& [action, raw] : cases) {
    EXPECT_EQ(rawValue(action), raw);
    EXPECT_EQ(fromRawValue<Action>(raw), action);
  }
  // Matching is exact: a different case, a prefix, a trailing space, the empty string or an
  // unknown word all give no Action.
  for (const char* other : {"", "Unchanged", "drift", "removed ", "deleted"}) {
    EXPECT_FALSE(fromRawValue<Action>(other)) << other;
  }
}

TEST(FileApplierStateTest, EncodesTheStateFileExactly) {
  // Keys come out sorted at every level, every solidus is escaped as "\/", indentation is two
  // spaces and the separator is " : ", so this string pins the byte form other tools and diffs
  // see.
  const std::string expected = R"({
  "createdDirectories" : [
    "\/opt\/a"
  ],
  "entries" : {
    "\/opt\/a\/x.json" : {
      "appliedCopyPath" : "\/s\/applied\/c",
      "backupPath" : "\/s\/backups\/b.bak",
      "driftCorrections" : 2,
      "harnessID" : "h",
      "lastWritten" : "2026-03-01T10:30:00Z",
      "managedSince" : "2026-03-01T09:00:00Z",
      "outputID" : "o",
      "sha256" : ")" + std::string(64, 'a') +
                               R"("
    },
    "\/opt\/b" : {
      "appliedCopyPath" : "\/s\/applied\/d",
      "driftCorrections" : 0,
      "harnessID" : "g",
      "lastWritten" : "2026-03-01T09:00:00Z",
      "managedSince" : "2026-03-01T09:00:00Z",
      "outputID" : "p",
      "sha256" : ")" + std::string(64, 'b') +
                               R"("
    }
  }
})";
  EXPECT_EQ(FileApplier::encoder(sampleState().encode()), expected);
  EXPECT_EQ(FileApplier::encoder(FileApplier::State().encode()), "{\n  \"entries\" : {}\n}");
}

TEST(FileApplierStateTest, RoundTripsThroughTheSharedCodec) {
  const auto state = sampleState();
  const auto bytes = FileApplier::encoder(state.encode());
  // Equality here compares every field, including the optional backup and created-directory list,
  // so a lossy encode or decode fails this line.
  EXPECT_EQ(FileApplier::State::decode(FileApplier::decoder(bytes)), state);
  EXPECT_EQ(FileApplier::State::decode(
                FileApplier::decoder(FileApplier::encoder(FileApplier::State().encode()))),
            FileApplier::State());
  // The write-ahead marks and an older spelling's copy names: optional keys, written only when
  // set, so a state without them reads as before and an older reader skips them.
  auto marked = state;
  marked.entries.at("/opt/a/x.json").pending = true;
  marked.entries.at("/opt/a/x.json").copiesNamedFor = "/opt/a//x.json";
  marked.entries.at("/opt/b").releasing = true;
  marked.keepsUnnamedBackups = true;
  const std::string markedBytes = FileApplier::encoder(marked.encode());
  EXPECT_EQ(FileApplier::State::decode(FileApplier::decoder(markedBytes)), marked);
  // Each optional key must appear in the marked bytes and be absent from the unmarked ones, which
  // proves it is written only when set.
  for (const char* key : {"\"pending\" : true", "\"releasing\" : true", "\"copiesNamedFor\"",
                          "\"keepsUnnamedBackups\" : true"}) {
    EXPECT_NE(markedBytes.find(key), std::string::npos) << key;
    EXPECT_EQ(bytes.find(key), std::string::npos) << key;
  }
}

TEST(FileApplierStateTest, ChangeForm) {
  // Brace order is path, harnessID, action; the encoding still sorts them alphabetically.
  const FileApplier::Change change{"/opt/x", "h", Action::driftCorrected};
  EXPECT_EQ(FileApplier::encoder(change.encode()),
            "{\n  \"action\" : \"driftCorrected\",\n  \"harnessID\" : \"h\",\n  \"path\" : "
            "\"\\/opt\\/x\"\n}");
  EXPECT_EQ(FileApplier::Change::decode(change.encode()), change);
  // An unknown action name makes the whole Change fail to decode rather than fall back to some
  // default action.
  EXPECT_THROW(FileApplier::Change::decode(
                   FileApplier::decoder(R"({"action":"deleted","harnessID":"h","path":"/x"})")),
               DecodingError);
}

// Documents the decoder must refuse as a whole; each replaces one part of a valid state.
TEST(FileApplierStateTest, DecoderRefusesMissingKeysWrongTypesAndOtherDates) {
  // Holds every required key except driftCorrections and the two dates, so each case completes it
  // with exactly one bad or missing part.
  const std::string entryHead =
      R"({"entries":{"/x":{"appliedCopyPath":"/c","harnessID":"h","outputID":"o",)"
      R"("sha256":"s",)";
  const std::string goodDates =
      R"("managedSince":"2026-03-01T09:00:00Z","lastWritten":"2026-03-01T09:00:00Z")";
  // Dates must be whole seconds with a trailing Z, the counter must be a JSON integer, and an
  // optional key that is present with null or a wrong type is an error, not an absence.
  const std::pair<const char*, std::string> cases[] = {
      {"no driftCorrections", entryHead + goodDates + "}}}"},
      {"fractional seconds", entryHead + R"("driftCorrections":0,)" +
                                 R"("managedSince":"2026-03-01T09:00:00.5Z",)" +
                                 R"("lastWritten":"2026-03-01T09:00:00Z"}}})"},
      {"zone offset", entryHead + R"("driftCorrections":0,)" +
                          R"("managedSince":"2026-03-01T09:00:00+00:00",)" +
                          R"("lastWritten":"2026-03-01T09:00:00Z"}}})"},
      {"date as a number", entryHead + R"("driftCorrections":0,"managedSince":1,)" +
                               R"("lastWritten":"2026-03-01T09:00:00Z"}}})"},
      {"real counter", entryHead + R"("driftCorrections":1.0,)" + goodDates + "}}}"},
      {"text counter", entryHead + R"("driftCorrections":"1",)" + goodDates + "}}}"},
      {"backupPath as a number",
       entryHead + R"("driftCorrections":0,"backupPath":7,)" + goodDates + "}}}"},
      {"null value", entryHead + R"("driftCorrections":0,"backupPath":null,)" + goodDates + "}}}"},
      {"entries not an object", R"({"entries":[]})"},
      {"no entries", R"({"createdDirectories":[]})"},
      {"created directory not text", R"({"entries":{},"createdDirectories":["/a",1]})"},
      {"entry not an object", R"({"entries":{"/x":"y"}})"},
      {"top-level array", "[]"},
      {"malformed", R"({"entries":{})"},
      {"empty", ""},
  };
  for (const auto& [name, document] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(FileApplier::State::decode(FileApplier::decoder(document)), DecodingError);
    // A fresh tree per case, so the state file on disk holds only this case's document.
    test::ApplierTree t;
    t.write(supportLayout::stateFile(t.support), document);
    // loadState turns a refused document into the empty state instead of throwing, and must not
    // rewrite or delete the file it could not decode.
    EXPECT_EQ(t.applier().loadState(), FileApplier::State());
    EXPECT_EQ(test::readFile(supportLayout::stateFile(t.support)), document);  // left untouched
  }
}

TEST(FileApplierStateTest, DecoderIgnoresUnknownKeys) {
  // "future" at the top and "mode" inside the entry are skipped, and a negative driftCorrections
  // is read as is.
  const auto state = FileApplier::State::decode(FileApplier::decoder(
      R"({"future":1,"entries":{"/x":{"appliedCopyPath":"/c","harnessID":"h","outputID":"o",)"
      R"("sha256":"s","driftCorrections":-1,"mode":420,)"
      R"("managedSince":"2026-03-01T09:00:00Z","lastWritten":"2026-03-01T10:30:00Z"}}})"));
  ASSERT_EQ(state.entries.size(), 1u);
  const auto& entry = state.entries.at("/x");
  EXPECT_EQ(entry.driftCorrections, -1);
  EXPECT_EQ(entry.lastWritten, at(10, 30));
  // Absent optional keys decode as empty optionals, for the backup path and the created-directory
  // list alike.
  EXPECT_FALSE(entry.backupPath);
  EXPECT_FALSE(state.createdDirectories);
}

TEST(FileApplierStateTest, DecoderFieldReadersNameTheKey) {
  // One record holding each JSON kind the readers handle, so every reader is tried against a key
  // of its own type.
  const Value record = FileApplier::decoder(R"({"a":"x","n":3,"b":true,"m":{"k":"v"}})");
  const auto& object = FileApplier::Decoder::object(record, "test");
  EXPECT_EQ(FileApplier::Decoder::string(object, "a"), "x");
  EXPECT_EQ(FileApplier::Decoder::integer(object, "n"), 3);
  EXPECT_TRUE(FileApplier::Decoder::boolean(object, "b"));
  EXPECT_EQ(FileApplier::Decoder::stringMap(object, "m"),
            (std::map<std::string, std::string>{{"k", "v"}}));
  // A missing optional key gives an empty result; the next checks show that a present key of the
  // wrong type throws instead.
  EXPECT_FALSE(FileApplier::Decoder::optionalString(object, "zz"));
  EXPECT_FALSE(FileApplier::Decoder::optionalArray(object, "zz"));
  try {
    FileApplier::Decoder::string(object, "missing");
    FAIL();
  } catch (const DecodingError& error) {
    // The message names the key, so a failing load of a real state file points at the field to
    // look at.
    EXPECT_STREQ(error.what(), "missing key \"missing\"");
  }
  EXPECT_THROW(FileApplier::Decoder::optionalString(object, "n"), DecodingError);
  EXPECT_THROW(FileApplier::Decoder::boolean(object, "n"), DecodingError);
  EXPECT_EQ(FileApplier::Decoder::date(Value("2026-03-01T09:00:00Z"), "d"), at(9));
}

// A state file written before entries were kept under one spelling per file: each entry comes
// under its file's key, and of two for one file the one that took the file over first (whose
// backup can hold the user's own file) stays.
TEST(FileApplierStateTest, EntriesLoadUnderTheirFilesKeys) {
  test::ApplierTree t;
  const std::string file = t.allowed + "/x.json";
  FileApplier::State state;
  // The same file spelled with a doubled slash, with the earlier managedSince of the two entries
  // for it; its backup is the one expected to survive.
  state.entries[t.allowed + "//x.json"] = {
      "h", "o", std::string(64, 'a'), "/s/backups/first.bak", "/s/applied/c", at(9), at(9), 0};
  state.entries[file] = {
      "h", "o", std::string(64, 'a'), "/s/backups/second.bak", "/s/applied/d", at(10), at(10), 0};
  // A trailing slash is another spelling; this entry has no rival, so it is only moved to the key
  // without the slash.
  state.entries[t.allowed + "/y.json/"] = {
      "h", "o", std::string(64, 'b'), std::nullopt, "/s/applied/e", at(9), at(9), 0};
  t.applier().saveState(state);

  const auto loaded = t.applier().loadState();
  // Three stored keys fold to two files: both x.json spellings become one entry, and y.json/
  // becomes y.json.
  ASSERT_EQ(loaded.entries.size(), 2u);
  EXPECT_EQ(loaded.entries.at(file).backupPath, "/s/backups/first.bak");
  // The backup of the entry dropped is named no more, and may be the user's: none is nobody's.
  EXPECT_TRUE(loaded.keepsUnnamedBackups);
  EXPECT_EQ(loaded.entries.at(t.allowed + "/y.json").appliedCopyPath, "/s/applied/e");
}

TEST(FileApplierStateTest, SavedStateIsPlainJSONForOtherTools) {
  // Skips rather than fails where python3 or its json module is missing.
  if (!test::pythonHas({"json"})) GTEST_SKIP() << "python3 is not available";
  test::ApplierTree t;
  t.applier().saveState(sampleState());
  const auto result = test::runPython(R"(
import json, sys
raw = open(sys.argv[1], encoding="utf-8").read()
doc = json.loads(raw)
assert "\\/" in raw and "/" not in raw.replace("\\/", ""), "solidus not escaped"
def sorted_keys(value):
    if isinstance(value, dict):
        assert list(value) == sorted(value), list(value)
        for item in value.values(): sorted_keys(item)
sorted_keys(doc)
entry = doc["entries"]["/opt/a/x.json"]
assert entry["driftCorrections"] == 2 and entry["lastWritten"] == "2026-03-01T10:30:00Z"
assert "backupPath" not in doc["entries"]["/opt/b"]
print("ok")
)",
                                      {supportLayout::stateFile(t.support)});
  EXPECT_EQ(result.status, 0) << result.output;
  // The state file must be readable and writable by its owner only.
  EXPECT_EQ(test::modeOf(supportLayout::stateFile(t.support)), 0600u);
}

// An entry kept under an older spelling keeps the names of its copies when it is saved under its
// key: later passes still reach them, re-assert its policy and restore the user's file.
TEST(FileApplierStateTest, AnEntryFromAnOlderSpellingKeepsItsCopiesAcrossPasses) {
  test::ApplierTree t;
  const std::string file = t.tree.write("allowed/x.json", "theirs");
  const std::string older = t.allowed + "//x.json";
  const FileApplier applier = t.applier();
  // The first apply takes over the user's "theirs" file, writing a backup and an applied copy
  // named after the path.
  applier.apply({{older, "v1", 0644, "h", "o"}}, false, false);
  // Rewritten as an older version kept it: under that spelling, with copies named after it.
  FileApplier::State state = applier.loadState();
  // The entry is looked up under the plain path, which shows the doubled-slash spelling was
  // already folded on save.
  FileApplier::StateEntry entry = state.entries.at(file);
  entry.appliedCopyPath = t.appliedCopy(older);
  entry.backupPath = t.backup(older);
  // Renames the real copies to the names the older spelling would give, so the entry and the files
  // agree, as in a state written before keys were normalised.
  ASSERT_EQ(std::rename(t.appliedCopy(file).c_str(), entry.appliedCopyPath.c_str()), 0);
  ASSERT_EQ(std::rename(t.backup(file).c_str(), entry.backupPath->c_str()), 0);
  applier.saveState({{{older, entry}}, std::nullopt});

  // Two passes: the second shows that the copy names written by the first pass's save still reach
  // the renamed files.
  for (const std::string bytes : {"v2", "v3"}) {
    const auto result = applier.apply({{file, bytes, 0644, "h", "o"}}, true, false);
    EXPECT_TRUE(result.errors.empty()) << bytes;
    EXPECT_EQ(test::readFile(file), bytes);
  }
  // lastApplied reads the applied copy the entry names, so "v3" here shows the copy was kept up to
  // date under its older name.
  const auto rebuilt = applier.lastApplied();
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0].data, "v3");
  // An empty desired list with unmanage set releases the file, and restoring "theirs" shows the
  // older-named backup was found.
  const auto released = applier.apply({}, true, false);
  EXPECT_TRUE(released.errors.empty());
  EXPECT_EQ(test::readFile(file), "theirs");
  // The release leaves no temporary files in the support folder and removes both older-named
  // copies.
  EXPECT_EQ(test::temporaryFiles(t.support), std::vector<std::string>{});
  EXPECT_FALSE(test::exists(t.backup(older)));
  EXPECT_FALSE(test::exists(t.appliedCopy(older)));
}

// Only a missing state file is the empty state. One that is there but cannot be read now stops
// the pass before anything changes: read as empty, every entry would be forgotten and its
// policy later "restored" as the user's own file.
TEST(FileApplierStateTest, AStateFileThatCannotBeReadStopsThePassUnchanged) {
  test::ApplierTree t;
  const std::string file = t.tree.write("allowed/x", "theirs");
  // A real first apply, so the state file, the backup and the applied copy all exist before reads
  // start failing.
  t.applier().apply({{file, "v1", 0644, "h", "o"}}, false, false);
  const std::string before = test::readFile(supportLayout::stateFile(t.support));
  const auto faulty = std::make_shared<test::FaultyFileSystem>(test::files());
  // Arms the faulty file system so its read calls report an I/O error, which reaches the state
  // file read at the start of the next apply.
  faulty->arm(test::FaultyFileSystem::Call::read, 1, test::FaultyFileSystem::Fault::ioError);
  const FileApplier applier(t.support, PathPolicy({}, {t.allowed + "/"}), geteuid() == 0, faulty,
                            test::clock([&] { return t.now; }));
  const auto error = test::thrown<TavraError>([&] {
    applier.apply({{file, "v2", 0644, "h", "o"}}, true, false);
  });
  ASSERT_TRUE(error);
  // The error names the state file and the system's message; no partial result is returned.
  EXPECT_EQ(error->description(),
            "io: cannot read " + supportLayout::stateFile(t.support) + ": Input/output error");
  // Target, state file and backup all stay as the first apply left them, so nothing was forgotten
  // or "restored".
  EXPECT_EQ(test::readFile(file), "v1");
  EXPECT_EQ(test::readFile(supportLayout::stateFile(t.support)), before);
  EXPECT_EQ(test::readFile(t.backup(file)), "theirs");
}

}  // namespace
}  // namespace tavra
