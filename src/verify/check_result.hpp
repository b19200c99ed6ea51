// The result of a per-kind transaction check: success with a text (empty
// for every check of a kind) or failure with the one refusal text.
#pragma once
#include <expected>
#include <string>

namespace tarnwickfell::verify {

using CheckResult = std::expected<std::string, std::string>;

}  // namespace tarnwickfell::verify
