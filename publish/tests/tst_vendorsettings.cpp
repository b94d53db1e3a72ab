// The vendor's settings file, read by the same reader as a site's: what QSettings alone gets wrong
// in a file written by hand (a comma in a value, an escaped backslash at a line end, a key given
// twice, a byte-order mark, a file that is not UTF-8), and every bad key named at once.
#include "platform/core/error.h"
#include "publish/vendorsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::publish;
using namespace Qt::StringLiterals;

namespace {

// The value of one key as the settings hold it, for comparing with what the file says.
QString valueOf(const VendorSettings& s, const QString& key)
{
    for (const auto& entry : vendorKeys())
        if (entry.name == key)
            return std::visit(
                [&s](auto field) {
                    const auto& value = s.*field;
                    using Field = std::remove_cvref_t<decltype(value)>;
                    if constexpr (std::is_same_v<Field, QString>)
                        return value;
                    else if constexpr (std::is_same_v<Field, bool>)
                        return value ? u"true"_s : u"false"_s;
                    else
                        return QString::number(int(value));
                },
                entry.field);
    return u"<no such key>"_s;
}

const QByteArray required = "[ftp]\nhost=ftp.exemplo\nuser=atualizacao\npassword_file=ftp.senha\n"
                            "[catalogue]\nhost=db.exemplo\nuser=fornecedor\npassword_file=catalogo.senha\n"
                            "[signing]\nsecret_key=zeltoupdate.key\n";

} // namespace

class TestVendorSettings final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void readsOrNamesEveryBadKey_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");   // a key that is read, with its value below
        QTest::addColumn<QString>("value"); // relative paths come back under the file's folder, shown as DIR
        QTest::addColumn<QStringList>("refusal"); // the error's lines after its first; empty: read

        QTest::newRow("defaults") << required << u"reference/user"_s << u"root"_s << QStringList{};
        QTest::newRow("a comma in a path")
            << "[signing]\nsecret_key = keys/zelto,2027.key\n" + required.left(required.indexOf("[signing]"))
            << u"signing/secret_key"_s << u"DIR/keys/zelto,2027.key"_s << QStringList{};
        QTest::newRow("a quoted value with a semicolon")
            << required + "password_file=\"senha;chave.txt\"\n"
            << u"signing/password_file"_s << u"DIR/senha;chave.txt"_s << QStringList{};
        QTest::newRow("a value ending in an escaped backslash")
            << required + "[reference]\nuser=DOMINIO\\\\\n[ftp]\nport=2121\n"
            << u"reference/user"_s << u"DOMINIO\\"_s << QStringList{};
        QTest::newRow("a byte-order mark, CR LF ends and comments")
            << "\xEF\xBB\xBF; publicação\r\n" + QByteArray(required).replace("\n", "\r\n") +
                   "[ftp]\r\nmode=active\r\n"
            << u"ftp/mode"_s << u"true"_s << QStringList{};
        QTest::newRow("a key given twice, the second empty")
            << required + "[signing]\npassword_file=chave.senha\npassword_file=\n"
            << QString() << QString()
            << QStringList{
                   u"signing/password_file: a chave aparece mais de uma vez na seção (linhas 12 e 13); "
                   u"deixe só uma."_s};
        QTest::newRow("every missing and bad key at once")
            << "[ftp]\nport=70000\nmode=ativo\ntls=sim\n[catalogue]\nhost=db\nuser=u\npassword_file=p\n"_ba
            << QString() << QString()
            << QStringList{u"ftp/host: falta o valor; o programa não funciona sem ele."_s,
                           u"ftp/port: \"70000\" não é uma porta válida (um número de 1 a 65535)."_s,
                           u"ftp/user: falta o valor; o programa não funciona sem ele."_s,
                           u"ftp/password_file: falta o valor; o programa não funciona sem ele."_s,
                           u"ftp/tls: \"sim\" não é um valor aceito (off ou required)."_s,
                           u"ftp/mode: \"ativo\" não é um valor aceito (passive ou active)."_s,
                           u"signing/secret_key: falta o valor; o programa não funciona sem ele."_s};
    }
    void readsOrNamesEveryBadKey()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, refusal);
        // A file of its own for each row: QSettings keeps what it read of a path.
        const QString path =
            m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + u".ini"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        try {
            const VendorSettings s = readVendorSettings(path);
            QVERIFY2(refusal.isEmpty(), "read a file it should refuse");
            QCOMPARE(valueOf(s, key), QString(value).replace(u"DIR"_s, m_dir.path()));
        } catch (const zu::Error& e) {
            QStringList lines = e.message().split(u'\n');
            QCOMPARE(lines.takeFirst(), u"Configuração inválida em %1:"_s.arg(path));
            QCOMPARE(lines, refusal);
        }
    }

    // A file that is not UTF-8 text is refused whole, at its first such line.
    void notText()
    {
        const QString path = m_dir.filePath(u"latin1.ini"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(required + "[reference]\nuser=Jo\xe3o\n");
        file.close();
        QVERIFY_THROWS_EXCEPTION(zu::Error, readVendorSettings(path));
        try {
            readVendorSettings(path);
        } catch (const zu::Error& e) {
            QVERIFY2(e.message().contains(u"não é um texto em UTF-8 (linha 12)"), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestVendorSettings)
#include "tst_vendorsettings.moc"
