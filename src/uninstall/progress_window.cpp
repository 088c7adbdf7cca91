#include "uninstall/progress_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "uninstall/window_text.h"

namespace talmirone::uninstall {

ProgressWindow::ProgressWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Deinstallation läuft..."));
    setFixedSize(kWidth, kHeight);
    move(screen_centred(kWidth, kHeight));

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Deinstallation wird durchgeführt..."), this);
    heading->setFont(arial(12, true));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    log_area = new QPlainTextEdit(this);
    log_area->setReadOnly(true);
    QFont courier("Courier");
    courier.setStyleHint(QFont::TypeWriter);
    courier.setPointSize(9);
    log_area->setFont(courier);
    log_area->setWordWrapMode(QTextOption::WordWrap);
    log_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // 15 lines of 55 characters.
    const QFontMetrics metrics(courier);
    log_area->setMinimumSize(metrics.horizontalAdvance(QString(55, QLatin1Char('x'))),
                             metrics.lineSpacing() * 15);
    layout->addWidget(log_area, 1);
}

void ProgressWindow::log(const QString& message) {
    QTextCursor end = log_area->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText(message + QLatin1Char('\n'));
    log_area->setTextCursor(end);
    log_area->verticalScrollBar()->setValue(log_area->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
}

QString ProgressWindow::log_text() const { return log_area->toPlainText(); }

void ProgressWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace talmirone::uninstall
