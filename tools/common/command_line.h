// The host tools' command lines: CLI11, --help on standard output, a bad
// argument reported on standard error in one line, in the tools' own words,
// with the usage hint.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/common/seed.h"

namespace tools {

// A seed in the shared grammar (see seed.h), handed on to CLI11 in decimal.
inline const CLI::Validator kSeedOption(
    [](std::string& text) -> std::string {
      const std::optional<uint32_t> seed = ParseSeed(text);
      if (!seed) return "\"" + text + "\" is not a seed: " + kSeedRefusal;
      text = std::to_string(*seed);
      return {};
    },
    "", "SEED");

// A whole number from low to high, in decimal (leading zeros do not make it
// octal) or in hexadecimal after 0x; handed on to CLI11 in decimal.
inline CLI::Validator WholeNumberIn(int64_t low, int64_t high) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string digits = hex ? text.substr(2) : text;
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        const std::string refusal = "\"" + text + "\" is not a whole number from " + range;
        if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
          return refusal;
        }
        const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
        if (digits.size() - first > 15) return refusal;
        const int64_t value =
            first == digits.size() ? 0 : std::stoll(digits, nullptr, hex ? 16 : 10);
        if (value < low || value > high) return refusal;
        text = std::to_string(value);
        return {};
      },
      range, "N");
}

// A file or directory name that is not an option: `--out --wav` is a
// forgotten value, not a directory named --wav.
inline const CLI::Validator kPathValue(
    [](std::string& text) -> std::string {
      if (!text.empty() && text[0] == '-') {
        return "\"" + text + "\" looks like an option, not a name (write ./" + text +
               " for a file of that name)";
      }
      if (text.empty()) return "an empty name";
      return {};
    },
    "", "PATH");

// CLI11's message in the tools' words: what is wrong, with the option named.
inline std::string ParseErrorText(const CLI::ParseError& error) {
  std::string message = error.what();
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  // "NAME: ..." (the option's name first) or "... to NAME, got ...".
  auto optionName = [&]() -> std::string {
    const size_t colon = message.find(": ");
    if (colon != std::string::npos && message.find(' ') > colon) return message.substr(0, colon);
    const size_t to = message.find(" to ");
    if (to == std::string::npos) return {};
    const size_t end = message.find_first_of(", ", to + 4);
    return message.substr(to + 4, end == std::string::npos ? end : end - to - 4);
  };
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    const std::string name = optionName();
    if (!name.empty()) return name + " needs a value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    const size_t colon = message.find(": ");
    if (colon != std::string::npos) return "unexpected argument " + message.substr(colon + 2);
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    const size_t equals = message.find(" = ");
    const size_t colon = message.find(": ");
    if (equals != std::string::npos && colon != std::string::npos && colon < equals) {
      return message.substr(colon + 2, equals - colon - 2) + ": \"" + message.substr(equals + 3) +
             "\" is not a value it takes";
    }
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    const size_t is = message.find(" is required");
    if (is != std::string::npos) return message.substr(0, is) + " must be given";
  }
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z' && message[1] >= 'a') {
    message[0] = static_cast<char>(message[0] - 'A' + 'a');
  }
  return message;
}

// Parses the arguments into app, whose name is the program's. Returns the
// exit code when the program ends here: 0 after --help or --version, 2 after a bad
// argument ("NAME: WHAT (see NAME --help)"); nothing when it goes on.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", app.get_name().c_str(),
                 ParseErrorText(error).c_str(), app.get_name().c_str());
    return 2;
  }
  return std::nullopt;
}

}  // namespace tools
