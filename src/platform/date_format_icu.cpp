#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

#include "tavra/platform/date_format.h"

namespace tavra::platform {
namespace {

// "de_DE.UTF-8@euro" is ICU's "de_DE"; the C and POSIX locales are ICU's "en_US_POSIX", and so
// is a name that ICU cannot take for a locale at all (its formatters crash on such a locale), as
// the C library falls back to the C locale for a name it does not know.
icu::Locale icuLocale(std::string_view posixName) {
  static constexpr const char* cLocale = "en_US_POSIX";
  std::string name(posixName.substr(0, posixName.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") name = cLocale;
  icu::Locale locale = icu::Locale::createCanonical(name.c_str());
  return locale.isBogus() ? icu::Locale(cLocale) : locale;
}

UDate icuDate(std::chrono::system_clock::time_point date) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// The zone the C library reads from TZ (or the system setting), as it stands at `date`: the
// offset localtime_r gives there, under the zone's abbreviation. Enough to show that one moment.
std::unique_ptr<icu::TimeZone> cLibraryZone(std::chrono::system_clock::time_point date) {
  const time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
  tzset();
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return nullptr;
  return std::make_unique<icu::SimpleTimeZone>(
      static_cast<int32_t>(local.tm_gmtoff * 1000),
      icu::UnicodeString::fromUTF8(local.tm_zone != nullptr ? local.tm_zone : ""));
}

// Whether `zone` is `offset` milliseconds ahead of UTC at `date`.
bool hasOffset(const icu::TimeZone& zone, UDate date, int32_t offset) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t daylight = 0;
  zone.getOffset(date, false, raw, daylight, status);
  return U_SUCCESS(status) && raw + daylight == offset;
}

// TZ without the leading ':' the C library allows; no value when TZ is unset.
std::optional<std::string_view> tzVariable() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return std::nullopt;
  return *tz == ':' ? tz + 1 : tz;
}

// Whether the C library reads `tz` from a zone file: an absolute path, or a name below TZDIR
// (its zoneinfo folder by default). A machine without tzdata has none.
bool hasZoneFile(std::string_view tz) {
  std::string path(tz);
  if (!tz.starts_with('/')) {
    const char* folder = std::getenv("TZDIR");
    path = std::string(folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo") +
           "/" + path;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether `tz` has the shape of a POSIX rule: a name of letters (or one in <>) and an offset
// ("EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45", "GMT+5"). The C library reads the rest.
bool looksLikePosixRule(std::string_view tz) {
  std::size_t at = 0;
  if (tz.starts_with('<')) {
    at = tz.find('>');
    if (at == std::string_view::npos) return false;
    ++at;
  } else {
    while (at < tz.size() && std::isalpha(static_cast<unsigned char>(tz[at])) != 0) ++at;
    if (at < 3) return false;
  }
  return at < tz.size() &&
         (tz[at] == '+' || tz[at] == '-' || std::isdigit(static_cast<unsigned char>(tz[at])) != 0);
}

// ICU's zone of the Olson id `id`, from ICU's own zone data; none for anything else (ICU also
// reads custom ids such as "GMT+5", the other way round from POSIX).
std::unique_ptr<icu::TimeZone> olsonZone(std::string_view id) {
  const icu::UnicodeString name =
      icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  UErrorCode status = U_ZERO_ERROR;
  UBool systemID = false;
  icu::UnicodeString canonical;
  icu::TimeZone::getCanonicalID(name, canonical, systemID, status);
  if (U_FAILURE(status) || !systemID) return nullptr;
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(name));
}

// This machine's zone at `date`. The C library's reading of TZ (or of the system setting) is the
// one every other program shows, POSIX rules included: ICU's zone of the same name (or its own
// detection) is taken when it agrees, for its names of the zone. Where it does not, a zone file
// or a POSIX rule keeps the C library's offset; an Olson id without a zone file (a machine
// without tzdata, where the C library reads it as UTC) is ICU's, from its own zone data.
std::unique_ptr<icu::TimeZone> hostZone(std::chrono::system_clock::time_point date) {
  const std::optional<std::string_view> tz = tzVariable();
  std::unique_ptr<icu::TimeZone> zone;
  if (!tz) {
    zone.reset(icu::TimeZone::detectHostTimeZone());
  } else if (!tz->empty()) {
    zone = olsonZone(*tz);
  }
  std::unique_ptr<icu::TimeZone> fromC = cLibraryZone(date);
  if (fromC == nullptr) return zone;
  if (zone != nullptr && hasOffset(*zone, icuDate(date), fromC->getRawOffset())) return zone;
  if (zone != nullptr && tz && !hasZoneFile(*tz)) return zone;
  return fromC;
}

}  // namespace

std::optional<std::string> timeZoneProblem() {
  const std::optional<std::string_view> tz = tzVariable();
  if (!tz || tz->empty() || looksLikePosixRule(*tz) || hasZoneFile(*tz) || olsonZone(*tz)) {
    return std::nullopt;
  }
  return "unknown time zone \"" + std::string(*tz) + "\" in TZ; times are shown in UTC";
}

std::string timeLocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

std::optional<std::string> mediumDateTime(std::chrono::system_clock::time_point date,
                                          std::string_view locale, std::string_view timeZone) {
  try {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kMedium, icuLocale(locale)));
    if (!format) return std::nullopt;
    std::unique_ptr<icu::TimeZone> zone =
        timeZone.empty() ? hostZone(date)
                         : std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(
                               icu::UnicodeString::fromUTF8(icu::StringPiece(
                                   timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    if (zone) format->setTimeZone(*zone);
    icu::UnicodeString text;
    format->format(icuDate(date), text);
    std::string out;
    text.toUTF8String(out);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tavra::platform
