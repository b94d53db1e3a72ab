// The operator seam: everything the program asks of the person at the screen or of the
// machine that a test must not really do (block on a dialog, sleep, end the process), plus the
// few file operations a test cannot make fail for real on Linux as root.
#pragma once

#include <QString>
#include <QStringList>

namespace zu {

class Operator
{
public:
    virtual ~Operator() = default;

    // Modal message box, one OK button, captioned with the application's title.
    virtual void showMessage(const QString& text) = 0;
    // The same with the information icon (a failed download).
    virtual void showInformation(const QString& text) = 0;
    // Opens an address (web page, "mailto:...") with the system's default handler.
    virtual void openAddress(const QString& address) = 0;
    virtual void sleep(int milliseconds) = 0;
    // Ends the process at once with the given code. A test's operator ends the event loop instead
    // and returns: the caller returns at once, doing nothing more.
    virtual void exitProcess(int code) = 0;

    // File operations. The defaults do the real thing; a test overrides one to make it fail.
    // Each returns false (or an empty result) on failure, as the system calls do.
    virtual bool removeFile(const QString& path);
    // Fails when the target exists.
    virtual bool copyFile(const QString& from, const QString& to);
    // Names of every entry (files, folders, links) of a folder; empty when it cannot be read.
    virtual QStringList folderEntries(const QString& folder);
};

} // namespace zu
