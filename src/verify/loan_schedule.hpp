// The calendar of a loan: due dates of its payments (daily, weekly or
// monthly from the UTC start date), how many payments are overdue at a
// moment, and the final grace moment after which a lender may always claim.
//
// Contract. Dates are days since 1970-01-01 (UTC), moments Unix seconds.
// Calendar arithmetic is checked: a date outside the proleptic Gregorian
// range of years -262143 to 262142 is a failure with the period's text.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwickfell::verify {

using Days = std::int64_t;

// The UTC date (days since the epoch) of a Unix time in seconds.
Days utc_date(std::int64_t unix_seconds);

// Date of payment k: start + k days ("d"), + 7k days ("w"), or k calendar
// months later on the same day clamped to the month's end ("m"); the period
// is compared after trimming.
std::expected<Days, std::string> loan_payment_due_date(Days start_date, std::string_view period, std::uint32_t k);

// The number of payments 1, 2, ... overdue at `limit` (each is overdue from
// 00:00 UTC of the day after its due date), stopping at the first that is not.
std::expected<std::uint64_t, std::string> loan_payment_schedule(std::uint32_t start, std::string_view period,
                                                                std::uint8_t payment_number, std::uint32_t limit);

// 00:00 UTC of the day after the due date of payment number + grace period.
std::expected<std::int64_t, std::string> loan_final_grace_moment(std::uint32_t start, std::string_view period,
                                                                 std::uint8_t payment_number,
                                                                 std::uint8_t grace_period);

}  // namespace tarnwickfell::verify
