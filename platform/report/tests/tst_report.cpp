// Each run's report against a real MariaDB catalogue: the row at start and its completion, the
// documented grant being enough, every failure logged and swallowed, and site text kept as data.
#include "platform/log/runlog.h"
#include "platform/mysql/mysql.h"
#include "platform/report/report.h"
#include "platform/report/tests/reportstable.h"
#include "tests/support/mariadbfixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace zu::report;
using zu::test::MariaDbFixture;

namespace {

// A PE image with one section holding a version resource of the given file version.
QByteArray peWithVersion(quint16 a, quint16 b, quint16 c, quint16 d)
{
    QByteArray image(0x400, '\0');
    auto put = [&image](qsizetype at, quint32 value, int width) {
        for (int i = 0; i < width; ++i)
            image[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    image[0] = 'M';
    image[1] = 'Z';
    put(0x3C, 0x40, 4);
    put(0x40, 0x00004550, 4);
    put(0x44, 0x8664, 2); // machine
    put(0x46, 1, 2);      // one section
    put(0x54, 240, 2);    // size of the optional header (PE32+)
    const qsizetype optional = 0x58;
    put(optional, 0x20B, 2);                // PE32+
    put(optional + 108, 16, 4);             // data directories
    put(optional + 112 + 2 * 8, 0x1000, 4); // resource table at RVA 0x1000
    put(optional + 112 + 2 * 8 + 4, 0x200, 4);
    const qsizetype section = optional + 240;
    image.replace(section, 5, ".rsrc");
    put(section + 8, 0x200, 4);   // virtual size
    put(section + 12, 0x1000, 4); // virtual address
    put(section + 16, 0x200, 4);  // raw size
    put(section + 20, 0x200, 4);  // raw offset
    const qsizetype rsrc = 0x200;
    // Type directory: one id entry, 16 (version) -> subdirectory at 0x18.
    put(rsrc + 14, 1, 2);
    put(rsrc + 16, 16, 4);
    put(rsrc + 20, 0x80000018, 4);
    // Name directory at 0x18: id 1 -> subdirectory at 0x30.
    put(rsrc + 0x18 + 14, 1, 2);
    put(rsrc + 0x18 + 16, 1, 4);
    put(rsrc + 0x18 + 20, 0x80000030, 4);
    // Language directory at 0x30: 1046 (pt-BR) -> data entry at 0x48.
    put(rsrc + 0x30 + 14, 1, 2);
    put(rsrc + 0x30 + 16, 1046, 4);
    put(rsrc + 0x30 + 20, 0x48, 4);
    // Data entry: RVA 0x1060, 0x5C bytes.
    put(rsrc + 0x48, 0x1060, 4);
    put(rsrc + 0x4C, 0x5C, 4);
    // VS_VERSIONINFO at 0x260.
    const qsizetype info = rsrc + 0x60;
    put(info, 0x5C, 2);
    put(info + 2, 0x34, 2);
    const QString key = u"VS_VERSION_INFO"_s;
    for (qsizetype i = 0; i < key.size(); ++i)
        put(info + 6 + 2 * i, key[i].unicode(), 2);
    const qsizetype fixed = info + 40;
    put(fixed, 0xFEEF04BD, 4);
    put(fixed + 4, 0x10000, 4);
    put(fixed + 8, (quint32(a) << 16) | b, 4);
    put(fixed + 12, (quint32(c) << 16) | d, 4);
    return image;
}

} // namespace

class TestReport final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MariaDbFixture> m_server;
    QTemporaryDir m_dir;

    QString logText() const
    {
        QFile file(zu::log::runLog().filePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The row of the last report, column by column.
    QStringList lastRow(const QString& columns) const
    {
        const auto rows =
            m_server->select(u"SELECT %1 FROM execucoes ORDER BY id DESC LIMIT 1"_s.arg(columns));
        return rows.isEmpty() ? QStringList() : rows.first();
    }
    void connectAs(zu::db::MySqlConnection& connection, const QString& user, const QString& password) const
    {
        connection.params() = m_server->params();
        connection.params().setValue(u"User_Name"_s, user);
        connection.params().setValue(u"Password"_s, password);
    }
    void createUser(const QString& user, const QString& grants) const
    {
        m_server->execute(u"CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY 'senha-%1'; %2"_s.arg(user, grants));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        try {
            m_server = std::make_unique<MariaDbFixture>();
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        m_server->execute(zu::test::reportsTableSql());
        zu::log::runLog().open(m_dir.filePath(u"zeltoupdate.log"_s));
        QVERIFY(zu::log::runLog().isOpen());
        // Exactly the grant the vendor's documentation gives the sites' account.
        createUser(u"sites"_s,
                   u"GRANT INSERT, UPDATE, SELECT (id) ON mssistema.execucoes TO 'sites'@'127.0.0.1';"_s);
        createUser(u"leitor"_s, u"GRANT SELECT ON mssistema.* TO 'leitor'@'127.0.0.1';"_s);
    }

    void rowAtStartCompletedAtFinish()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s, u"senha-sites"_s);
        RunReport report(catalogue, m_dir.path());
        report.start({u"Almoxarifado Central"_s, u"ESTOQUE-01"_s}, u"0.1.0"_s, u"sha256:aa"_s);
        QVERIFY(report.started());
        // Until the end, the row reads as a run that never ended.
        QCOMPARE(lastRow(u"empresa, computador, resultado, fim IS NULL"_s),
                 (QStringList{u"Almoxarifado Central"_s, u"ESTOQUE-01"_s, u"interrompido"_s, u"1"_s}));

        report.setRelease(u"2027.01.3"_s);
        report.addFetched(1000, 200);
        report.addFetched(500, 300);
        report.setDatabaseVersion(m_dir.filePath(u"dados/VOSTRANE.FDB"_s), u"0001"_s, u"0003"_s);
        report.finish(Outcome::Success, u"versão 2025.2.0.1"_s);
        QCOMPARE(
            lastRow(u"resultado, programa_antes, programa_depois, liberacao, arquivos, bytes, milissegundos,"
                    " fim IS NULL, bancos, mensagem"_s),
            (QStringList{u"sucesso"_s, u"sha256:aa"_s, u"versão 2025.2.0.1"_s, u"2027.01.3"_s, u"2"_s,
                         u"1500"_s, u"500"_s, u"0"_s,
                         uR"([{"antes":"0001","banco":"dados/VOSTRANE.FDB","depois":"0003"}])"_s,
                         u"NULL"_s}));
        // A second end changes nothing.
        report.finish(Outcome::Failed, {});
        QCOMPARE(lastRow(u"resultado"_s), QStringList{u"sucesso"_s});
    }

    // A run handed over to a new updater: the new one completes the row the old one started, and
    // says which version it is; a newer updater not taken is named with why. A table from before
    // those columns still takes the end of every run that has nothing for them.
    void updaterReplacementOnTheRow()
    {
        zu::db::MySqlConnection first;
        connectAs(first, u"sites"_s, u"senha-sites"_s);
        RunReport old(first, m_dir.path());
        old.start({u"Troca"_s, u"PC"_s}, u"0.1"_s, u"sha256:aa"_s);
        QVERIFY(old.id() > 0);
        zu::db::MySqlConnection second;
        connectAs(second, u"sites"_s, u"senha-sites"_s);
        RunReport next(second, m_dir.path());
        next.resume(old.id());
        next.setUpdaterAfter(u"0.1.1"_s);
        next.finish(Outcome::Success, {});
        QCOMPARE(lastRow(u"empresa, versao_atualizador, atualizador_depois, resultado, fim IS NULL"_s),
                 (QStringList{u"Troca"_s, u"0.1"_s, u"0.1.1"_s, u"sucesso"_s, u"0"_s}));
        QCOMPARE(m_server->select(u"SELECT COUNT(*) FROM execucoes WHERE empresa = 'Troca'"_s).value(0),
                 QStringList{u"1"_s});

        RunReport refused(first, m_dir.path());
        refused.start({u"Recusa"_s, u"PC"_s}, u"0.1"_s, {});
        refused.setUpdaterRefused(u"0.1.1"_s, u"terminou com o código 3 em "_s + m_dir.filePath(u"x"_s));
        refused.finish(Outcome::Success, {});
        QCOMPARE(lastRow(u"atualizador_depois, atualizador_recusado, atualizador_motivo"_s),
                 (QStringList{u"NULL"_s, u"0.1.1"_s, u"terminou com o código 3 em x"_s}));

        m_server->execute(
            u"ALTER TABLE execucoes DROP COLUMN atualizador_depois, DROP COLUMN atualizador_recusado,"
            " DROP COLUMN atualizador_motivo"_s);
        const auto restore = qScopeGuard([this] {
            m_server->execute(u"ALTER TABLE execucoes ADD COLUMN atualizador_depois VARCHAR(40) NULL,"
                              " ADD COLUMN atualizador_recusado VARCHAR(40) NULL,"
                              " ADD COLUMN atualizador_motivo VARCHAR(300) NULL"_s);
        });
        RunReport before(first, m_dir.path());
        before.start({u"Tabela antiga"_s, u"PC"_s}, u"0.1"_s, {});
        before.finish(Outcome::Success, {});
        QCOMPARE(lastRow(u"empresa, resultado"_s), (QStringList{u"Tabela antiga"_s, u"sucesso"_s}));
    }

    // The run reports from its worker thread while the connection was made on another one.
    void reportsFromOtherThreads()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s, u"senha-sites"_s);
        catalogue.open();
        RunReport report(catalogue, m_dir.path());
        std::thread([&] { report.start({u"Threads"_s, u"PC"_s}, u"0.1.0"_s, {}); }).join();
        std::thread([&] {
            report.addFetched(7, 1);
            report.finish(Outcome::NoConnection, {});
        }).join();
        QCOMPARE(lastRow(u"empresa, resultado, arquivos"_s),
                 (QStringList{u"Threads"_s, u"sem_conexao"_s, u"1"_s}));
    }

