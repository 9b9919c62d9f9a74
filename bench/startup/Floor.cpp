// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's floor: a minimal Qt 6 program that shows one empty dialog
// and, once it has been painted, prints the moment and quits.
#include <time.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdio>

namespace {

class Dialog final : public QDialog {
protected:
    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        if (m_painted) return;
        m_painted = true;
        QTimer::singleShot(0, this, [this] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            reject();
        });
    }

private:
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Dialog dialog;
    dialog.resize(744, 495);
    dialog.exec();
    return 0;
}
