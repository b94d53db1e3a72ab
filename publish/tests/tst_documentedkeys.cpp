// The settings keys the guides document against the keys the programs read (their one table of
// keys each): the site's in docs/instalacao.md (its settings file, its key-by-key list) and in the
// package's commented zeltoupdate.ini, the publisher's in docs/vendor.md. A key documented but not
// read, read but not documented, or named in the text under a wrong name fails here.
#include "platform/settings/settings.h"
#include "publish/vendorsettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Keys = QSet<QString>;

QString document(const QString& relative)
{
    QFile file(QDir(qEnvironmentVariable("ZELTO_SOURCE_DIR")).filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

template <class S> Keys namesOf(std::span<const zu::settings::Key<S>> table)
{
    Keys keys;
    for (const auto& key : table)
        keys << QString(key.name);
    return keys;
}

Keys siteKeys()
{
    return namesOf(zu::settings::deploymentKeys());
}

Keys vendorKeys()
{
    return namesOf(zu::publish::vendorKeys());
}

Keys groupsOf(const Keys& keys)
{
    Keys groups;
    for (const QString& key : keys)
        groups << key.section(u'/', 0, 0);
    return groups;
}

// The fenced blocks of a guide with their info string ("ini", "sh", ...), in order.
QList<std::pair<QString, QString>> fencedBlocks(const QString& text)
{
    static const QRegularExpression fence(u"^```([^\\n]*)\\n(.*?)^```"_s,
                                          QRegularExpression::MultilineOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    QList<std::pair<QString, QString>> blocks;
    for (const QRegularExpressionMatch& m : fence.globalMatch(text))
        blocks.append({m.captured(1).trimmed(), m.captured(2)});
    return blocks;
}

// "group/key" of every key line of an INI text; with `commented`, "; key=" lines count too.
Keys iniKeys(const QString& ini, bool commented = false)
{
    static const QRegularExpression key(u"^\\s*(;\\s*)?([A-Za-z_]+)\\s*="_s);
    Keys keys;
    QString group;
    for (const QString& line : ini.split(u'\n')) {
        if (line.startsWith(u'[')) {
            group = line.mid(1, line.indexOf(u']') - 1);
            continue;
        }
        const QRegularExpressionMatch m = key.match(line);
        if (m.hasMatch() && (commented || !m.hasCaptured(1)) && !group.isEmpty())
            keys << group + u'/' + m.captured(2);
    }
    return keys;
}

// The text of a guide from a heading to the next heading of the same or a higher level.
QString section(const QString& text, const QString& heading)
{
    const qsizetype start = text.indexOf(u'\n' + heading + u'\n');
    if (start < 0)
        return {};
    const QString level = heading.section(u' ', 0, 0);
    static const QRegularExpression anyHeading(u"\\n(#+) "_s);
    qsizetype end = start + heading.size() + 1;
    for (QRegularExpressionMatch m = anyHeading.match(text, end); m.hasMatch();
         m = anyHeading.match(text, m.capturedEnd())) {
        if (m.captured(1).size() <= level.size()) {
            end = m.capturedStart();
            return text.mid(start, end - start);
        }
    }
    return text.mid(start);
}

} // namespace

class TestDocumentedKeys final : public QObject
{
    Q_OBJECT

private slots:
    void documentedAsRead_data()
    {
        QTest::addColumn<QStringList>("documented");
        QTest::addColumn<QStringList>("read");
        const auto row = [](const char* name, const Keys& documented, const Keys& read) {
            QStringList a(documented.cbegin(), documented.cend());
            QStringList b(read.cbegin(), read.cend());
            a.sort();
            b.sort();
            QTest::newRow(name) << a << b;
        };
        const QString site = document(u"docs/instalacao.md"_s);
        const QString settingsFile = section(site, u"## O arquivo de configuração"_s);
        QString siteIni;
        for (const auto& [info, text] : fencedBlocks(settingsFile))
            if (info == u"ini" && siteIni.isEmpty())
                siteIni = text;
        row("instalacao.md: the settings file", iniKeys(siteIni), siteKeys());

        static const QRegularExpression bullet(u"^- `([a-z]+/[a-z_]+)`:"_s,
                                               QRegularExpression::MultilineOption);
        Keys bullets;
        for (const QRegularExpressionMatch& m : bullet.globalMatch(section(site, u"### Chave por chave"_s)))
            bullets << m.captured(1);
        row("instalacao.md: key by key", bullets, siteKeys());

        // On Windows the unpacker is WinRAR, found through the registry: no path to give.
        Keys packaged = siteKeys();
        packaged.remove(u"unpacker/path"_s);
        row("the package's zeltoupdate.ini",
            iniKeys(document(u"tools/windows/package/zeltoupdate.ini"_s), true), packaged);

        const QString vendor = document(u"docs/vendor.md"_s);
        Keys vendorIni;
        for (const auto& [info, text] : fencedBlocks(vendor))
            if (info == u"ini" && text.startsWith(u"; zeltoupdate-publish.ini"))
                vendorIni = iniKeys(text);
        row("vendor.md: the publisher's settings", vendorIni, vendorKeys());
    }
    void documentedAsRead()
    {
        QFETCH(QStringList, documented);
        QFETCH(QStringList, read);
        // As text, so that a failure shows the keys.
        QCOMPARE(documented.join(u' '), read.join(u' '));
    }

    // Every other settings key a guide writes or names is one the program it speaks of reads.
    void everyKeyNamedIsRead_data()
    {
        QTest::addColumn<QString>("guide");
        QTest::newRow("instalacao.md") << u"docs/instalacao.md"_s;
        QTest::newRow("vendor.md") << u"docs/vendor.md"_s;
    }
    void everyKeyNamedIsRead()
    {
        QFETCH(QString, guide);
        const QString text = document(guide);
        const Keys known = siteKeys() + vendorKeys();
        const Keys groups = groupsOf(known);
        Keys named;
        // INI blocks of the settings files (other INI files, as an alias file, have other groups).
        for (const auto& [info, block] : fencedBlocks(text)) {
            if (info != u"ini")
                continue;
            const Keys keys = iniKeys(block);
            if (groupsOf(keys).intersects(groups) && groupsOf(keys) - groups == Keys{})
                named += keys;
        }
        // "`[group] key`" and "`group/key`" in the text.
        static const QRegularExpression mention(u"`\\[([a-z]+)\\] ([a-z_]+)`|`([a-z]+)/([a-z_]+)`"_s);
        for (const QRegularExpressionMatch& m : mention.globalMatch(text)) {
            const QString group = m.captured(1).isEmpty() ? m.captured(3) : m.captured(1);
            if (groups.contains(group))
                named << group + u'/' + (m.captured(1).isEmpty() ? m.captured(4) : m.captured(2));
        }
        QVERIFY(!named.isEmpty());
        const Keys notRead = named - known;
        QStringList unknown(notRead.cbegin(), notRead.cend());
        unknown.sort();
        QCOMPARE(unknown.join(u' '), QString());
    }
};

QTEST_APPLESS_MAIN(TestDocumentedKeys)
#include "tst_documentedkeys.moc"
