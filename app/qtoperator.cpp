#include "app/qtoperator.h"

#include "platform/log/runlog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {
QString title()
{
    return QCoreApplication::applicationName();
}
} // namespace

void QtOperator::showMessage(const QString& text)
{
    // Every box the operator reads is in the engineer's log too.
    zu::log::runLog().write(QStringLiteral("Mensagem: ") + text);
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void QtOperator::showInformation(const QString& text)
{
    zu::log::runLog().write(QStringLiteral("Mensagem: ") + text);
    QMessageBox box(QMessageBox::Information, title(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void QtOperator::openAddress(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}

void QtOperator::sleep(int milliseconds)
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void QtOperator::exitProcess(int code)
{
    // The end is immediate, as the operator was told: nothing after this point may run, and
    // unwinding through the toolkit's own frames to get out would be unsafe.
    std::fflush(nullptr);
    std::_Exit(code);
}
