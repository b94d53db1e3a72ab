// The run's log for the engineer who deploys and supports a site: zeltoupdate.log in the working
// folder, appended to by every run and kept to its last MaxLogSize bytes. Each line starts with the
// local date and time. The log never stops a run: a file that cannot be written leaves it silent.
//
// One entry is one line: control characters in the text (CR, LF, TAB, BEL, ...) are written as
// escapes (\r, \n, \t, \x07), so that a file name or a server reply cannot forge lines of its own.
//
// Passwords must never reach the file. Every secret the run learns is registered with addSecret()
// (clear) or addScrambledSecret() (as stored); from then on every occurrence of the clear text and
// of each scrambled form it can take (8-bit and 16-bit, every key) is masked from every line
// written, whatever routine composed the line. Secrets shorter than MinSecretLength are not
// masked: such a text is too often a part of ordinary words.
#pragma once

#include <QFile>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

namespace zu::log {

// The name of the log in the working folder.
inline constexpr QStringView LogFileName = u"zeltoupdate.log";
// When the file grows past this size, the oldest lines are dropped (whole lines) until what is
// left fits in TrimmedLogSize.
inline constexpr qint64 MaxLogSize = 1024 * 1024;
inline constexpr qint64 TrimmedLogSize = MaxLogSize * 3 / 4;
// What stands in the place of a secret.
inline constexpr QStringView Mask = u"****";
// The shortest secret that is masked.
inline constexpr qsizetype MinSecretLength = 4;

class RunLog
{
public:
    RunLog();
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Starts appending to path (LogFileName in the current folder when empty). maxSize and
    // trimmedSize are for tests; the run uses the defaults. A file that cannot be opened for
    // appending is no failure of the run: the log stays silent (isOpen() is false) and the reason
    // goes to Qt's warning output.
    void open(const QString& path = {}, qint64 maxSize = MaxLogSize, qint64 trimmedSize = TrimmedLogSize);
    void close();
    bool isOpen() const;
    QString filePath() const;

    // Secrets: each one masked from every later line. Values shorter than MinSecretLength are ignored.
    void addSecret(const QString& plain);
    // A value stored scrambled: the 8-bit form of the settings file, or (wide) the 16-bit form of
    // the scripts server's password columns. Its clear text and every scrambled form are masked.
    void addScrambledSecret(const QString& scrambled, bool wide = false);

    // One entry, on one line with the time; line ends and other control characters are escaped.
    void write(const QString& text);

    // The entries of a run.
    void started(const QString& workingFolder);
    void settingsFile(const QString& path, const QString& outcome);
    void check(const QString& what, const QString& result);
    void fetched(const QString& name, qint64 bytes, qint64 milliseconds);
    void unpacker(const QString& program, const QStringList& arguments, int exitCode);
    void script(const QString& database, const QString& version, const QString& outcome);
    void error(const QString& text);
    void finished(const QString& outcome);

    // The text as it would be written, secrets masked (no time stamp).
    QString masked(QString text) const;

private:
    void trimIfNeeded();

    QString m_path;
    std::unique_ptr<QFile> m_file;
    qint64 m_maxSize = MaxLogSize;
    qint64 m_trimmedSize = TrimmedLogSize;
    QStringList m_secrets; // longest first, so that a longer secret is masked as a whole
    // The run writes from its own thread while the windows write the boxes they show.
    mutable QRecursiveMutex m_mutex;
};

// The log of this process, silent until the program opens it.
RunLog& runLog();

// A transfer rate for people: "1,5 MB/s", "820 KB/s".
QString rateText(qint64 bytes, qint64 milliseconds);

} // namespace zu::log
