// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModelFile.h"

#include <cctype>
#include <unordered_map>

namespace kovra::server {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One line's fields: separated by commas, each maybe in double quotes (a
// quote inside doubled). False for a quote left open or text after one.
bool SplitLine(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i];
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') return false;
        } else {
            const std::size_t end = std::min(line.find(',', i), line.size());
            field = std::string(Trim(line.substr(i, end - i)));
            i = end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size()) return true;
        ++i;  // the comma
    }
}

bool IsHeader(const std::vector<std::string>& fields, ModelTable table) {
    if (fields.size() != 2) return false;
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return lower(fields[0]) == (table == ModelTable::Tac ? "tac" : "code") &&
           lower(fields[1]) == "model";
}

}  // namespace

std::vector<ModelRow> ReadModelFile(std::string_view bytes, ModelTable table, std::string* error) {
    std::vector<ModelRow> rows;
    auto refuse = [&](std::size_t line, const std::string& why) {
        if (error) *error = (line ? "line " + std::to_string(line) + ": " : std::string()) + why;
        rows.clear();
        return rows;
    };
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const char* what = table == ModelTable::Tac ? "TAC" : "code";
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::string> fields;
    std::size_t number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (Utf8Length(line, nullptr) < 0) return refuse(number, "the line is not UTF-8 text");
        if (Trim(line).empty()) continue;
        if (!SplitLine(line, fields)) return refuse(number, "a double quote is not closed");
        if (rows.empty() && seen.empty() && IsHeader(fields, table)) continue;
        if (fields.size() != 2) {
            return refuse(number, "it has " + std::to_string(fields.size()) + " columns, not 2 (" +
                                      (table == ModelTable::Tac ? "tac,model" : "code,model") +
                                      ")");
        }
        std::string code = fields[0];
        if (table == ModelTable::Tac) {
            bool digits = code.size() == 8;
            for (char c : code) digits = digits && c >= '0' && c <= '9';
            if (!digits) return refuse(number, "the TAC \"" + code + "\" is not 8 digits");
        } else {
            bool alnum = code.size() == 3 || code.size() == 4;
            for (char& c : code) {
                alnum = alnum && std::isalnum(static_cast<unsigned char>(c));
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            if (!alnum) {
                return refuse(number,
                              "the code \"" + fields[0] + "\" is not 3 or 4 letters and digits");
            }
        }
        const std::string& model = fields[1];
        bool control = false;
        const long length = Utf8Length(model, &control);
        if (model.empty()) return refuse(number, "the model is empty");
        if (control) return refuse(number, "the model holds a control character");
        if (length > static_cast<long>(kMaxModelLength)) {
            return refuse(
                number, "the model is longer than 128 characters (" + std::to_string(length) + ")");
        }
        if (const auto [at, added] = seen.emplace(code, number); !added) {
            return refuse(number, std::string("the ") + what + " " + code + " is already on line " +
                                      std::to_string(at->second));
        }
        rows.push_back({std::move(code), model});
    }
    if (rows.empty()) return refuse(0, "the file holds no rows");
    return rows;
}

std::string WriteModelFile(const std::vector<ModelRow>& rows, ModelTable table) {
    std::string out = table == ModelTable::Tac ? "tac,model\n" : "code,model\n";
    for (const ModelRow& row : rows) {
        out += row.code;
        out += ',';
        const bool quote =
            row.model.find_first_of(",\"") != std::string::npos ||
            (!row.model.empty() && (row.model.front() == ' ' || row.model.back() == ' '));
        if (!quote) {
            out += row.model;
        } else {
            out += '"';
            for (char c : row.model) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

}  // namespace kovra::server
