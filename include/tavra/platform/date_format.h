// Dates for people: the medium date and medium time styles of a locale, in a time zone (ICU on
// this machine). Stateless and safe to call from any thread; never throws.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavra::platform {

// The locale that formats times in this process's environment, as the C library chooses it:
// the first non-empty of LC_ALL, LC_TIME and LANG, else "C".
std::string timeLocaleFromEnvironment();

// Why times cannot be shown in the zone TZ names, for the user to be told: TZ is neither an
// Olson id, nor a zone file the C library has, nor a POSIX rule, and so reads as UTC. No value
// when TZ is fine, empty or unset.
std::optional<std::string> timeZoneProblem();

// `date` in the medium date style followed by the medium time style of `locale` (a POSIX locale
// name such as "de_DE.UTF-8", or "C"), in the time zone `timeZone` (an Olson id such as
// "Europe/Berlin"; empty means this machine's zone as the C library reads TZ, POSIX rules
// included, or the system setting). An Olson id in TZ is read from ICU's own zone data where the
// machine has no zone file for it (no tzdata), not as the C library's UTC.
// No value when the locale's formatter cannot be made.
std::optional<std::string> mediumDateTime(std::chrono::system_clock::time_point date,
                                          std::string_view locale, std::string_view timeZone = {});

}  // namespace tavra::platform