    // Quotes, backslashes and statement text from the site arrive as they were written.
    void hostileTextStaysData()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s, u"senha-sites"_s);
        RunReport report(catalogue, m_dir.path());
        const QString company = u"O'Brien \\' \"; DROP TABLE execucoes; -- ç"_s;
        report.start({company, u"PC'1"_s}, u"0.1.0"_s, {});
        report.setScriptFailure(u"0002"_s, u"C:\\DADOS\\VOSTRANE.FDB"_s,
                                u"Table unknown PRODUTOS'); DELETE FROM execucoes; --"_s);
        report.finish(Outcome::ScriptFailed, {});
        const auto rows = m_server->select(
            u"SELECT HEX(empresa), computador, resultado, script_versao, script_banco, mensagem"
            " FROM execucoes ORDER BY id DESC LIMIT 1"_s);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(QByteArray::fromHex(rows[0][0].toLatin1()), company.toUtf8());
        QCOMPARE(rows[0].mid(1), (QStringList{u"PC'1"_s, u"erro_script"_s, u"0002"_s, u"…/VOSTRANE.FDB"_s,
                                              u"Table unknown PRODUTOS'); DELETE FROM execucoes; --"_s}));
        QVERIFY(m_server->select(u"SELECT COUNT(*) FROM execucoes"_s)[0][0].toInt() >= 2);
    }

    void lockedStartReports()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s, u"senha-sites"_s);
        RunReport::reportLocked(catalogue, {u"Filial"_s, u"PC2"_s}, u"0.1.0"_s, u"versão 2025.1.0.3"_s,
                                m_dir.filePath(u"SCRIPT_ERRO_DT_01_01_2027_HR_10_00.TXT"_s), m_dir.path());
        QCOMPARE(lastRow(u"empresa, resultado, fim IS NULL, programa_antes, mensagem"_s),
                 (QStringList{u"Filial"_s, u"bloqueado"_s, u"0"_s, u"versão 2025.1.0.3"_s,
                              u"SCRIPT_ERRO_DT_01_01_2027_HR_10_00.TXT"_s}));
    }

    // The run carries on whatever the catalogue says: each failure is in the log, none is thrown.
    void failuresAreLoggedAndSwallowed_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expectedInLog");
        QTest::newRow("account without the right to insert") << u"leitor"_s << u"INSERT command denied"_s;
        QTest::newRow("catalogue without the table") << u"semtabela"_s << u"doesn't exist"_s;
        QTest::newRow("server that refuses the login") << u"ninguem"_s << u"Access denied"_s;
    }
    void failuresAreLoggedAndSwallowed()
    {
        QFETCH(QString, user);
        QFETCH(QString, expectedInLog);
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, user, u"senha-"_s + user);
        if (user == u"semtabela") {
            m_server->execute(u"CREATE DATABASE IF NOT EXISTS outro;"
                              " GRANT ALL ON outro.* TO 'sites'@'127.0.0.1';"_s);
            connectAs(catalogue, u"sites"_s, u"senha-sites"_s);
            catalogue.params().setValue(u"Database"_s, u"outro"_s);
        }
        const qsizetype logBefore = logText().size();
        const qint64 rowsBefore = m_server->select(u"SELECT COUNT(*) FROM execucoes"_s)[0][0].toLongLong();
        RunReport report(catalogue, m_dir.path());
        try {
            report.start({u"Empresa"_s, u"PC"_s}, u"0.1.0"_s, {});
            report.addFetched(1, 1);
            report.finish(Outcome::Success, {});
            RunReport::reportLocked(catalogue, {u"Empresa"_s, u"PC"_s}, u"0.1.0"_s, {}, u"SCRIPT_ERRO.TXT"_s);
        } catch (...) {
            QFAIL("a failure to report reached the run");
        }
        QVERIFY(!report.started());
        const QString logged = logText().mid(logBefore);
        QVERIFY2(logged.contains(u"Relatório da execução não registrado"_s), qPrintable(logged));
        QVERIFY2(logged.contains(expectedInLog), qPrintable(logged));
        QCOMPARE(m_server->select(u"SELECT COUNT(*) FROM execucoes"_s)[0][0].toLongLong(), rowsBefore);
    }

    // The server drops the session in the middle of the run: the end is logged, the row stays
    // "interrompido".
    void serverGoneBeforeTheEnd()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s, u"senha-sites"_s);
        RunReport report(catalogue, m_dir.path());
        report.start({u"Gone"_s, u"PC"_s}, u"0.1.0"_s, {});
        QVERIFY(report.started());
        zu::db::MySqlQuery id(catalogue);
        id.setSql(u"SELECT CONNECTION_ID() AS id"_s);
        id.open();
        m_server->execute(u"KILL CONNECTION %1"_s.arg(id.integer(u"id"_s)));
        const qsizetype logBefore = logText().size();
        report.finish(Outcome::Success, {});
        QVERIFY(logText().mid(logBefore).contains(u"Relatório da execução não registrado (fim)"_s));
        QCOMPARE(lastRow(u"empresa, resultado, fim IS NULL"_s),
                 (QStringList{u"Gone"_s, u"interrompido"_s, u"1"_s}));
    }

    void siteTextIsCleaned_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString work = m_dir.path();
        QTest::newRow("a path inside the working folder becomes relative")
            << u"arquivo \"%1/dados/X.FDB\" aberto"_s.arg(work) << u"arquivo \"dados/X.FDB\" aberto"_s;
        QTest::newRow("a path outside keeps only its name")
            << u"I/O error for file \"/srv/clientes/acme/VOSTRANE.FDB\""_s
            << u"I/O error for file \"…/VOSTRANE.FDB\""_s;
        QTest::newRow("a Windows path outside")
            << u"em C:\\Users\\joao\\dados\\V.FDB: erro"_s << u"em …/V.FDB: erro"_s;
        QTest::newRow("a server path with a drive") << u"srv:D:\\base\\V.GDB"_s << u"srv:…/V.GDB"_s;
        QTest::newRow("a quoted path with blanks outside")
            << u"arquivo \"C:\\Program Files\\Dados Antigos\\V.FDB\" não abre"_s
            << u"arquivo \"…/V.FDB\" não abre"_s;
        QTest::newRow("a quoted path with blanks inside")
            << u"'%1/dados novos/V.FDB'"_s.arg(work) << u"'dados novos/V.FDB'"_s;
        QTest::newRow("a UNC path") << u"\\\\servidor\\share\\V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("fractions and comments are no paths")
            << u"1/4\" and /* x */ a/b"_s << u"1/4\" and /* x */ a/b"_s;
        QTest::newRow("a registered password is masked")
            << u"login root/s3nh4-Forte failed"_s << u"login root/**** failed"_s;
    }
    void siteTextIsCleaned()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        zu::log::runLog().addSecret(u"s3nh4-Forte"_s);
        QCOMPARE(cleanSiteText(text, m_dir.path()), expected);
    }

    void longMessageIsCapped()
    {
        const QString cleaned = cleanSiteText(QString(5000, u'x'), m_dir.path());
        QCOMPARE(cleaned.size(), MaxMessageLength);
        QVERIFY(cleaned.endsWith(u"…"_s));
    }

    void companyFromTheSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("company");
        QTest::newRow("the managed system's own layout")
            << QByteArray(
                   "[BANCO]DADOS=1C:\\DADOS\\V.FDB\r\n[GERAL]\r\nEMPRESA=Almoxarifado S\xE3o Jo\xE3o\r\n")
            << u"Almoxarifado São João"_s;
        QTest::newRow("letter case and blanks") << QByteArray("[ geral ]\nempresa = ACME \n") << u"ACME"_s;
        QTest::newRow("EMPRESA of another section")
            << QByteArray("[OUTRA]\nEMPRESA=X\n[GERAL]\nNOME=Y\n") << QString();
        QTest::newRow("no file content") << QByteArray() << QString();
    }
    void companyFromTheSettingsFile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, company);
        QCOMPARE(companyFromIni(ini), company);
    }

    void programIdentityFromVersionOrHash()
    {
        const QString pe = m_dir.filePath(u"Vostrane.exe"_s);
        QFile file(pe);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(peWithVersion(2025, 2, 0, 14));
        file.close();
        QCOMPARE(programIdentity(pe), u"versão 2025.2.0.14"_s);

        // A PE image whose resource points past its end, and a script: the file's digest.
        QByteArray broken = peWithVersion(1, 2, 3, 4);
        broken.truncate(0x270);
        const QString brokenPath = m_dir.filePath(u"broken.exe"_s);
        QFile brokenFile(brokenPath);
        QVERIFY(brokenFile.open(QIODevice::WriteOnly));
        brokenFile.write(broken);
        brokenFile.close();
        QCOMPARE(programIdentity(brokenPath),
                 u"sha256:"_s + QString::fromLatin1(
                                    QCryptographicHash::hash(broken, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(programIdentity(m_dir.filePath(u"missing.exe"_s)), QString());
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
