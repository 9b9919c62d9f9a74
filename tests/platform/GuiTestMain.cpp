// SPDX-License-Identifier: GPL-3.0-or-later
// main() of the GUI test programs: the toolkit's application (offscreen
// unless QT_QPA_PLATFORM says otherwise), then every test.
#include <gtest/gtest.h>

#include "DialogTesting.h"

int main(int argc, char** argv) {
    kovra::testing::GuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
