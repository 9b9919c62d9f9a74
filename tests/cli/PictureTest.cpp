// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of labels given to kovra on the command line: --scan prints what
// their barcodes hold, --batch looks it up; broken, huge and non-pictures
// are refused without a crash. The pictures are made by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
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

// Local to this test program: only the exit status and the two streams. status stays -1 when the
// child did not exit normally or Wait returned below zero.
struct KovraRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Describe(const KovraRun& run) {
    return "exit status " + std::to_string(run.status) + "\n--- stdout ---\n" + run.out +
           "\n--- stderr ---\n" + run.err;
}

// One temporary folder serves the whole suite: SetUpTestSuite makes the pictures once, and the
// tests add their own files to it, removing some at the end.
class Pictures : public ::testing::Test {
protected:
    // Made once: zint and the photo's noise take a moment.
    static void SetUpTestSuite() {
        s_temp = std::make_unique<TempDir>("kovra-pictures");
        const fs::path dir = s_temp->Path();
        MakeBoxLabel(dir / "label.png");
        // label.png must already exist here, since both photos are made from it.
        MakePhotoOf(dir / "label.png", dir / "photo.jpg");
        MakePhotoOf(dir / "label.png", dir / "photo.png");
        // The DataMatrix holds "S" before kLabelSerial, yet DataMatrixAlone expects --scan to
        // print kLabelSerial alone.
        MakeDataMatrix(std::string("S") + kLabelSerial, dir / "datamatrix.png");
        MakeNoBarcode(dir / "nothing.png");
    }
    static void TearDownTestSuite() { s_temp.reset(); }

    static fs::path Dir() { return s_temp->Path(); }

    static void Write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps the bytes as given, e.g. a cut PNG.
        std::ofstream(Dir() / name, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& name) {
        std::ifstream in(Dir() / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // kovra as a script runs it, without a display. redirect: a shell's
    // redirection of its standard output (">/dev/full"), or none.
    static KovraRun Run(const std::vector<std::string>& arguments, const std::string& input = {},
                        const std::string& redirect = {}) {
        ChildOptions options;
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.workingDirectory = Dir();
        options.output = ChildOutput::Separate;
        options.input = input;
        // With a redirect, kovra runs under sh: "$0" is KOVRA_EXE, the word after the script, and
        // "$@" the arguments. exec makes the exit status kovra's own, and the shell applies the
        // redirect first. For example, ">/dev/full" gives the script exec "$0" "$@" >/dev/full.
        std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" " + redirect, KOVRA_EXE};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        ChildProcess kovra(redirect.empty() ? KOVRA_EXE : "/bin/sh",
                           redirect.empty() ? arguments : shell, options);
        KovraRun run;
        // On a timeout, a signal or a failed start the status stays -1, so any check of the status
        // fails and Describe shows what was said.
        const int code = kovra.Wait(60s);
        if (code >= 0 && WIFEXITED(kovra.RawStatus())) run.status = WEXITSTATUS(kovra.RawStatus());
        run.out = kovra.Output();
        run.err = kovra.Error();
        return run;
    }

    static std::unique_ptr<TempDir> s_temp;
};
std::unique_ptr<TempDir> Pictures::s_temp;

// The order --scan prints for the box label: IMEI, serial, second IMEI, second serial, each on its
// own line.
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
    // The output is compared whole, so both the order and the count of identifiers must match.
    EXPECT_EQ(run.out, GetParam().out) << Describe(run);
}

// NoBarcode expects status 1 and no output at all, unlike the refusals below, which give 2.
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
        // A plain function pointer: the lambdas capture nothing, so they convert to it.
        void (*fault)();
    } faults[] = {
        {"Abort", [] { std::abort(); }},
        {"Crash", [] { ::raise(SIGSEGV); }},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // Each fault makes the barcode reader's child die; ScanPicture must then report
        // NotPicture, and this test process must go on running.
        setBarcodeReaderFaultForTesting(f.fault);
        EXPECT_EQ(ScanPicture(label).status, PictureScan::Status::NotPicture);
    }
    // Clearing the fault and scanning again shows that reading works as before after both children
    // died.
    setBarcodeReaderFaultForTesting(nullptr);
    const PictureScan scan = ScanPicture(label);
    EXPECT_EQ(scan.status, PictureScan::Status::Ok);
    EXPECT_EQ(scan.identifiers, (std::vector<std::u16string>{u"353325060000001", u"F17QH2XYG5MQ",
                                                             u"356938035643809", u"DNQXK0C1HG7F"}));
}

