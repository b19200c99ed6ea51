// The loan calendar: due dates at month ends, daily and weekly periods, the
// overdue count and its limits.
#include <gtest/gtest.h>

#include "verify/loan_schedule.hpp"

namespace tarnwickfell::verify {
namespace {

// Unix seconds of a UTC date and time, for readable cases.
std::uint32_t utc(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0, unsigned ss = 0) {
  // Days from civil for the years of these cases (1970 onwards).
  auto days = [](int year, unsigned month, unsigned day) {
    // Years are counted from March, which puts a leap day at the end of its year. January and
    // February go to the year before, so 31 January 2024 has yy = 2023.
    const int yy = year - (month <= 2);
    const int era = yy / 400;
    const unsigned yoe = static_cast<unsigned>(yy - era * 400);
    // Days since 1 March, with integer division spreading the 30- and 31-day months: April (index
    // 1) starts at 155 / 5 = 31, January (index 10) at 1532 / 5 = 306.
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Moves day 0 to 1 January 1970: era 4 and doe 135,080 give 584,388 + 135,080 - 719,468 = 0.
    return era * 146097 + static_cast<int>(doe) - 719468;
  };
  return static_cast<std::uint32_t>(days(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss);
}

Days date(int y, unsigned m, unsigned d) { return utc_date(utc(y, m, d)); }

// Months are counted from the start date, not from the previous due date: payment 1 is cut to 29
// February, yet payment 2 is back on 31 March. Payment 13 lands in February 2025, which has 28
// days.
TEST(LoanSchedule, MonthlyFromTheLastOfJanuary) {
  const Days start = utc_date(utc(2024, 1, 31, 12));
  struct Case {
    std::uint32_t k;
    Days due;
  };
  const std::vector<Case> cases = {
      {1, date(2024, 2, 29)}, {2, date(2024, 3, 31)},  {3, date(2024, 4, 30)},
      {12, date(2025, 1, 31)}, {13, date(2025, 2, 28)}, {49, date(2028, 2, 29)},
  };
  for (const auto& c : cases) EXPECT_EQ(loan_payment_due_date(start, "m", c.k), c.due) << "payment " << c.k;
}

TEST(LoanSchedule, PeriodsAndTheirTexts) {
  const Days start = date(2024, 3, 10);
  EXPECT_EQ(loan_payment_due_date(start, "d", 1), date(2024, 3, 11));
  // One leading space is accepted, while a doubled letter is refused below.
  EXPECT_EQ(loan_payment_due_date(start, " d", 1), date(2024, 3, 11));
  EXPECT_EQ(loan_payment_due_date(start, "w", 3), date(2024, 3, 31));
  EXPECT_EQ(loan_payment_due_date(start, "x", 1).error(), "Loan payment period must be d, w, or m.");
  EXPECT_EQ(loan_payment_due_date(start, "", 1).error(), "Loan payment period must be d, w, or m.");
  EXPECT_EQ(loan_payment_due_date(start, "dd", 1).error(), "Loan payment period must be d, w, or m.");
}

// A payment becomes overdue at 00:00 after its due day, whatever the start's time of day. From 10
// March, daily payments fall due on 11, 12, 13 and 14 March, so 4 are overdue at 00:00 on the
// 15th.
TEST(LoanSchedule, OverdueCounts) {
  const std::uint32_t start = utc(2024, 3, 10, 9);
  struct Case {
    std::string name;
    std::uint32_t start;
    std::string period;
    std::uint8_t payments;
    // The moment, in Unix seconds, at which the overdue payments are counted.
    std::uint32_t limit;
    std::uint64_t overdue;
  };
  const std::vector<Case> cases = {
      {"daily payment 1 is overdue two days after the start date", start, "d", 5, utc(2024, 3, 12), 1},
      {"one second earlier nothing is overdue", start, "d", 5, utc(2024, 3, 12) - 1, 0},
      {"weekly, all three long overdue", start, "w", 3, utc(2024, 6, 18), 3},
      {"no payments", start, "w", 0, utc(2030, 1, 1), 0},
      {"start at 00:00:01", utc(2024, 3, 10, 0, 0, 1), "d", 9, utc(2024, 3, 15), 4},
      {"start at 23:59:59 of the same day", utc(2024, 3, 10, 23, 59, 59), "d", 9, utc(2024, 3, 15), 4},
      {"monthly from the last of January, on 1 March", utc(2024, 1, 31, 12), "m", 12, utc(2024, 3, 1), 1},
      {"monthly, one second before 1 March", utc(2024, 1, 31, 12), "m", 12, utc(2024, 3, 1) - 1, 0},
      {"monthly, on 1 April", utc(2024, 1, 31, 12), "m", 12, utc(2024, 4, 1), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(loan_payment_schedule(c.start, c.period, c.payments, c.limit), c.overdue) << c.name;
  // With one payment the period has to be read, so a bad one is an error even though nothing could
  // be overdue at the start.
  EXPECT_EQ(loan_payment_schedule(start, "q", 1, start).error(), "Loan payment period must be d, w, or m.");
  EXPECT_EQ(loan_payment_schedule(start, "q", 0, start), 0u);  // no payment, no date to compute
}

TEST(LoanSchedule, FinalGraceMoment) {
  // 3 monthly payments and 2 of grace: payment 5 falls due on 30 June, grace ends 1 July 00:00.
  EXPECT_EQ(loan_final_grace_moment(utc(2024, 1, 31, 12), "m", 3, 2), utc(2024, 7, 1));
  // 255 + 255 = 510 payments, a sum that would wrap to 254 in eight bits. The last falls due 510
  // days after the start, and the end of that day makes it 511.
  EXPECT_EQ(loan_final_grace_moment(utc(2024, 1, 31), "d", 255, 255), utc(2024, 1, 31) + 511 * 86400);
}

}  // namespace
}  // namespace tarnwickfell::verify
