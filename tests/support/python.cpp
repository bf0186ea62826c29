/*
 * Runs python3 as an outside checker. runPython builds the argv `python3 -c <script>` plus any
 * extra arguments, runs it with a 60-second bound, and returns the exit status with standard
 * output and standard error joined into one string. pythonHas and readWithPythonParsers are built
 * on runPython, and jsonLines turns the checker's printed lines back into Values.
 */
#include "support/python.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/child_process.h"

namespace tavra::test {

bool pythonHas(const std::vector<std::string>& modules) {
  std::string script = "import sys\n";
  // `import sys` comes first so that even an empty module list checks that python3 starts at all;
  // any import that fails raises, and python3 then exits nonzero.
  for (const std::string& module : modules) script += "import " + module + "\n";
  return runPython(script).status == 0;
}

PythonResult runPython(std::string_view script, const std::vector<std::string>& args,
                       std::string_view input) {
  std::vector<std::string> argv = {"python3", "-c", std::string(script)};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult run = runProcess(argv, input, std::chrono::seconds(60));
  // Standard error is appended after standard output, so a traceback ends up at the end of the
  // combined text.
  return PythonResult{run.status, run.output + run.errors};
}

std::vector<Value> jsonLines(std::string_view output) {
  std::vector<Value> values;
  std::size_t start = 0;
  while (start < output.size()) {
    // The last line may have no newline, so find gives npos and min caps `end` at the size. A
    // trailing newline ends the loop because `start` then equals the size, so no empty last value
    // is parsed; an empty line in the middle still goes to parseJSON.
    const std::size_t end = std::min(output.find('\n', start), output.size());
    values.push_back(Value::parseJSON(output.substr(start, end - start)));
    start = end + 1;
  }
  return values;
}

std::vector<Value> readWithPythonParsers(const std::vector<FormattedFile>& files) {
  std::vector<std::string> args;
  for (const FormattedFile& file : files) {
    // Each file adds two arguments, format then path; the script takes them back apart with
    // `args[0::2]` and `args[1::2]`.
    args.insert(args.end(), {std::string(rawValue(file.format)), file.path});
  }
  const PythonResult run = runPython(R"(
import json, plistlib, sys, tomllib
args = sys.argv[1:]
for format, path in zip(args[0::2], args[1::2]):
    with open(path, 'rb') as f:
        if format == 'json':
            value = json.load(f)
        elif format == 'toml':
            value = tomllib.load(f)
        elif format == 'plist':
            value = plistlib.load(f, fmt=plistlib.FMT_XML)
        else:
            sys.exit('no parser for the format ' + repr(format))
    print(json.dumps(value))
)",
                                     args);
  // A failed checker is recorded, but its lines are still parsed and returned.
  EXPECT_EQ(run.status, 0) << run.output;
  return jsonLines(run.output);
}

}  // namespace tavra::test
