/*
 * Parses an RFC 3339 date-time into UTC with microsecond precision. parse_rfc3339 walks the text
 * once from left to right; digits and take share its position and move it only on a match.
 * Calendar and clock ranges are checked after the whole text has been consumed.
 */
#include "kestrova/rurevarav/rfc3339.hpp"

namespace kestrova::rurevarav {

namespace {

// Reads exactly n decimal digits at pos, advancing it.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

// A `b` of '\0' means there is no second accepted character.
bool take(std::string_view s, std::size_t& pos, char a, char b = '\0') {
  if (pos < s.size() && (s[pos] == a || (b != '\0' && s[pos] == b))) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  std::size_t pos = 0;
  auto year = digits(s, pos, 4);
  if (!year || !take(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !take(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day || !take(s, pos, 'T', 't')) return std::nullopt;
  auto hour = digits(s, pos, 2);
  if (!hour || !take(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !take(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;

  long micros = 0;
  if (take(s, pos, '.')) {
    std::size_t start = pos;
    // The first fraction digit is worth 100000 microseconds, so ".25" gives 200000 + 50000. After
    // six digits the scale is 0, and further digits are consumed but cut off, not rounded.
    long scale = 100000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      micros += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offset_minutes = 0;
  if (!take(s, pos, 'Z', 'z')) {
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = digits(s, pos, 2);
    if (!oh || !take(s, pos, ':')) return std::nullopt;
    auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:00 with
    // +02:00 gives 120 minutes and becomes 10:00 UTC.
    offset_minutes = sign * (*oh * 60 + *om);
  }
  if (pos != s.size()) return std::nullopt;

  // An impossible date such as 30 February can be constructed; ok() then rejects it.
  year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day))};
  // A leap second (60) is allowed by the grammar; it counts as the next second.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  auto t = sys_days(ymd) + hours(*hour) + std::chrono::minutes(*minute) + seconds(*second) -
           std::chrono::minutes(offset_minutes);
  return UtcTime(duration_cast<microseconds>(t.time_since_epoch()) + microseconds(micros));
}

}  // namespace kestrova::rurevarav
