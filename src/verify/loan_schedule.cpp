// Due dates and overdue counts of loan payments on the UTC calendar. Civil
// date conversion after the well-known days-from-civil algorithm.
#include "verify/loan_schedule.hpp"

#include "base/utf8.hpp"

namespace tarnwickfell::verify {
namespace {

// Turns Unix times into day counts and day counts into civil dates with integer arithmetic, and
// builds the loan calendar on both. A start time becomes a UTC date, loan_payment_due_date moves
// it by whole periods, and next_midnight turns the result back into seconds. Failures travel up as
// text in std::expected.
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMinYear = -262'143;
constexpr std::int64_t kMaxYear = 262'142;

struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

Days days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March, so a leap day comes last and January and February count to the year
  // before. 1970-01-01 becomes year 1969, era 4, doy 306: 584'388 + 135'080 - 719'468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

Civil civil_from_days(Days z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Takes the leap days out before dividing by 365. For the era's last day, 146'096, this gives
  // 145'999 / 365 = 399; without the last term it would reach 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_length(std::int64_t y, unsigned m) {
  static constexpr unsigned kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kLengths[m - 1];
}

const Days kMinDate = days_from_civil(kMinYear, 1, 1);
const Days kMaxDate = days_from_civil(kMaxYear, 12, 31);

bool in_range(Days d) { return d >= kMinDate && d <= kMaxDate; }

// The overdue moment of a due date: 00:00 UTC of the next day.
std::expected<std::int64_t, std::string> next_midnight(Days due, std::string_view failure) {
  // Tests the day after the due date, so a payment due on kMaxDate itself fails here.
  if (!in_range(due + 1)) return std::unexpected(std::string(failure));
  return (due + 1) * kSecondsPerDay;
}

}  // namespace

Days utc_date(std::int64_t unix_seconds) {
  // Rounds down before 1970 as well: -1 gives day -1, where plain division would give 0, and
  // -86'400 is still day -1.
  return unix_seconds >= 0 ? unix_seconds / kSecondsPerDay : -((-unix_seconds + kSecondsPerDay - 1) / kSecondsPerDay);
}

std::expected<Days, std::string> loan_payment_due_date(Days start_date, std::string_view period, std::uint32_t k) {
  const std::string_view p = base::trim_white_space(period);
  if (p == "d") {
    const Days due = start_date + static_cast<Days>(k);
    if (!in_range(due)) return std::unexpected(std::string("Daily loan payment date overflowed."));
    return due;
  }
  if (p == "w") {
    const Days due = start_date + 7 * static_cast<Days>(k);
    if (!in_range(due)) return std::unexpected(std::string("Weekly loan payment date overflowed."));
    return due;
  }
  if (p == "m") {
    if (!in_range(start_date)) return std::unexpected(std::string("Loan payment date is out of range."));
    const Civil start = civil_from_days(start_date);
    // Counts from the original start each time, so a clamped day does not carry over: from
    // 2024-01-31, k = 1 gives February 29 and k = 2 gives March 31.
    const std::int64_t months = start.year * 12 + (start.month - 1) + static_cast<std::int64_t>(k);
    const std::int64_t year = months >= 0 ? months / 12 : -((-months + 11) / 12);
    const auto month = static_cast<unsigned>(months - year * 12) + 1;
    if (year < kMinYear || year > kMaxYear) return std::unexpected(std::string("Loan payment date is out of range."));
    const unsigned day = std::min(start.day, month_length(year, month));
    return days_from_civil(year, month, day);
  }
  return std::unexpected(std::string("Loan payment period must be d, w, or m."));
}

std::expected<std::uint64_t, std::string> loan_payment_schedule(std::uint32_t start, std::string_view period,
                                                                std::uint8_t payment_number, std::uint32_t limit) {
  const Days start_date = utc_date(start);
  std::uint64_t count = 0;
  for (std::uint32_t k = 1; k <= payment_number; ++k) {
    auto due = loan_payment_due_date(start_date, period, k);
    if (!due) return std::unexpected(due.error());
    auto overdue = next_midnight(*due, "Loan overdue timestamp overflowed.");
    if (!overdue) return std::unexpected(overdue.error());
    // A limit equal to the overdue moment counts. With start 0, period "d" and limit 172'800,
    // payment 1 (172'800) is counted and payment 2 (259'200) ends the loop; due dates rise with k,
    // so later ones cannot count.
    if (static_cast<std::int64_t>(limit) < *overdue) break;
    ++count;
  }
  return count;
}

std::expected<std::int64_t, std::string> loan_final_grace_moment(std::uint32_t start, std::string_view period,
                                                                 std::uint8_t payment_number,
                                                                 std::uint8_t grace_period) {
  // Grace is measured in payment periods, not days: 12 monthly payments with a grace of 3 use the
  // due date of payment 15.
  const std::uint32_t index = static_cast<std::uint32_t>(payment_number) + grace_period;
  auto due = loan_payment_due_date(utc_date(start), period, index);
  if (!due) return std::unexpected(due.error());
  return next_midnight(*due, "Loan final grace timestamp overflowed.");
}

}  // namespace tarnwickfell::verify
