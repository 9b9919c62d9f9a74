// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures up to 8000 x 8000 pixels are read, whatever their format takes
// to decode; one pixel more is "too large", never "broken"; and nothing of
// Qt's readers reaches standard error. The pictures are made by the test:
// flat colour with a label drawn in, so the large files stay small.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "LabelPictures.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ScanRun {
    int status = -1;
    std::string out;
    std::string err;
};

// kovra --scan as a script runs it, without a display.
ScanRun Scan(const fs::path& picture) {
    ChildOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.output = ChildOutput::Separate;
    ChildProcess kovra(KOVRA_EXE, {"--scan", picture.string()}, options);
    ScanRun run;
    if (kovra.Wait(120s) >= 0 && WIFEXITED(kovra.RawStatus()))
        run.status = WEXITSTATUS(kovra.RawStatus());
    run.out = kovra.Output();
    run.err = kovra.Error();
    return run;
}

// Every line on standard error is kovra's own: none from Qt's readers.
void ExpectOnlyKovrasLines(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("kovra: ", 0), 0u) << line;
}

class PictureBound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_temp = std::make_unique<TempDir>("kovra-picture-bound");
        MakeDataMatrix(std::string("S") + kLabelSerial, s_temp->Path() / "label.png");
    }
    static void TearDownTestSuite() { s_temp.reset(); }

    static fs::path Dir() { return s_temp->Path(); }
    static QImage Label() { return QImage(QString::fromStdString((Dir() / "label.png").string())); }

    static std::unique_ptr<TempDir> s_temp;
};
std::unique_ptr<TempDir> PictureBound::s_temp;

struct BoundCase {
    const char* name;
    int width;
    int height;
    QImage::Format format;  // 64-bit formats are saved as 16-bit PNGs
    int status;
    bool found;       // the label's serial printed
    const char* err;  // what the one message says, or empty for none
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
};

class PictureSizes : public PictureBound, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(PictureSizes, AreReadUpToTheBoundAndTooLargeAfterIt) {
    const BoundCase& c = GetParam();
    // Flat white with the label near the middle, where it fits.
    QImage picture(c.width, c.height, c.format);
    picture.fill(Qt::white);
    const QImage label = Label();
    ASSERT_FALSE(label.isNull());
    if (label.width() <= c.width && label.height() <= c.height) {
        QPainter painter(&picture);
        painter.drawImage((c.width - label.width()) / 2, (c.height - label.height()) / 2, label);
    }
    const fs::path path = Dir() / (std::string(c.name) + ".png");
    // The fastest compression (zlib level 1): flat white costs little to
    // store at any level, and the default's time goes to a larger picture.
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG", 80));
    picture = QImage();  // the 16-bit one holds 512 MB

    const ScanRun run = Scan(path);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.found ? std::string(kLabelSerial) + "\n" : "") << run.err;
    if (*c.err == '\0')
        EXPECT_EQ(run.err, "");
    else
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    ExpectOnlyKovrasLines(run.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureSizes,
                         ::testing::Values(
                             // 256 MB as 8-bit colour: twice what Qt decodes by default.
                             BoundCase{"AtTheBound", 8000, 8000, QImage::Format_RGB32, 0, true, ""},
                             BoundCase{"Wide", 8000, 4200, QImage::Format_RGB32, 0, true, ""},
                             // 16-bit colour decodes to 8 bytes a pixel: 512 MB at the bound.
                             BoundCase{"SixteenBitAtTheBound", 8000, 8000, QImage::Format_RGBX64, 0,
                                       true, ""},
                             BoundCase{"OnePixelWider", 8001, 10, QImage::Format_RGB32, 2, false,
                                       "larger than 8000 x 8000 pixels"},
                             BoundCase{"OnePixelHigher", 10, 8001, QImage::Format_RGBX64, 2, false,
                                       "larger than 8000 x 8000 pixels"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Broken pictures make Qt's readers complain (libjpeg's "Premature end of
// JPEG file", libpng's errors); kovra says what it makes of the picture,
// and only that.
TEST_F(PictureBound, BrokenPicturesLeaveOnlyKovrasMessages) {
    const QImage label = Label();
    ASSERT_FALSE(label.isNull());
    const QImage large = label.scaled(label.size() * 8);
    for (const char* format : {"JPEG", "PNG"}) {
        SCOPED_TRACE(format);
        const fs::path whole = Dir() / (std::string("whole.") + format);
        ASSERT_TRUE(large.save(QString::fromStdString(whole.string()), format));
        const std::string bytes = ReadFile(whole);
        const fs::path cut = Dir() / (std::string("cut.") + format);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        const ScanRun run = Scan(cut);
        EXPECT_NE(run.status, 0) << run.err;
        EXPECT_NE(run.err, "");
        ExpectOnlyKovrasLines(run.err);
    }
}

}  // namespace
}  // namespace kovra::test

int main(int argc, char** argv) {
    // Pictures are made and saved by Qt: no display needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
