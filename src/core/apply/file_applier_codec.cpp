// The JSON form of the applier's records.
#include <ostream>

#include "tavra/file_applier.h"
#include "value/quoting.h"

namespace tavra {

namespace {

using Decoder = FileApplier::Decoder;

// Every malformed record ends up as one exception type, FileApplier::DecodingError.
[[noreturn]] void fail(std::string message) {
  throw FileApplier::DecodingError(std::move(message));
}

// A mode as the catalog writes one: octal digits, at least four ("0644").
std::string octal(std::uint16_t mode) {
  std::string digits;
  // Takes three bits per round, lowest digit first, and puts each digit at the front. For example,
  // 0644 (420 in decimal) gives "6", then "4", then "4", so "644".
  for (; mode != 0; mode = static_cast<std::uint16_t>(mode >> 3)) {
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
  }
  // Pads on the left to four digits, so "644" becomes "0644". A mode of zero produces no digits in
  // the loop and comes out as "0000".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

// The recorded mode, or none when it is absent or not octal text of a 16-bit mode: the entry is
// still good without it (the mode then counts as not recorded), so it never makes the whole
// state undecodable.
std::optional<std::uint16_t> recordedMode(const Value::Object& record) {
  const auto found = record.find("mode");
  if (found == record.end() || !found->second.isString()) return std::nullopt;
  const std::string& text = *found->second.asString();
  // Seven octal digits reach at most 2097151, so the uint32 accumulator below cannot overflow.
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::uint32_t bits = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '7') return std::nullopt;
    bits = bits * 8 + static_cast<std::uint32_t>(digit - '0');
  }
  // 0177777 is the largest 16-bit value. "200000" is dropped here rather than truncated to a wrong
  // mode.
  if (bits > 0177777) return std::nullopt;
  return static_cast<std::uint16_t>(bits);
}

}  // namespace

Value FileApplier::Change::encode() const {
  return Value::Object{
      {"action", Value(rawValue(action))}, {"harnessID", harnessID}, {"path", path}};
}

FileApplier::Change FileApplier::Change::decode(const Value& value) {
  const auto& record = Decoder::object(value, "a change");
  const std::string actionText = Decoder::string(record, "action");
  const auto action = fromRawValue<Action>(actionText);
  // Unlike a bad mode, action text that names no Action makes the whole change undecodable.
  if (!action) fail("unknown action " + detail::quotedAsIs(actionText));
  return Change{Decoder::string(record, "path"), Decoder::string(record, "harnessID"), *action};
}

Value FileApplier::StateEntry::encode() const {
  // These fields are always written. The optional ones below are added only when present, which is
  // why decode reads them as optional.
  Value::Object record{
      {"appliedCopyPath", appliedCopyPath},
      {"driftCorrections", driftCorrections},
      {"harnessID", harnessID},
      {"lastWritten", Encoder::date(lastWritten)},
      {"managedSince", Encoder::date(managedSince)},
      {"outputID", outputID},
      {"sha256", sha256},
  };
  if (backupPath) record.emplace("backupPath", *backupPath);
  if (mode) record.emplace("mode", octal(*mode));
  // The marks are written only when true. Decode reads a missing mark as false, so false
  // round-trips as absence.
  if (pending) record.emplace("pending", true);
  if (releasing) record.emplace("releasing", true);
  if (copiesNamedFor) record.emplace("copiesNamedFor", *copiesNamedFor);
  return record;
}

FileApplier::StateEntry FileApplier::StateEntry::decode(const Value& value) {
  const auto& record = Decoder::object(value, "a state entry");
  StateEntry entry;
  entry.harnessID = Decoder::string(record, "harnessID");
  entry.outputID = Decoder::string(record, "outputID");
  entry.sha256 = Decoder::string(record, "sha256");
  entry.backupPath = Decoder::optionalString(record, "backupPath");
  entry.appliedCopyPath = Decoder::string(record, "appliedCopyPath");
  entry.managedSince = Decoder::date(record, "managedSince");
  entry.lastWritten = Decoder::date(record, "lastWritten");
  entry.driftCorrections = Decoder::integer(record, "driftCorrections");
  // A malformed mode leaves the entry without a mode; it does not raise an error.
  entry.mode = recordedMode(record);
  // Marks of the write-ahead: a mark that is not `true` is no mark.
  const auto flag = [&](const char* name) {
    const auto found = record.find(name);
    // A present value that is not a bool, such as the string "true", counts as unset.
    return found != record.end() && found->second.isBool() && *found->second.asBool();
  };
  entry.pending = flag("pending");
  entry.releasing = flag("releasing");
  entry.copiesNamedFor = Decoder::optionalString(record, "copiesNamedFor");
  return entry;
}

Value FileApplier::State::encode() const {
  Value::Object encodedEntries;
  for (const auto& [path, entry] : entries) encodedEntries.emplace(path, entry.encode());
  Value::Object record{{"entries", std::move(encodedEntries)}};
  // A present but empty list is still written, as an empty array. Only a list that is not there at
  // all is left out.
  if (createdDirectories) {
    Value::Array directories(createdDirectories->begin(), createdDirectories->end());
    record.emplace("createdDirectories", std::move(directories));
  }
  if (keepsUnnamedBackups) record.emplace("keepsUnnamedBackups", true);
  return record;
}

FileApplier::State FileApplier::State::decode(const Value& value) {
  const auto& record = Decoder::object(value, "the state");
  State state;
  // One entry that fails to decode throws out of the loop, so the whole state fails to decode, not
  // just that entry.
  for (const auto& [path, entry] : Decoder::objectField(record, "entries")) {
    state.entries.emplace(path, StateEntry::decode(entry));
  }
  state.createdDirectories = Decoder::optionalStrings(record, "createdDirectories");
  const auto keeps = record.find("keepsUnnamedBackups");
  // Uses the same rule as the entry marks: only a stored `true` sets it.
  state.keepsUnnamedBackups =
      keeps != record.end() && keeps->second.isBool() && *keeps->second.asBool();
  return state;
}

std::ostream& operator<<(std::ostream& out, const FileApplier::Change& change) {
  // Prints the action, the path and the harness in brackets, for example "<action> /etc/x [h1]".
  return out << change.action << " " << change.path << " [" << change.harnessID << "]";
}

}  // namespace tavra
