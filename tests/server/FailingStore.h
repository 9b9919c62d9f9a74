// SPDX-License-Identifier: GPL-3.0-or-later
// A store for the server tests whose chosen calls fail as a lost database
// connection does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DeviceStore.h"

namespace kovra::test {

class FailingStore final : public server::DeviceStore {
public:
    enum Call { Tac, Serial, Device_, Spend, None };
    explicit FailingStore(Call failing) : m_failing(failing) {}

    std::optional<std::string> TacModel(std::string_view, bool* failed) override {
        return Answer(Tac, failed, "iPhone 5 (A1428)");
    }
    std::optional<std::string> SerialModel(std::string_view, bool* failed) override {
        return Answer(Serial, failed, "iPhone 4 16GB 黑色");
    }
    std::optional<server::DeviceRecord> Device(std::string_view, bool* failed) override {
        *failed = m_failing == Device_;
        if (*failed) return std::nullopt;
        return server::DeviceRecord{"iPhone 5 (A1428)", "2013-03-15", "美国", "已过保修期", false};
    }
    server::SpendResult SpendCredit(std::string_view) override {
        ++spends;
        if (m_failing == Spend) return {};
        return {server::SpendStatus::Spent, 7};
    }
    std::optional<server::KeyInfo> AddKey(std::string_view, std::int64_t,
                                          const server::KeyTerms&) override {
        return {};
    }
    std::optional<bool> RemoveKey(server::KeyRef) override { return {}; }
    std::optional<std::int64_t> Credits(std::string_view) override { return {}; }
    std::string LastError() const override { return "connection lost"; }

    int spends = 0;

private:
    std::optional<std::string> Answer(Call call, bool* failed, const char* model) {
        *failed = m_failing == call;
        if (*failed) return std::nullopt;
        return model;
    }
    Call m_failing;
};

}  // namespace kovra::test
