// SPDX-License-Identifier: GPL-3.0-or-later
// A fixture that runs each test in a fresh temporary directory as the
// current directory, so ".\config.ini" never touches a real one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TempDir.h"

class TempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& Dir() const { return m_dir.Path(); }

    static std::string ReadBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

private:
    kovra::test::TempDir m_dir;
    kovra::test::CurrentDirectory m_current{m_dir.Path()};
};
