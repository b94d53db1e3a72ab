#include "platform/log/runlog.h"

#include "platform/settings/scramble.h"
#include "platform/text/codepage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zu::log {

namespace {

// Arguments as a shell would need them to read back, for a command line the engineer can retry.
QString quoted(const QString& argument)
{
    static const QRegularExpression plain(u"^[A-Za-z0-9_./:=+,@%-]+$"_s);
    if (plain.match(argument).hasMatch())
        return argument;
    QString text = argument;
    text.replace(u"'"_s, u"'\\''"_s);
    return u"'"_s + text + u"'"_s;
}

// Control characters (and the Unicode line separators) written as visible escapes: a name or a
// reply from outside that carries CR or LF must not start a line of its own that looks stamped.
QString escapedControls(const QString& text)
{
    const auto needsEscape = [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    };
    if (std::none_of(text.cbegin(), text.cend(), needsEscape))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!needsEscape(c))
            escaped += c;
        else if (c == u'\r')
            escaped += u"\\r"_s;
        else if (c == u'\n')
            escaped += u"\\n"_s;
        else if (c == u'\t')
            escaped += u"\\t"_s;
        else if (c.unicode() < 0x100)
            escaped += u"\\x%1"_s.arg(uint(c.unicode()), 2, 16, QChar(u'0'));
        else
            escaped += u"\\u%1"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0'));
    }
    return escaped;
}

} // namespace

RunLog::RunLog() = default;
RunLog::~RunLog() = default;

void RunLog::open(const QString& path, qint64 maxSize, qint64 trimmedSize)
{
    const QMutexLocker lock(&m_mutex);
    close();
    m_path = QFileInfo(path.isEmpty() ? LogFileName.toString() : path).absoluteFilePath();
    m_maxSize = maxSize;
    m_trimmedSize = std::min(trimmedSize, maxSize);
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning("%s: %s", qPrintable(QDir::toNativeSeparators(m_path)), qPrintable(file->errorString()));
        return;
    }
    m_file = std::move(file);
    trimIfNeeded();
}

void RunLog::close()
{
    const QMutexLocker lock(&m_mutex);
    m_file.reset();
}

bool RunLog::isOpen() const
{
    const QMutexLocker lock(&m_mutex);
    return m_file && m_file->isOpen();
}

QString RunLog::filePath() const
{
    return m_path;
}

void RunLog::addSecret(const QString& plain)
{
    const QMutexLocker lock(&m_mutex);
    // A shorter text is as likely a piece of an ordinary word as a password: masking it would
    // blank words all over the log. Every scrambled form is as long as the clear text.
    if (plain.size() < MinSecretLength)
        return;
    QStringList forms{plain};
    // Key 0 leaves the text as it is; every other key shifts it. The key digit in front is not
    // part of the secret: masking the shifted text masks the stored value with it.
    for (int key = 1; key <= settings::MaxScrambleKey; ++key) {
        forms << settings::scrambleWide(plain, key).mid(1);
        if (text::representable(plain))
            forms << text::fromAnsi(settings::scrambleAnsi(text::toAnsi(plain), key)).mid(1);
    }
    for (const QString& form : std::as_const(forms))
        if (form.size() >= MinSecretLength && !m_secrets.contains(form))
            m_secrets << form;
    std::stable_sort(m_secrets.begin(), m_secrets.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void RunLog::addScrambledSecret(const QString& scrambled, bool wide)
{
    addSecret(wide ? settings::unscrambleWide(scrambled) : settings::unscrambleSetting(scrambled));
    // A value that is not in the scrambled form at all (no key digit) is masked as written too.
    if (!scrambled.isEmpty() && !(scrambled.front() >= u'0' && scrambled.front() <= u'9'))
        addSecret(scrambled);
}

QString RunLog::masked(QString text) const
{
    const QMutexLocker lock(&m_mutex);
    for (const QString& secret : m_secrets)
        text.replace(secret, Mask.toString());
    return text;
}

void RunLog::write(const QString& text)
{
    const QMutexLocker lock(&m_mutex);
    if (!isOpen())
        return;
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    const QByteArray line = (stamp + u"  "_s + escapedControls(masked(text)) + u"\n"_s).toUtf8();
    if (m_file->write(line) != line.size() || !m_file->flush()) {
        // A full disk or a vanished folder: the run goes on without its log.
        close();
        return;
    }
    trimIfNeeded();
}

void RunLog::trimIfNeeded()
{
    if (m_file->size() <= m_maxSize)
        return;
    m_file.reset();
    QByteArray kept;
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray all = file.readAll();
        // The newest lines that fit, from the first line that begins inside the kept tail.
        const qsizetype from = all.size() - m_trimmedSize;
        const qsizetype lineEnd = from <= 0 ? -1 : all.indexOf('\n', from - 1);
        kept = from <= 0 ? all : lineEnd < 0 ? QByteArray() : all.mid(lineEnd + 1);
    }
    QSaveFile trimmed(m_path);
    if (trimmed.open(QIODevice::WriteOnly) && trimmed.write(kept) == kept.size())
        trimmed.commit();
    auto file = std::make_unique<QFile>(m_path);
    if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        m_file = std::move(file);
}

void RunLog::started(const QString& workingFolder)
{
    write(u"==== ZeltoUpdate iniciado (pasta de trabalho %1, processo %2)"_s.arg(
        QDir::toNativeSeparators(workingFolder), QString::number(QCoreApplication::applicationPid())));
}

void RunLog::settingsFile(const QString& path, const QString& outcome)
{
    write(u"Configuração: %1: %2"_s.arg(QDir::toNativeSeparators(path), outcome));
}

void RunLog::check(const QString& what, const QString& result)
{
    write(u"Verificação: %1: %2"_s.arg(what, result));
}

void RunLog::fetched(const QString& name, qint64 bytes, qint64 milliseconds)
{
    write(u"Baixado: %1, %2 bytes em %3 s (%4)"_s.arg(name, QString::number(bytes),
                                                      QString::number(double(milliseconds) / 1000.0, 'f', 1),
                                                      rateText(bytes, milliseconds)));
}

void RunLog::unpacker(const QString& program, const QStringList& arguments, int exitCode)
{
    QStringList command{quoted(QDir::toNativeSeparators(program))};
    for (const QString& argument : arguments)
        command << quoted(argument);
    write(u"Descompactador: %1: código de saída %2"_s.arg(command.join(u' '), QString::number(exitCode)));
}

void RunLog::script(const QString& database, const QString& version, const QString& outcome)
{
    write(u"Script %1 em %2: %3"_s.arg(version, database, outcome));
}

void RunLog::error(const QString& text)
{
    write(u"ERRO: "_s + text);
}

void RunLog::finished(const QString& outcome)
{
    write(u"==== Fim: "_s + outcome);
}

RunLog& runLog()
{
    static RunLog log;
    return log;
}

QString rateText(qint64 bytes, qint64 milliseconds)
{
    const double perSecond = double(bytes) * 1000.0 / double(std::max<qint64>(milliseconds, 1));
    if (perSecond >= 1024.0 * 1024.0)
        return u"%1 MB/s"_s.arg(perSecond / (1024.0 * 1024.0), 0, 'f', 1);
    if (perSecond >= 1024.0)
        return u"%1 KB/s"_s.arg(perSecond / 1024.0, 0, 'f', 1);
    return u"%1 B/s"_s.arg(perSecond, 0, 'f', 0);
}

} // namespace zu::log
