// Rules of the update run and of its progress display that need no form: the FTP settings file,
// which server names may be written locally and the progress texts.
#pragma once

#include <QString>
#include <QStringView>

namespace zu::update {

// atualiza.cfg: line 1 the FTP host (taken as written), line 2 the port, line 3 "FALSE" in any
// letter case for active mode (anything else, an empty line included, is passive), line 4 any
// content for the second password column. Without the file: defaultHost, port 21, passive, first
// column.
struct UpdateConfig
{
    QString host;
    quint16 port = 21;
    bool passive = true;
    bool secondPassword = false;
};

// Reads the file at `path` (8-bit code page; CR LF, LF or CR line ends) when it exists. Throws
// zu::Error when the second line is not a port number (an empty or missing one included).
UpdateConfig readUpdateConfig(const QString& path, const QString& defaultHost);

// Whether a server file name can be written in the working folder under that name, on every system
// as on Windows (zu::sys::isSafeWindowsFileName: no folder, drive or device name, no character
// Windows refuses), and is not the name of a partial copy of a download.
bool isPlainFileName(QStringView name);

// "##,###,##0": a whole number, digits grouped by three with the locale's group separator.
QString groupedNumber(qint64 number);
// "0.00 KB/s": two decimals with the locale's decimal separator, no grouping.
QString rateText(double kilobytesPerSecond);
// "%2d:%2d:%2d" of whole seconds: hours, minutes, seconds, each padded to two places with blanks.
QString elapsedText(qint64 seconds);

} // namespace zu::update
