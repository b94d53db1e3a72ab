#include "update/databaseentry.h"

#include "platform/core/error.h"
#include "platform/text/codepage.h"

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
    if (file.error() != QFileDevice::NoError)
        throw zu::Error(file.errorString());
    return line;
}

namespace {
// Blanks and every control character, as the system's trimming takes them.
bool trimmable(QChar c)
{
    return c.unicode() <= 0x20;
}
} // namespace

QString databaseEntry(const QByteArray& firstLine)
{
    const QString line = zu::text::fromAnsi(firstLine);
    QString entry = line.mid(14, 300);
    qsizetype begin = 0;
    qsizetype end = entry.size();
    while (begin < end && trimmable(entry[begin]))
        ++begin;
    while (end > begin && trimmable(entry[end - 1]))
        --end;
    return entry.mid(begin, end - begin);
}
