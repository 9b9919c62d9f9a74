// SPDX-License-Identifier: GPL-3.0-or-later
// The same main dialog written directly against Qt Widgets, without the
// platform layer: the same controls, texts, font and pixel sizes. Set
// beside Kovra, it shows what the layer itself costs; set beside the empty
// dialog, what Chinese text and these widgets cost the toolkit.
#include <time.h>

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

class Dialog final : public QDialog {
public:
    Dialog() {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(9);
        font.setFamilies({font.family(), QStringLiteral("Noto Sans CJK SC")});
        setFont(font);
        setWindowTitle(QStringLiteral("Kovra 苹果产品查询 By Belmaro"));
        const QFontMetrics fm(font);
        const int bx = (fm.horizontalAdvance(QStringLiteral(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                            26 +
                        1) /
                       2;
        const int by = fm.height();
        auto rect = [&](int x, int y, int cx, int cy) {
            return QRect(x * bx / 4, y * by / 8, cx * bx / 4, cy * by / 8);
        };
        setFixedSize(rect(0, 0, 425, 233).size());
        auto* query = new QPushButton(QStringLiteral("查询"), this);
        query->setGeometry(rect(283, 38, 50, 14));
        query->setDefault(true);
        (new QPushButton(QStringLiteral("关闭"), this))->setGeometry(rect(351, 38, 50, 14));
        (new QLabel(QStringLiteral("IMEI/序列号"), this))->setGeometry(rect(264, 17, 38, 8));
        (new QLabel(QStringLiteral("收费查询Key"), this))->setGeometry(rect(264, 65, 40, 8));
        (new QLineEdit(this))->setGeometry(rect(308, 63, 105, 14));
        (new QLineEdit(this))->setGeometry(rect(308, 14, 105, 14));
        auto* result = new QPlainTextEdit(this);
        result->setReadOnly(true);
        // WS_VSCROLL: the scroll bar is there from the start, as in Kovra.
        result->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        result->setGeometry(rect(7, 7, 252, 219));
        auto* link = new QLabel(QStringLiteral("<a href=\"#\">Belmaro</a>"), this);
        link->setGeometry(rect(341, 208, 36, 11));
        query->setFocus();
    }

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
    dialog.exec();
    return 0;
}
