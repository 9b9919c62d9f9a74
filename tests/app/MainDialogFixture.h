// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog's tests run each in a fresh temporary directory, where
// ".\config.ini" lives, and leave no window open.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DialogTesting.h"
#include "TempDir.h"

namespace kovra::test {

class MainDialogTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(kovra::testing::TakeUnexpectedDialogCount(), 0);
        EXPECT_EQ(kovra::testing::VisibleTopLevelWindows(), 0) << "a window was left open";
    }

    void WriteSettings(const std::string& content) {
        std::ofstream(m_dir / "config.ini") << content;
    }

    TempDir m_temp{"kovra-app"};
    const std::filesystem::path m_dir = m_temp.Path();
    CurrentDirectory m_current{m_dir};
};

}  // namespace kovra::test
