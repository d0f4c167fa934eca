#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "Platform/Logger.h"

namespace quorvel {

// An event's fields: text keys (unique) to text values.
using LogFields = std::map<std::string, std::string>;

// Makes every logger of the program: a regular and an error logger per category, under the bundle identifier
// ("QuorvelApp" when there is none).
namespace AppLogging {

inline constexpr bool regularEnabled = true;
inline constexpr bool errorsEnabled = true;

Logger regular(std::string_view category);
Logger errors(std::string_view category);

} // namespace AppLogging

// The structured event log of the category "Lifecycle": one message per event, the name followed by one
// blank and the fields as sorted key=value texts joined with ", ".
namespace Log {

void event(std::string_view name, const std::function<LogFields()> &fields = {});
void error(std::string_view name, const std::function<LogFields()> &fields = {});

inline void event(std::string_view name, const LogFields &fields)
{
    event(name, [&] { return fields; });
}

inline void error(std::string_view name, const LogFields &fields)
{
    error(name, [&] { return fields; });
}

// The syntax engine's event callback: "syntaxDefinitionIssue" goes to the error channel, everything else to the
// regular one.
void syntaxEvent(std::string_view name, const LogFields &fields);

// Renders fields: "key=value" texts sorted by the code points of their NFC forms, joined with ", ".
std::string format(const LogFields &fields);

// A number as a field value: the shortest decimal form that reads back as the same double, with a fractional
// digit for whole numbers ("0.0", "40.0", "0.5").
std::string decimal(double value);

} // namespace Log

} // namespace quorvel
