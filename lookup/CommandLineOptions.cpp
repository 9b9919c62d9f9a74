// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineOptions.h"

#include <algorithm>
#include <charconv>

namespace kovra::cli {

namespace {

// takesValue decides whether parse consumes a value, either after '=' or from the next argument.
struct OptionName {
    const char* name;
    bool takesValue;
};
// parse and Name both index this table by the Option's index, so its order must match the Option
// enumerators one for one.
constexpr std::array<OptionName, kOptionCount> kOptions{{{"help", false},
                                                         {"version", false},
                                                         {"query", true},
                                                         {"batch", true},
                                                         {"format", true},
                                                         {"output", true},
                                                         {"jobs", true},
                                                         {"key-file", true},
                                                         {"endpoint", true},
                                                         {"cafile", true},
                                                         {"history", true},
                                                         {"reuse-paid", false},
                                                         {"skip-bad-check-digit", false},
                                                         {"scan", false},
                                                         {"user-folder", false}}};

}  // namespace

// Arguments shorter than two characters, those not starting with '-', and all arguments after "--"
// are positional. So "-" alone (standard input) is positional too.
std::string Options::parse(const std::vector<std::string>& arguments) {
    std::string error;
    std::vector<std::string> unknown;
    bool optionsEnded = false;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const std::string& argument = *it;
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            m_positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (!argument.starts_with("--")) {
            // Short options are not supported. "-ab" reports "-a" and "-b" as unknown.
            for (const char name : argument.substr(1)) unknown.push_back(std::string("-") + name);
        } else {
            const std::size_t assign = argument.find('=');
            // The name ends at the first '='. For "--jobs=4", assign is 6, giving 6 - 2 = 4
            // characters: "jobs". Without '=', npos keeps the whole rest.
            const std::string name =
                argument.substr(2, assign == std::string::npos ? assign : assign - 2);
            const auto known = std::find_if(kOptions.begin(), kOptions.end(),
                                            [&](const OptionName& o) { return name == o.name; });
            if (known == kOptions.end()) {
                // No value is taken for an unknown option, so in "--foo bar" the word "bar"
                // becomes a positional argument.
                unknown.push_back("--" + name);  // named as typed
                continue;
            }
            const auto index = static_cast<std::size_t>(known - kOptions.begin());
            // Marked as set even when the value is then missing or unexpected; the error returned
            // below stops the run anyway.
            m_set[index] = true;
            if (!known->takesValue) {
                if (assign != std::string::npos)
                    error = "Unexpected value after '" + argument.substr(0, assign) + "'.";
            } else if (assign != std::string::npos) {
                m_values[index].push_back(argument.substr(assign + 1));
            } else if (it + 1 == arguments.end()) {
                // A later error overwrites an earlier one, so only the last one is reported.
                error = "Missing value after '" + argument + "'.";
            } else {
                m_values[index].push_back(*++it);
            }
        }
    }
    // Value errors take precedence over unknown names. Unknown names are all listed at once, for
    // example: unknown options "-x", "--foo".
    if (!error.empty()) return error;
    if (!unknown.empty()) {
        std::string names;
        for (const std::string& name : unknown)
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        return (unknown.size() == 1 ? "unknown option " : "unknown options ") + names;
    }
    return {};
}

std::string Options::Name(Option option) {
    return std::string("--") + kOptions[Index(option)].name;
}

// Accepts optional surrounding blanks, one '+' and a decimal int with nothing after it. " +3 "
// gives 3 and "-2" gives -2, while "", "3x" and values beyond int's range give nullopt.
std::optional<int> ParseNumber(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
    // Once the prefix is gone, the text is either empty or ends at a non-blank, so
    // find_last_not_of + 1 is the length to keep.
    text.remove_suffix(text.size() - std::min(text.find_last_not_of(kBlanks) + 1, text.size()));
    if (text.starts_with('+')) text.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

}  // namespace kovra::cli
