// Connection settings as named parameters, one "Name=Value" line each, in the order they were set.
// The "Database=" line comes first, so a caller may replace it as the first line.
#pragma once

#include <QString>
#include <QStringList>

namespace zu::db {

class ConnectionParams
{
public:
    QStringList& lines() { return m_lines; }
    const QStringList& lines() const { return m_lines; }

    // Value of the first line whose name matches (names ignore letter case, as the drivers do).
    QString value(const QString& name) const
    {
        const qsizetype at = indexOf(name);
        return at < 0 ? QString() : m_lines[at].mid(name.size() + 1);
    }
    void setValue(const QString& name, const QString& value)
    {
        const QString line = name + QLatin1Char('=') + value;
        const qsizetype at = indexOf(name);
        if (at < 0)
            m_lines << line;
        else
            m_lines[at] = line;
    }

private:
    qsizetype indexOf(const QString& name) const
    {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            const QString& line = m_lines[i];
            if (line.size() > name.size() && line[name.size()] == QLatin1Char('=') &&
                line.startsWith(name, Qt::CaseInsensitive))
                return i;
        }
        return -1;
    }

    QStringList m_lines;
};

} // namespace zu::db