TEST_F(Pictures, WhatIsNoPictureOrTooLargeIsRefusedWith2) {
    const std::string label = Read("label.png");
    Write("truncated.png", label.substr(0, label.size() / 2));
    Write("list.txt", std::string(kLabelImei) + "\n");
    // Small files that claim huge pictures: refused before decoding.
    ASSERT_TRUE(QImage(1, 100000, QImage::Format_Mono)
                    .save(QString::fromStdString((Dir() / "strip.png").string())));
    // 8001 wide is one pixel over the bound; Mono keeps the file small.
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
        // One refused file makes the status 2, even though datamatrix.png was read and its serial
        // still printed.
        EXPECT_EQ(run.status, 2) << c.file << "\n" << Describe(run);
        EXPECT_EQ(run.out, std::string(kLabelSerial) + "\n") << c.file;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.file << "\n" << run.err;
        // A text file is a valid list for --batch, so list.txt is checked only with --scan.
        if (c.file == std::string("list.txt")) continue;  // a batch's list, of course
        const KovraRun batch = Run({"--batch", c.file});
        EXPECT_EQ(batch.status, 2) << c.file << "\n" << Describe(batch);
    }
    // Under --batch a picture without a barcode gives status 2, where --scan gives 1 (see
    // NoBarcode).
    const KovraRun none = Run({"--batch", "nothing.png"});
    EXPECT_EQ(none.status, 2) << Describe(none);
    EXPECT_NE(none.err.find("no barcode with an IMEI or serial number in nothing.png"),
              std::string::npos)
        << none.err;
}

