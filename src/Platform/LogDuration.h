#pragma once

#include <string>

namespace quorvel::Log {

// A duration given in seconds as a log field value in milliseconds with three decimals ("12.345").
std::string milliseconds(double seconds);

} // namespace quorvel::Log
