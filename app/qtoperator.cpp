#include "app/qtoperator.h"

#include "platform/core/error.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace {
QString title()
{
    return QCoreApplication::applicationName();
}
} // namespace

void QtOperator::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void QtOperator::showInformation(const QString& text)
{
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
    // Ends every running event loop, the nested ones included; main returns the code.
    QCoreApplication::exit(code);
    throw zu::ProcessExit(code);
}
