// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's options as given, read by the rules (and with the
// messages) of Qt's QCommandLineParser, which read them before.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::cli {

enum class Option {
    Help,
    Version,
    Query,
    Batch,
    Format,
    Output,
    Jobs,
    KeyFile,
    Endpoint,
    CaFile,
    History,
    ReusePaid,
    SkipBadCheckDigit,
    Scan,
    UserFolder
};
constexpr std::size_t kOptionCount = 15;

// "--name value" or "--name=value", "--" ends the options, a lone "-" is an
// argument, and "-abc" names the options a, b and c. Arguments stay the
// bytes they were.
class Options {
public:
    // Empty, or what is wrong.
    std::string parse(const std::vector<std::string>& arguments);

    bool isSet(Option option) const { return m_set[Index(option)]; }
    // The last value given, or empty.
    std::string value(Option option) const {
        const std::vector<std::string>& values = m_values[Index(option)];
        return values.empty() ? std::string() : values.back();
    }
    std::size_t count(Option option) const { return m_values[Index(option)].size(); }
    const std::vector<std::string>& positional() const { return m_positional; }

    // "--name".
    static std::string Name(Option option);

private:
    static std::size_t Index(Option option) { return static_cast<std::size_t>(option); }

    std::array<bool, kOptionCount> m_set{};
    std::array<std::vector<std::string>, kOptionCount> m_values;
    std::vector<std::string> m_positional;
};

// A whole number as Qt's QString::toInt read it: blanks around it and a
// sign allowed, nothing else.
std::optional<int> ParseNumber(std::string_view text);

}  // namespace kovra::cli
