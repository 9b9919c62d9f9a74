// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of labels given to kovra on the command line: --scan prints what
// their barcodes hold, --batch looks it up; broken, huge and non-pictures
// are refused without a crash. The pictures are made by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LabelPictures.h"
#include "LoopbackHttpServer.h"
#include "Picture.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct KovraRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Describe(const KovraRun& run) {
    return "exit status " + std::to_string(run.status) + "\n--- stdout ---\n" + run.out +
           "\n--- stderr ---\n" + run.err;
}

class Pictures : public ::testing::Test {
protected:
    // Made once: zint and the photo's noise take a moment.
    static void SetUpTestSuite() {
        s_temp = std::make_unique<TempDir>("kovra-pictures");
        const fs::path dir = s_temp->Path();
        MakeBoxLabel(dir / "label.png");
        MakePhotoOf(dir / "label.png", dir / "photo.jpg");
        MakePhotoOf(dir / "label.png", dir / "photo.png");
        MakeDataMatrix(std::string("S") + kLabelSerial, dir / "datamatrix.png");
        MakeNoBarcode(dir / "nothing.png");
    }
    static void TearDownTestSuite() { s_temp.reset(); }

    static fs::path Dir() { return s_temp->Path(); }

    static void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(Dir() / name, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& name) {
        std::ifstream in(Dir() / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // kovra as a script runs it, without a display.
    static KovraRun Run(const std::vector<std::string>& arguments) {
        ChildOptions options;
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.workingDirectory = Dir();
        options.output = ChildOutput::Separate;
        ChildProcess kovra(KOVRA_EXE, arguments, options);
        KovraRun run;
        const int code = kovra.Wait(60s);
        if (code >= 0 && WIFEXITED(kovra.RawStatus())) run.status = WEXITSTATUS(kovra.RawStatus());
        run.out = kovra.Output();
        run.err = kovra.Error();
        return run;
    }

    static std::unique_ptr<TempDir> s_temp;
};
std::unique_ptr<TempDir> Pictures::s_temp;

const std::string kLabelLines = std::string(kLabelImei) + "\n" + kLabelSerial + "\n" +
                                kLabelSecondImei + "\n" + kLabelSecondSerial + "\n";

struct ScanCase {
    const char* name;
    const char* picture;
    int status;
    std::string out;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

class ScanPictures : public Pictures, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanPictures, PrintsTheIdentifiersInReadingOrder) {
    const KovraRun run = Run({"--scan", GetParam().picture});
    EXPECT_EQ(run.status, GetParam().status) << Describe(run);
    EXPECT_EQ(run.out, GetParam().out) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanPictures,
                         ::testing::Values(ScanCase{"BoxLabel", "label.png", 0, kLabelLines},
                                           ScanCase{"PhotoAsJpeg", "photo.jpg", 0, kLabelLines},
                                           ScanCase{"PhotoAsPng", "photo.png", 0, kLabelLines},
                                           ScanCase{"DataMatrixAlone", "datamatrix.png", 0,
                                                    std::string(kLabelSerial) + "\n"},
                                           ScanCase{"NoBarcode", "nothing.png", 1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The barcode library works in a child process: when it dies on a picture,
// the picture is a broken one and the program lives on (the dialog's
// results with it); the next picture is read as before.
TEST_F(Pictures, ABarcodeLibraryThatDiesTakesOnlyItsChildDown) {
    const std::string label = Read("label.png");
    const struct {
        const char* name;
        void (*fault)();
    } faults[] = {
        {"Abort", [] { std::abort(); }},
        {"Crash", [] { ::raise(SIGSEGV); }},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        setBarcodeReaderFaultForTesting(f.fault);
        EXPECT_EQ(ScanPicture(label).status, PictureScan::Status::NotPicture);
    }
    setBarcodeReaderFaultForTesting(nullptr);
    const PictureScan scan = ScanPicture(label);
    EXPECT_EQ(scan.status, PictureScan::Status::Ok);
    EXPECT_EQ(scan.identifiers,
              (std::vector<std::u16string>{u"353325060000001", u"F17QH2XYG5MQ", u"356938035643809",
                                           u"DNQXK0C1HG7F"}));
}

TEST_F(Pictures, WhatIsNoPictureOrTooLargeIsRefusedWith2) {
    const std::string label = Read("label.png");
    Write("truncated.png", label.substr(0, label.size() / 2));
    Write("list.txt", std::string(kLabelImei) + "\n");
    // Small files that claim huge pictures: refused before decoding.
    ASSERT_TRUE(QImage(1, 100000, QImage::Format_Mono)
                    .save(QString::fromStdString((Dir() / "strip.png").string())));
    ASSERT_TRUE(QImage(8001, 10, QImage::Format_Mono)
                    .save(QString::fromStdString((Dir() / "wide.png").string())));
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case c :
         {Case{"truncated.png", "not a picture"}, Case{"list.txt", "not a picture"},
          Case{"strip.png", "larger than 8000 x 8000 pixels"},
          Case{"wide.png", "larger than 8000 x 8000 pixels"}, Case{"missing.png", "cannot read"}}) {
        // What the other pictures hold is still printed.
        const KovraRun run = Run({"--scan", "datamatrix.png", c.file});
        EXPECT_EQ(run.status, 2) << c.file << "\n" << Describe(run);
        EXPECT_EQ(run.out, std::string(kLabelSerial) + "\n") << c.file;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.file << "\n" << run.err;
        if (c.file == std::string("list.txt")) continue;  // a batch's list, of course
        const KovraRun batch = Run({"--batch", c.file});
        EXPECT_EQ(batch.status, 2) << c.file << "\n" << Describe(batch);
    }
    const KovraRun none = Run({"--batch", "nothing.png"});
    EXPECT_EQ(none.status, 2) << Describe(none);
    EXPECT_NE(none.err.find("no barcode with an IMEI or serial number in nothing.png"),
              std::string::npos)
        << none.err;
}

TEST_F(Pictures, ABatchOfAPictureLooksUpWhatItsListWouldLookUp) {
    ServerProcess service(KOVRA_SERVER_EXE, (Dir() / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    Write("label.txt", kLabelLines);
    const KovraRun typed = Run({"--endpoint", service.Endpoint(), "--batch", "label.txt"});
    const KovraRun scanned = Run({"--endpoint", service.Endpoint(), "--batch", "photo.jpg"});
    ASSERT_EQ(typed.status, 0) << Describe(typed);
    EXPECT_EQ(scanned.status, 0) << Describe(scanned);
    EXPECT_EQ(scanned.out, typed.out);
    EXPECT_NE(typed.out.find(kLabelSecondSerial), std::string::npos) << typed.out;
}

// A batch holds at most 1000 identifiers, whatever they came from: a
// picture of more is refused as a whole, as a list of more is.
TEST_F(Pictures, APictureOfMoreThanAThousandIdentifiersIsRefusedAsAWhole) {
    std::vector<std::string> texts;
    for (int code = 0; code < 4; ++code) {
        std::string text;
        for (int i = 0; i < 260; ++i)
            text += (i ? " " : "") + std::to_string(353325061000000 + code * 1000 + i);
        texts.push_back(text);
    }
    MakeQrSheet(texts, Dir() / "sheet.png");
    const KovraRun scan = Run({"--scan", "sheet.png"});
    ASSERT_EQ(scan.status, 0) << Describe(scan);
    ASSERT_EQ(std::count(scan.out.begin(), scan.out.end(), '\n'), 4 * 260)
        << "the picture holds them";

    Write("sheet-key.txt", "KOVRA-DEMO-KEY\n");
    fs::permissions(Dir() / "sheet-key.txt", fs::perms::owner_read | fs::perms::owner_write);
    LoopbackHttpServer server(answerWith(queryResponseAnswer("must not be asked")));
    const KovraRun batch =
        Run({"--endpoint", server.url(), "--batch", "sheet.png", "--key-file", "sheet-key.txt"});
    EXPECT_EQ(batch.status, 2) << Describe(batch);
    EXPECT_EQ(batch.out, "");
    EXPECT_NE(batch.err.find("refused --batch: sheet.png holds more than 1000 identifiers"),
              std::string::npos)
        << batch.err;
    EXPECT_EQ(server.connections(), 0U);
}

TEST_F(Pictures, AScannedIdentifierIsSentAsTheSameTyped) {
    // One server for both, so that even the Host line is the same.
    LoopbackHttpServer server(answerWith(queryResponseAnswer("answer")));
    const KovraRun query = Run({"--endpoint", server.url(), "--query", kLabelSerial});
    ASSERT_EQ(query.status, 0) << Describe(query);
    const KovraRun batch = Run({"--endpoint", server.url(), "--batch", "datamatrix.png"});
    ASSERT_EQ(batch.status, 0) << Describe(batch);
    const std::string typed = server.request(0);
    EXPECT_NE(typed.find(kLabelSerial), std::string::npos) << typed;
    EXPECT_EQ(server.request(1), typed);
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
