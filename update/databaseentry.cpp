/*
 * Reads the first line of a file byte by byte and cuts a fixed-column field out of the decoded
 * line.
 */
#include "update/databaseentry.h"

#include "platform/core/error.h"
#include "platform/text/codepage.h"
#include "scripts/scriptrules.h"

#include <QFile>

QByteArray readFirstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw zu::Error(file.errorString());
    QByteArray line;
    char c = 0;
    while (file.getChar(&c) && c != '\r' && c != '\n')
        line += c;
    // getChar also returns false at the end of the file; the error state tells the two apart.
    if (file.error() != QFileDevice::NoError)
        throw zu::Error(file.errorString());
    return line;
}

QString databaseEntry(const QByteArray& firstLine)
{
    const QString line = zu::text::fromAnsi(firstLine);
    return zu::scripts::trimBlanks(line.mid(14, 300));
}