// A named pipe without a writer, a folder or a device is neither a picture
// nor a list: refused at once, since opening the pipe would wait for its
// writer. Their data may come on standard input.
TEST_F(Pictures, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    const fs::path fifo = Dir() / "pipe";
    const fs::path folder = Dir() / "folder";
    // No writer ever opens the FIFO, so a kovra that opened it would block until Run's 60-second
    // limit.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // The refusal of a pipe is worded by option: "refused picture" under --scan, "refused --batch"
    // under --batch.
    const Case cases[] = {
        {{"--scan", "pipe"}, "refused picture: pipe is not a regular file"},
        {{"--scan", "datamatrix.png", "pipe"}, "refused picture: pipe is not a regular file"},
        {{"--batch", "pipe"}, "refused --batch: pipe is not a regular file"},
        {{"--scan", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"--batch", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"--scan", "folder"}, "cannot read folder: Is a directory"},
        {{"--batch", "folder"}, "cannot read folder: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const KovraRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // "-" makes --scan read the picture from standard input, given here through options.input.
    const KovraRun piped = Run({"--scan", "-"}, Read("datamatrix.png"));
    EXPECT_EQ(piped.status, 0) << Describe(piped);
    EXPECT_EQ(piped.out, std::string(kLabelSerial) + "\n");
    fs::remove(fifo);
    fs::remove(folder);
}

// Several pictures: with --format each identifier comes with its picture,
// and a picture that holds none makes the exit status 1, in every format.
TEST_F(Pictures, ScanNamesEachIdentifiersPictureWhenAsked) {
    // A name with a comma and quotes: CSV wraps the field in quotes and doubles each quote, e.g.
    // "a,""b"".png", while JSON escapes each quote with a backslash.
    const std::string quoted = "a,\"b\".png";
    fs::copy_file(Dir() / "datamatrix.png", Dir() / quoted, fs::copy_options::overwrite_existing);
    // CSV lines end in CR LF after a header line; JSON gives one object per line and no header.
    std::string csv = "picture,identifier\r\n", json;
    for (const char* id : {kLabelImei, kLabelSerial, kLabelSecondImei, kLabelSecondSerial}) {
        csv += std::string("label.png,") + id + "\r\n";
        json += std::string("{\"picture\":\"label.png\",\"identifier\":\"") + id + "\"}\n";
    }
    csv += "\"a,\"\"b\"\".png\"," + std::string(kLabelSerial) + "\r\n";
    json +=
        "{\"picture\":\"a,\\\"b\\\".png\",\"identifier\":\"" + std::string(kLabelSerial) + "\"}\n";
    const struct {
        const char* name;
        std::vector<std::string> format;
        std::string out;
    } cases[] = {
        {"Lines", {}, kLabelLines + kLabelSerial + "\n"},
        {"Csv", {"--format", "csv"}, csv},
        {"Json", {"--format=json"}, json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--scan", "label.png", "nothing.png", quoted};
        arguments.insert(arguments.end(), c.format.begin(), c.format.end());
        const KovraRun run = Run(arguments);
        // nothing.png holds no identifier, so the status is 1 in every format, though the other
        // two pictures were read.
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_EQ(run.out, c.out);
        EXPECT_NE(run.err.find("no barcode with an IMEI or serial number in nothing.png"),
                  std::string::npos)
            << run.err;
    }
    // Without nothing.png the status is 0, and --format is accepted before the pictures.
    const KovraRun all = Run({"--scan", "--format", "json", "label.png", quoted});
    EXPECT_EQ(all.status, 0) << Describe(all);
    for (const char* format : {"text", "xml"}) {
        const KovraRun bad = Run({"--scan", "label.png", "--format", format});
        EXPECT_EQ(bad.status, 2) << Describe(bad);
        EXPECT_NE(bad.err.find("--format takes csv or json with --scan"), std::string::npos)
            << bad.err;
    }
    // Removed so the name does not stay in the folder that later tests share.
    fs::remove(Dir() / quoted);
}

TEST_F(Pictures, ScanToABrokenStandardOutputSaysWhy) {
    // Every write to /dev/full fails with ENOSPC; the result must be status 4 and this one line on
    // standard error.
    const KovraRun run = Run({"--scan", "datamatrix.png"}, {}, ">/dev/full");
    EXPECT_EQ(run.status, 4) << Describe(run);
    EXPECT_EQ(run.err,
              "kovra: cannot write the identifiers to standard output: No space left on device\n");
}

TEST_F(Pictures, ABatchOfAPictureLooksUpWhatItsListWouldLookUp) {
    // A real kovra-server keeps its database in the shared folder.
    ServerProcess service(KOVRA_SERVER_EXE, (Dir() / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    Write("label.txt", kLabelLines);
    const KovraRun typed = Run({"--endpoint", service.Endpoint(), "--batch", "label.txt"});
    const KovraRun scanned = Run({"--endpoint", service.Endpoint(), "--batch", "photo.jpg"});
    ASSERT_EQ(typed.status, 0) << Describe(typed);
    EXPECT_EQ(scanned.status, 0) << Describe(scanned);
    // The photo looks up exactly what the typed list of four lines does, byte for byte.
    EXPECT_EQ(scanned.out, typed.out);
    EXPECT_NE(typed.out.find(kLabelSecondSerial), std::string::npos) << typed.out;
}

// A batch holds at most 1000 identifiers, whatever they came from: a
// picture of more is refused as a whole, as a list of more is.
TEST_F(Pictures, APictureOfMoreThanAThousandIdentifiersIsRefusedAsAWhole) {
    std::vector<std::string> texts;
    for (int code = 0; code < 4; ++code) {
        std::string text;
        // There are 4 texts of 260 numbers each, 1040 in all. For example, code 2 and i 259 give
        // 353325061000000 + 2000 + 259 = 353325061002259. Since i stays below 1000, no number
        // repeats across texts.
        for (int i = 0; i < 260; ++i)
            text += (i ? " " : "") + std::to_string(353325061000000 + code * 1000 + i);
        texts.push_back(text);
    }
    MakeQrSheet(texts, Dir() / "sheet.png");
    const KovraRun scan = Run({"--scan", "sheet.png"});
    ASSERT_EQ(scan.status, 0) << Describe(scan);
    // --scan has no bound on the count, so all 1040 lines are printed.
    ASSERT_EQ(std::count(scan.out.begin(), scan.out.end(), '\n'), 4 * 260)
        << "the picture holds them";

    Write("sheet-key.txt", "KOVRA-DEMO-KEY\n");
    // Owner read and write only (0600), like the key files in the other tests.
    fs::permissions(Dir() / "sheet-key.txt", fs::perms::owner_read | fs::perms::owner_write);
    LoopbackHttpServer server(answerWith(queryResponseAnswer("must not be asked")));
    const KovraRun batch =
        Run({"--endpoint", server.url(), "--batch", "sheet.png", "--key-file", "sheet-key.txt"});
    EXPECT_EQ(batch.status, 2) << Describe(batch);
    EXPECT_EQ(batch.out, "");
    EXPECT_NE(batch.err.find("refused --batch: sheet.png holds more than 1000 identifiers"),
              std::string::npos)
        << batch.err;
    // No connection at all shows that the whole sheet is refused before any lookup is sent.
    EXPECT_EQ(server.connections(), 0U);
}

TEST_F(Pictures, AScannedIdentifierIsSentAsTheSameTyped) {
    // One server for both, so that even the Host line is the same.
    LoopbackHttpServer server(answerWith(queryResponseAnswer("answer")));
    const KovraRun query = Run({"--endpoint", server.url(), "--query", kLabelSerial});
    ASSERT_EQ(query.status, 0) << Describe(query);
    const KovraRun batch = Run({"--endpoint", server.url(), "--batch", "datamatrix.png"});
    ASSERT_EQ(batch.status, 0) << Describe(batch);
    // request(0) is the raw request from --query and request(1) the one from --batch; they must be
    // equal.
    const std::string typed = server.request(0);
    EXPECT_NE(typed.find(kLabelSerial), std::string::npos) << typed;
    EXPECT_EQ(server.request(1), typed);
}

}  // namespace
}  // namespace kovra::test

int main(int argc, char** argv) {
    // Pictures are made and saved by Qt: no display needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application object lives through RUN_ALL_TESTS, so every test's QImage and QPainter work
    // has one in place.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
