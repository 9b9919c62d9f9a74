// SPDX-License-Identifier: GPL-3.0-or-later
// What --db names for PostgreSQL, read as libpq reads it: its passwords
// found and kept out of anything shown, and why libpq cannot read it.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "PostgresStore.h"
#include "PostgresText.h"

namespace kovra::server {

using namespace postgres;

namespace {

// Whether a URI parameter ("name=value") holds a secret: its name,
// percent-decoded as libpq decodes it ("pass%77ord" is "password"), is one
// that libpq keeps hidden.
bool IsSecretParameter(std::string_view param) {
    const std::string_view written = param.substr(0, param.find('='));
    std::string name;
    for (std::size_t i = 0; i < written.size(); ++i) {
        unsigned value = 0;
        const char* digits = written.data() + i + 1;
        if (written[i] == '%' && i + 2 < written.size() &&
            std::from_chars(digits, digits + 2, value, 16).ptr == digits + 2) {
            name += static_cast<char>(value);
            i += 2;
        } else {
            name += written[i];
        }
    }
    return name == "password" || name == "sslpassword";
}

bool IsSecretName(std::string_view name) {
    auto same = [name](std::string_view secret) {
        return name.size() == secret.size() &&
               std::equal(name.begin(), name.end(), secret.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    return same("password") || same("sslpassword");
}

// One "name=value" of a key/value connection string.
struct Keyword {
    std::string_view name;
    std::string value;         // as libpq reads it: unquoted, unescaped
    std::string_view written;  // as written
};

// Reads the entries as libpq does: blanks around "=", values in single
// quotes or up to the next blank, backslash escapes. False at the first
// entry libpq would refuse; the entries before it are in out.
bool ReadKeywords(std::string_view text, std::vector<Keyword>& out) {
    std::size_t i = 0;
    auto blank = [&text](std::size_t at) {
        return at < text.size() && std::isspace(static_cast<unsigned char>(text[at]));
    };
    auto take = [&](Keyword& entry) {
        if (text[i] == '\\' && ++i >= text.size()) return;
        entry.value += text[i++];
    };
    for (;;) {
        while (blank(i)) ++i;
        if (i >= text.size()) return true;
        const std::size_t begin = i;
        while (i < text.size() && text[i] != '=' && !blank(i)) ++i;
        Keyword entry;
        entry.name = text.substr(begin, i - begin);
        while (blank(i)) ++i;
        if (i >= text.size() || text[i] != '=') return false;
        ++i;
        while (blank(i)) ++i;
        if (i < text.size() && text[i] == '\'') {
            for (++i;;) {
                if (i >= text.size()) return false;  // no closing quote
                if (text[i] == '\'') break;
                take(entry);
            }
            ++i;
        } else {
            while (i < text.size() && !blank(i)) take(entry);
        }
        entry.written = text.substr(begin, i - begin);
        out.push_back(std::move(entry));
    }
}

// A key/value connection string without its passwords, which go to removed.
std::string KeywordsWithoutPasswords(std::string_view text, std::vector<std::string>* removed) {
    std::vector<Keyword> entries;
    const bool whole = ReadKeywords(text, entries);
    std::string shown;
    for (const Keyword& entry : entries) {
        if (IsSecretName(entry.name)) {
            if (removed && !entry.value.empty()) removed->push_back(entry.value);
            continue;
        }
        if (!shown.empty()) shown += ' ';
        shown += entry.written;
    }
    // What could not be read might hold a password: left out.
    if (!whole) shown += shown.empty() ? "..." : " ...";
    return shown;
}

}  // namespace

std::string PostgresStore::WithoutPasswords(const std::string& uri,
                                            std::vector<std::string>* removed) {
    auto take = [removed](std::string_view password) {
        if (removed && !password.empty()) removed->emplace_back(password);
    };
    std::string shown = uri;
    // The user's part ends where libpq ends it: at the first '@' before any
    // '/'; a password is what follows its ':'.
    const std::size_t scheme = shown.find("://");
    if (scheme == std::string::npos) return KeywordsWithoutPasswords(uri, removed);
    const std::size_t authority = scheme + 3;
    const std::size_t end = shown.find_first_of("@/", authority);
    if (end != std::string::npos && shown[end] == '@') {
        const std::size_t colon = shown.find(':', authority);
        if (colon < end) {
            take(std::string_view(shown).substr(colon + 1, end - colon - 1));
            shown.erase(colon, end - colon);
        }
    }
    const std::size_t query = shown.find('?');
    if (query == std::string::npos) return shown;
    std::string kept;
    for (std::size_t start = query + 1; start <= shown.size();) {
        const std::size_t amp = std::min(shown.find('&', start), shown.size());
        const std::string_view param(shown.data() + start, amp - start);
        if (IsSecretParameter(param)) {
            const std::size_t equals = param.find('=');
            if (equals != std::string_view::npos) take(param.substr(equals + 1));
        } else if (!param.empty()) {
            kept += kept.empty() ? "" : "&";
            kept += param;
        }
        start = amp + 1;
    }
    shown.erase(query);
    return kept.empty() ? shown : shown + "?" + kept;
}

std::string PostgresStore::ParseProblem(const std::string& connection,
                                        std::vector<std::string>* passwords) {
    std::vector<std::string> hidden;
    WithoutPasswords(connection, &hidden);
    const bool isUri = connection.find("://") != std::string::npos;
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &parseError);
    if (options) {
        for (const PQconninfoOption* option = options; option->keyword; ++option) {
            if (IsSecretName(option->keyword) && option->val && *option->val) {
                hidden.emplace_back(option->val);
            }
        }
        PQconninfoFree(options);
        if (passwords) passwords->insert(passwords->end(), hidden.begin(), hidden.end());
        return {};
    }
    std::string why = OneLine(parseError ? parseError : "out of memory");
    PQfreemem(parseError);
    // libpq quotes the part it could not read, which a key/value string
    // that was not read as meant may have taken from a password: with one
    // in the string, only libpq's own words are kept.
    std::string lowered(connection);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!isUri && lowered.find("password") != std::string::npos) {
        for (std::size_t open = why.find('"'); open != std::string::npos;) {
            const std::size_t close = why.find('"', open + 1);
            if (close == std::string::npos) {
                why.erase(open + 1);
                break;
            }
            why.replace(open + 1, close - open - 1, "...");
            open = why.find('"', open + 5);
        }
        hidden.clear();
    }
    for (const std::string& password : hidden) {
        if (password.empty()) continue;
        for (std::size_t at = why.find(password); at != std::string::npos;
             at = why.find(password, at + 3)) {
            why.replace(at, password.size(), "***");
        }
    }
    return (isUri ? "the PostgreSQL URI cannot be used: "
                  : "libpq cannot read it as a connection string: ") +
           why;
}

}  // namespace kovra::server
