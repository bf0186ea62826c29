/*
 * Builds a configuration profile (.mobileconfig) from a JSON or property-list payload, for either
 * a named policy fragment or the daemon settings. setupProfile registers the command's argument,
 * options and flag into one shared ProfileOptions, which the run callback reads when the command
 * executes. runProfile reads the payload, picks the domain and display name, refuses a fragment
 * payload the daemon would reject, and passes the result to ProfileBuilder. The profile is printed
 * unchanged to standard output, or written to the output file followed by a one-line confirmation.
 */
#include "profile.h"

#include <memory>

#include "errors.h"
#include "input_file.h"
#include "output_file.h"
#include "tavra/constants.h"
#include "tavra/platform/unicode.h"
#include "tavra/policy_fragment.h"
#include "tavra/profile_builder.h"
#include "terminal_text.h"

namespace tavra::ctl {
namespace {

// The payload in the input file: JSON for a name ending in ".json", a property list otherwise.
// A configuration profile is not unpacked; its whole content is the payload.
Value readPayload(const FileSystem& files, const std::string& path) {
  const std::string bytes = readInputFileOrRefuse(files, path, "cannot read " + path);
  // The suffix test is case-sensitive, so "policy.JSON" is read as a property list.
  return path.ends_with(".json") ? Value::parseJSON(bytes) : Value::parsePlist(bytes);
}

// A fragment name is one or more letters or numbers (accented ones too), "-" and "_".
bool isFragmentName(const std::string& name) {
  if (name.empty()) return false;
  // Walking grapheme clusters instead of bytes lets an accented letter made of several bytes or
  // code points be judged as one character.
  for (const std::string_view character : unicode::graphemeClusters(name)) {
    if (character != "-" && character != "_" && !unicode::isLetterOrNumber(character)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void setupProfile(CommandTree& tree, CLI::App& parent) {
  // Held by shared pointer because both the option bindings and the run callback must see the same
  // object after setup returns.
  auto options = std::make_shared<ProfileOptions>();
  CLI::App& command =
      tree.addCommand(parent, "profile",
                      "Generate a .mobileconfig for a policy fragment or for the daemon settings.");
  tree.addRequiredArgument(command, "input", options->input,
                           "Fragment or settings file (.json or .plist).", Completion::file);
  tree.addOption(command, "name", options->name,
                 "Fragment name; the domain becomes com.zelkorandin.tavra.policy.<name>. Omit with "
                 "--settings.");
  tree.addFlag(command, "settings", options->settings,
               "Build the daemon settings profile (domain com.zelkorandin.tavra).");
  tree.addOption(command, "organization", options->organization, "PayloadOrganization.");
  tree.addOption(command, "output", options->output, "Output file (default: stdout).",
                 Completion::file);
  // The context is captured by reference, so the tree's context must outlive the command's run.
  tree.setRun(command, [options, &context = tree.context()] { runProfile(*options, context); });
}

void runProfile(const ProfileOptions& options, Context& context) {
  const Value payload = readPayload(*context.services.fileSystem, options.input);
  // Settings values are the defaults and are replaced only for a fragment; with --settings any
  // --name is ignored.
  std::string domain(Constants::settingsDomain);
  std::string displayName = "Tavra settings";
  if (!options.settings) {
    if (!options.name || !isFragmentName(*options.name)) {
      throw ValidationError("--name is required (letters, digits, - and _)");
    }
    // For example, --name web_1 gives the policy prefix followed by "web_1" and the display name
    // "Tavra policy: web_1".
    domain = std::string(Constants::policyDomainPrefix) + *options.name;
    displayName = "Tavra policy: " + *options.name;
    // Only a payload the daemon would accept becomes a profile; a switched-off one is accepted.
    if (!PolicyFragment::parse(domain, payload)) {
      const Value::Object* object = payload.asObject();
      if (object != nullptr && !object->empty() && !object->contains("Enabled")) {
        throw ValidationError("invalid fragment");
      }
    }
  }
  const std::string profile =
      ProfileBuilder::mobileconfig(domain, payload, displayName, options.organization);
  if (!options.output) {
    // Nothing else goes to standard output here, so the output can be redirected straight into a
    // .mobileconfig file.
    writeVerbatim(context.out, profile);
    return;
  }
  writeOutputFile(*context.services.fileSystem, *options.output, profile, context.trustedUsers());
  context.out << "wrote " << *options.output << " (domain " << domain << ")\n";
}

}  // namespace tavra::ctl
