// Each run's report against a real MariaDB catalogue set up as the vendor's guide says: the row at
// start and its completion through the procedures, a hostile site with exactly the sites' grants
// reaching no other row, the server's own caps, every failure logged and swallowed, no path but a
// relative one or a last name, and site text kept as data.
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
    // Zero filling matters: fields not written below, the key's terminator and the padding all
    // stay zero. The single section's raw bytes run from 0x200 to 0x400, the end of this buffer.
    QByteArray image(0x400, '\0');
    // Stores the low width bytes of value, least significant first, as PE fields are laid out:
    // 0x8664 in two bytes becomes 64 86.
    auto put = [&image](qsizetype at, quint32 value, int width) {
        for (int i = 0; i < width; ++i)
            image[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    image[0] = 'M';
    image[1] = 'Z';
    // The field at 0x3C holds the offset of the PE signature. The file header follows its four
    // bytes at 0x44, and the optional header begins 20 bytes later, at 0x58.
    put(0x3C, 0x40, 4);
    put(0x40, 0x00004550, 4);
    put(0x44, 0x8664, 2); // machine
    put(0x46, 1, 2);      // one section
    put(0x54, 240, 2);    // size of the optional header (PE32+)
    const qsizetype optional = 0x58;
    put(optional, 0x20B, 2);                // PE32+
    put(optional + 108, 16, 4);             // data directories
    // Directory index 2 is the resource table; each directory entry takes eight bytes, an RVA and
    // then a size.
    put(optional + 112 + 2 * 8, 0x1000, 4); // resource table at RVA 0x1000
    put(optional + 112 + 2 * 8 + 4, 0x200, 4);
    const qsizetype section = optional + 240;
    // The section table starts at 0x58 + 240 = 0x148. Replacing five bytes with five keeps the
    // later offsets where they are.
    image.replace(section, 5, ".rsrc");
    put(section + 8, 0x200, 4);   // virtual size
    // With RVA 0x1000 mapped to file offset 0x200, an address in this section lies at its RVA
    // minus 0xE00: the data entry's 0x1060 is offset 0x260.
    put(section + 12, 0x1000, 4); // virtual address
    put(section + 16, 0x200, 4);  // raw size
    put(section + 20, 0x200, 4);  // raw offset
    const qsizetype rsrc = 0x200;
    // Type directory: one id entry, 16 (version) -> subdirectory at 0x18.
    put(rsrc + 14, 1, 2);
    put(rsrc + 16, 16, 4);
    // The high bit marks a subdirectory; the other bits are its offset from the start of the
    // resource section, not an RVA.
    put(rsrc + 20, 0x80000018, 4);
    // Name directory at 0x18: id 1 -> subdirectory at 0x30.
    put(rsrc + 0x18 + 14, 1, 2);
    put(rsrc + 0x18 + 16, 1, 4);
    put(rsrc + 0x18 + 20, 0x80000030, 4);
    // Language directory at 0x30: 1046 (pt-BR) -> data entry at 0x48.
    put(rsrc + 0x30 + 14, 1, 2);
    put(rsrc + 0x30 + 16, 1046, 4);
    // Here the high bit is clear, so the offset leads to a data entry and the walk through the
    // tree ends.
    put(rsrc + 0x30 + 20, 0x48, 4);
    // Data entry: RVA 0x1060, 0x5C bytes.
    put(rsrc + 0x48, 0x1060, 4);
    put(rsrc + 0x4C, 0x5C, 4);
    // VS_VERSIONINFO at 0x260.
    const qsizetype info = rsrc + 0x60;
    // Total length and value length: 0x5C is the 40 bytes before the fixed block plus the block's
    // own 0x34.
    put(info, 0x5C, 2);
    put(info + 2, 0x34, 2);
    const QString key = u"VS_VERSION_INFO"_s;
    for (qsizetype i = 0; i < key.size(); ++i)
        put(info + 6 + 2 * i, key[i].unicode(), 2);
    // Three 16-bit fields take 6 bytes and the 15-letter key with its terminator 32; two bytes of
    // padding bring the fixed block to a four-byte boundary at 40.
    const qsizetype fixed = info + 40;
    put(fixed, 0xFEEF04BD, 4);
    put(fixed + 4, 0x10000, 4);
    // Each 32-bit field packs two parts, high word first: 2025.2 becomes 0x07E90002, and 0.14
    // becomes 0x0000000E in the next one.
    put(fixed + 8, (quint32(a) << 16) | b, 4);
    put(fixed + 12, (quint32(c) << 16) | d, 4);
    return image;
}

} // namespace

class TestReport final : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase rather than with the object, so that a server that cannot start
    // becomes a failed test with its message.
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
    qint64 count(const QString& where = u"TRUE"_s) const
    {
        return m_server->select(u"SELECT COUNT(*) FROM execucoes WHERE %1"_s.arg(where))[0][0].toLongLong();
    }
    void connectAs(zu::db::MySqlConnection& connection, const QString& user) const
    {
        connection.params() = m_server->params();
        connection.params().setValue(u"User_Name"_s, user);
        connection.params().setValue(u"Password"_s, u"senha-"_s + user);
    }
    // A procedure called as a site would call it, every value bound; throws zu::Error when refused.
    static void call(zu::db::MySqlConnection& site, const QString& sql, const QVariantList& values)
    {
        site.open();
        zu::db::MySqlQuery query(site);
        query.setSql(sql);
        for (int i = 0; i < values.size(); ++i) {
            if (values[i].isNull())
                query.bindNull(i);
            else if (values[i].typeId() == QMetaType::LongLong)
                query.bindInteger(i, values[i].toLongLong());
            else
                query.bindText(i, values[i].toString());
        }
        query.exec();
    }
    // A run started by hand, as a hostile site would: its id, with `secret` its own.
    static qint64 startByHand(zu::db::MySqlConnection& site, const QString& company, const QString& secret)
    {
        call(site, u"CALL execucao_inicio(?, ?, '0.1.0', '', ?, @id)"_s, {company, u"PC"_s, secret});
        zu::db::MySqlQuery id(site);
        id.setSql(u"SELECT @id AS id"_s);
        id.open();
        return id.integer(u"id"_s);
    }
    static void finishByHand(zu::db::MySqlConnection& site, qint64 id, const QString& secret,
                             const QString& outcome = u"sucesso"_s, const QString& message = {})
    {
        call(
            site,
            u"CALL execucao_fim(?, ?, ?, NULL, NULL, 0, 0, 0, NULL, NULL, NULL, ?, NULL, NULL, NULL, 0, NULL)"_s,
            {qlonglong(id), secret, outcome, message.isEmpty() ? QVariant() : QVariant(message)});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        try {
            m_server = zu::test::reportsCatalogue();
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        zu::log::runLog().open(m_dir.filePath(u"zeltoupdate.log"_s));
        QVERIFY(zu::log::runLog().isOpen());
        // Exactly the grants the vendor's documentation gives a sites' account: the shared one, and
        // a site's own.
        m_server->execute(zu::test::siteAccountSql(u"sites"_s, u"senha-sites"_s));
        m_server->execute(zu::test::siteAccountSql(u"filial"_s, u"senha-filial"_s));
        // Reads the catalogue, may call no procedure.
        m_server->execute(u"CREATE USER 'leitor'@'127.0.0.1' IDENTIFIED BY 'senha-leitor';"
                          " GRANT SELECT ON mssistema.scripts TO 'leitor'@'127.0.0.1';"_s);
    }

    void rowAtStartCompletedAtFinish()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s);
        RunReport report(catalogue, m_dir.path());
        report.start({u"Almoxarifado Central"_s, u"ESTOQUE-01"_s}, u"0.1.0"_s, u"sha256:aa"_s);
        QVERIFY(report.started());
        // Until the end, the row reads as a run that never ended; the server names the account.
        QCOMPARE(lastRow(u"empresa, computador, resultado, fim IS NULL, conta, origem, LENGTH(segredo)"_s),
                 (QStringList{u"Almoxarifado Central"_s, u"ESTOQUE-01"_s, u"interrompido"_s, u"1"_s,
                              u"sites"_s, u"127.0.0.1"_s, u"64"_s}));

        report.setRelease(u"2027.01.3"_s);
        report.addFetched(1000, 200);
        report.addFetched(500, 300);
        report.setDatabaseVersion(m_dir.filePath(u"dados/VOSTRANE.FDB"_s), u"0001"_s, u"0003"_s);
        // Said to the operator on the way, but the run ended well: no message.
        report.addRunText(u"Arquivo Leiame.txt: tentando de novo"_s);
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

    // What the program's patches saved reaches the row as the run gave it, a patch road that failed
    // included; a run that never tried them leaves the column empty.
    void bytesSavedOnTheRow_data()
    {
        QTest::addColumn<qint64>("saved"); // -1 000 000: not set
        QTest::addColumn<QString>("column");
        QTest::newRow("no patches tried") << qint64(-1'000'000) << u"NULL"_s;
        QTest::newRow("the program by patches") << qint64(6'176'476) << u"6176476"_s;
        QTest::newRow("the patches failed after their bytes") << qint64(-175'803) << u"-175803"_s;
        QTest::newRow("the patches failed before a byte") << qint64(0) << u"0"_s;
    }
    void bytesSavedOnTheRow()
    {
        QFETCH(qint64, saved);
        QFETCH(QString, column);
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s);
        RunReport report(catalogue, m_dir.path());
        report.start({u"Patches"_s, QString::fromLatin1(QTest::currentDataTag())}, u"0.1.0"_s, {});
        report.addFetched(175'803, 200);
        if (saved != -1'000'000)
            report.setBytesSaved(saved);
        report.finish(Outcome::Success, {});
        QCOMPARE(lastRow(u"resultado, bytes, bytes_poupados"_s),
                 (QStringList{u"sucesso"_s, u"175803"_s, column}));
    }

    // A failed run says why in what it told the operator: the server's reply, the file it could not
    // replace.
    void failureCarriesWhatTheRunTold_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no connection") << int(Outcome::NoConnection) << u"sem_conexao"_s;
        QTest::newRow("failed") << int(Outcome::Failed) << u"falha"_s;
    }
    void failureCarriesWhatTheRunTold()
    {
        QFETCH(int, outcome);
        QFETCH(QString, expected);
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s);
        RunReport report(catalogue, m_dir.path());
        report.start({u"Falhas"_s, QString::fromLatin1(QTest::currentDataTag())}, u"0.1.0"_s, {});
        report.addRunText(u"530 Login incorrect."_s);
        report.addRunText(u"Não foi possível apagar arquivo %1."_s.arg(m_dir.filePath(u"Vostrane.exe"_s)));
        report.finish(Outcome(outcome), {});
        QCOMPARE(lastRow(u"resultado, REPLACE(mensagem, '\\n', ' | ')"_s),
                 (QStringList{expected,
                              u"530 Login incorrect. | Não foi possível apagar arquivo Vostrane.exe."_s}));
    }

    // A run handed over to a new updater: the new one, handed the row's id and the run's secret,
    // completes the row the old one started and says which version it is; without the secret it
    // cannot. A newer updater not taken is named with why.
    void updaterReplacementOnTheRow()
    {
        zu::db::MySqlConnection first;
        connectAs(first, u"sites"_s);
        RunReport old(first, m_dir.path());
        old.start({u"Troca"_s, u"PC"_s}, u"0.1"_s, u"sha256:aa"_s);
        QVERIFY(old.id() > 0);
        QCOMPARE(old.secret().size(), 64);
        zu::db::MySqlConnection guessing;
        connectAs(guessing, u"sites"_s);
        RunReport forged(guessing, m_dir.path());
        forged.resume(old.id(), QString(64, u'0'));
        forged.finish(Outcome::Failed, {});
        QCOMPARE(lastRow(u"resultado, fim IS NULL"_s), (QStringList{u"interrompido"_s, u"1"_s}));

        zu::db::MySqlConnection second;
        connectAs(second, u"sites"_s);
        RunReport next(second, m_dir.path());
        next.resume(old.id(), old.secret());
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
    }

    // The run reports from its worker thread while the connection was made on another one.
    void reportsFromOtherThreads()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s);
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
        connectAs(catalogue, u"sites"_s);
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
        QVERIFY(count() >= 2);
    }

    void lockedStartReports()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s);
        const HeldScript held{
            u"0002"_s, m_dir.filePath(u"dados novos/VOSTRANE.FDB"_s),
            u"Table unknown\r\nPRODUTOS em \"%1\""_s.arg(m_dir.filePath(u"dados novos/V.FDB"_s)),
            u"SCRIPT_ERRO_DT_01-01-2027_HR_10-00-00 M-dados novos_VOSTRANE.FDB.TXT"_s};
        RunReport::reportLocked(catalogue, {u"Filial"_s, u"PC2"_s}, u"0.1.0"_s, u"versão 2025.1.0.3"_s, held,
                                m_dir.path());
        QCOMPARE(lastRow(u"empresa, resultado, fim IS NULL, programa_antes, script_versao, script_banco,"
                         " HEX(mensagem), arquivo_salvo, conta"_s),
                 (QStringList{
                     u"Filial"_s, u"bloqueado"_s, u"0"_s, u"versão 2025.1.0.3"_s, u"0002"_s,
                     u"dados novos/VOSTRANE.FDB"_s,
                     QString::fromLatin1(
                         u"Table unknown\r\nPRODUTOS em \"dados novos/V.FDB\""_s.toUtf8().toHex().toUpper()),
                     u"SCRIPT_ERRO_DT_01-01-2027_HR_10-00-00 M-dados novos_VOSTRANE.FDB.TXT"_s, u"sites"_s}));
    }

    // The run carries on whatever the catalogue says: each failure is in the log once, none is
    // thrown, nothing is written.
    void failuresAreLoggedAndSwallowed_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expectedInLog");
        QTest::newRow("account without the right to call the procedures")
            << u"leitor"_s << u"execute command denied"_s;
        QTest::newRow("catalogue without the procedures") << u"semprocedimentos"_s << u"does not exist"_s;
        QTest::newRow("server that refuses the login") << u"ninguem"_s << u"Access denied"_s;
    }
    void failuresAreLoggedAndSwallowed()
    {
        QFETCH(QString, user);
        QFETCH(QString, expectedInLog);
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, user);
        if (user == u"semprocedimentos") {
            // An older catalogue: the table and the old grants, no procedure.
            m_server->execute(u"CREATE DATABASE IF NOT EXISTS antigo; USE antigo; "_s +
                              zu::test::reportsTableSql() +
                              u"GRANT INSERT, UPDATE, SELECT (id) ON antigo.execucoes TO 'sites'@'127.0.0.1';"
                              " GRANT EXECUTE ON antigo.* TO 'sites'@'127.0.0.1';"_s);
            connectAs(catalogue, u"sites"_s);
            catalogue.params().setValue(u"Database"_s, u"antigo"_s);
        }
        const qsizetype logBefore = logText().size();
        const qint64 rowsBefore = count();
        RunReport report(catalogue, m_dir.path());
        try {
            report.start({u"Empresa"_s, u"PC"_s}, u"0.1.0"_s, {});
            report.addFetched(1, 1);
            report.finish(Outcome::Success, {});
        } catch (...) {
            QFAIL("a failure to report reached the run");
        }
        QVERIFY(!report.started());
        const QString logged = logText().mid(logBefore);
        QCOMPARE(logged.count(u"Relatório da execução não registrado"_s), 1);
        QVERIFY2(logged.contains(expectedInLog), qPrintable(logged));
        QCOMPARE(count(), rowsBefore);
        if (user == u"semprocedimentos")
            QCOMPARE(m_server->select(u"SELECT COUNT(*) FROM antigo.execucoes"_s)[0][0], u"0"_s);
    }

    // The server drops the session in the middle of the run: the end is logged, the row stays
    // "interrompido".
    void serverGoneBeforeTheEnd()
    {
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s);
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

    // With the sites' grants the table itself is out of reach, and so is the procedures' helper.
    void siteAccountReachesNoRowDirectly_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("read every row") << u"SELECT * FROM execucoes"_s;
        QTest::newRow("read the ids") << u"SELECT id FROM execucoes"_s;
        QTest::newRow("read the accounts") << u"SELECT * FROM contas_sites"_s;
        QTest::newRow("rewrite another site's outcome")
            << u"UPDATE execucoes SET resultado = 'sucesso', mensagem = NULL WHERE id = 1"_s;
        QTest::newRow("forge a row") << u"INSERT INTO execucoes (empresa, computador, inicio,"
                                        " versao_atualizador, resultado) VALUES ('Alvo', 'PC', NOW(), '1',"
                                        " 'sucesso')"_s;
        QTest::newRow("delete") << u"DELETE FROM execucoes"_s;
        QTest::newRow("the helper that writes rows")
            << u"CALL execucao_registra('Alvo', 'PC', '1', '', 'sucesso', NULL, NULL, NULL, NULL, NULL, @x)"_s;
        QTest::newRow("declare an account") << u"INSERT INTO contas_sites VALUES ('sites', 'Alvo', NOW())"_s;
    }
    void siteAccountReachesNoRowDirectly()
    {
        QFETCH(QString, sql);
        const qint64 before = count(u"resultado = 'sucesso'"_s);
        zu::db::MySqlConnection site;
        connectAs(site, u"sites"_s);
        try {
            call(site, sql, {});
            QFAIL("the sites' account was let through");
        } catch (const zu::Error& e) {
            QVERIFY2(e.message().contains(u"denied"_s), qPrintable(e.message()));
        }
        QCOMPARE(count(u"resultado = 'sucesso'"_s), before);
        // What a site needs it still reads.
        zu::db::MySqlQuery scripts(site);
        scripts.setSql(u"SELECT COUNT(*) AS n FROM scripts"_s);
        scripts.open();
        scripts.setSql(u"SELECT COUNT(*) AS n FROM principal"_s);
        scripts.open();
    }

    // A row is completed only by the run that started it, only once: another site (its own run
    // open, its own secret), a guessed secret, a second completion and another account are refused.
    void onlyTheRunCompletesItsRow()
    {
        zu::db::MySqlConnection victimSite, hostileSite, otherAccount;
        connectAs(victimSite, u"sites"_s);
        connectAs(hostileSite, u"sites"_s);
        connectAs(otherAccount, u"filial"_s);
        RunReport victim(victimSite, m_dir.path());
        victim.start({u"Vítima"_s, u"PC"_s}, u"0.1.0"_s, {});
        QVERIFY(victim.started());
        const qint64 victimId = lastRow(u"id"_s).first().toLongLong();

        const QString hostileSecret(64, u'h');
        const qint64 hostileId = startByHand(hostileSite, u"Hostil"_s, hostileSecret);
        QVERIFY(hostileId > victimId);
        for (const QString& secret : {hostileSecret, QString(64, u'0'), QString()}) {
            QVERIFY_THROWS_EXCEPTION(zu::Error, finishByHand(hostileSite, victimId, secret));
        }
        QCOMPARE(m_server->select(
                     u"SELECT resultado, fim IS NULL FROM execucoes WHERE id = %1"_s.arg(victimId))[0],
                 (QStringList{u"interrompido"_s, u"1"_s}));

        // Its own row, once.
        finishByHand(hostileSite, hostileId, hostileSecret, u"erro_script"_s, u"primeira"_s);
        QVERIFY_THROWS_EXCEPTION(
            zu::Error, finishByHand(hostileSite, hostileId, hostileSecret, u"sucesso"_s, u"segunda"_s));
        QCOMPARE(
            m_server->select(u"SELECT resultado, mensagem FROM execucoes WHERE id = %1"_s.arg(hostileId))[0],
            (QStringList{u"erro_script"_s, u"primeira"_s}));

        // Another account, with the right secret, cannot complete a run it did not start.
        const qint64 otherId = startByHand(hostileSite, u"Hostil"_s, hostileSecret);
        QVERIFY_THROWS_EXCEPTION(zu::Error, finishByHand(otherAccount, otherId, hostileSecret));
        // An outcome the table does not know is refused; "bloqueado" is no end of a run.
        QVERIFY_THROWS_EXCEPTION(zu::Error,
                                 finishByHand(hostileSite, otherId, hostileSecret, u"bloqueado"_s));

        victim.finish(Outcome::ScriptFailed, {});
        QCOMPARE(m_server->select(u"SELECT resultado FROM execucoes WHERE id = %1"_s.arg(victimId))[0],
                 QStringList{u"erro_script"_s});
    }

    // Whatever a site declares, the row names the account that called: a row cannot be written in
    // another account's name.
    void theServerNamesTheCallingAccount()
    {
        zu::db::MySqlConnection own;
        connectAs(own, u"filial"_s);
        const qint64 id = startByHand(own, u"Almoxarifado Central"_s, QString(40, u's'));
        call(
            own,
            u"CALL execucao_bloqueada('Almoxarifado Central', 'ESTOQUE-01', '0.1.0', '', '0002', 'x', 'm', 'f')"_s,
            {});
        const auto rows =
            m_server->select(u"SELECT conta, origem FROM execucoes WHERE id >= %1 ORDER BY id"_s.arg(id));
        QCOMPARE(rows, (QList<QStringList>{{u"filial"_s, u"127.0.0.1"_s}, {u"filial"_s, u"127.0.0.1"_s}}));
        // A secret too short to be a run's own is refused.
        QVERIFY_THROWS_EXCEPTION(zu::Error, startByHand(own, u"Curto"_s, u"123"_s));
    }

    // The lengths are the server's rule: a site that sends more gets its texts cut to the columns,
    // the message to 2,000 characters, and a list of databases that is no JSON, or too long, dropped.
    void overlongTextsAreCutByTheServer()
    {
        zu::db::MySqlConnection site;
        connectAs(site, u"sites"_s);
        const QString secret(64, u'k');
        const QString huge(70000, u'ç');
        call(site, u"CALL execucao_inicio(?, ?, ?, ?, ?, @id)"_s, {huge, huge, huge, huge, secret});
        zu::db::MySqlQuery id(site);
        id.setSql(u"SELECT @id AS id"_s);
        id.open();
        const qint64 row = id.integer(u"id"_s);
        QVERIFY(row > 0);
        call(site, u"CALL execucao_fim(?, ?, 'falha', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 7, NULL)"_s,
             {qlonglong(row), secret, huge, huge, qlonglong(-5), qlonglong(-1), qlonglong(-1), huge, huge,
              huge, huge, huge, huge, huge});
        QCOMPARE(
            m_server->select(
                u"SELECT CHAR_LENGTH(empresa), CHAR_LENGTH(computador), CHAR_LENGTH(versao_atualizador),"
                " CHAR_LENGTH(programa_antes), CHAR_LENGTH(programa_depois), CHAR_LENGTH(liberacao),"
                " CHAR_LENGTH(script_versao), CHAR_LENGTH(script_banco), CHAR_LENGTH(mensagem), arquivos,"
                " bytes, milissegundos, bancos, CHAR_LENGTH(atualizador_depois),"
                " CHAR_LENGTH(atualizador_recusado), CHAR_LENGTH(atualizador_motivo), restaurado"
                " FROM execucoes WHERE id = %1"_s.arg(row))[0],
            (QStringList{u"120"_s, u"64"_s, u"40"_s, u"80"_s, u"80"_s, u"40"_s, u"10"_s, u"300"_s, u"2000"_s,
                         u"0"_s, u"0"_s, u"0"_s, u"NULL"_s, u"40"_s, u"40"_s, u"300"_s, u"NULL"_s}));
        call(site, u"CALL execucao_bloqueada(?, 'PC', '0.1.0', '', ?, ?, ?, ?)"_s,
             {u"Longo"_s, huge, huge, huge, huge});
        QCOMPARE(lastRow(u"CHAR_LENGTH(script_versao), CHAR_LENGTH(script_banco), CHAR_LENGTH(mensagem),"
                         " CHAR_LENGTH(arquivo_salvo)"_s),
                 (QStringList{u"10"_s, u"300"_s, u"2000"_s, u"255"_s}));
    }

    // One site identity (account, company, computer) writes at most 30 rows an hour, starts and
    // held starts together; the updater logs the refusal and carries on; other identities do not
    // feel it.
    void floodIsCapped()
    {
        zu::db::MySqlConnection site;
        connectAs(site, u"sites"_s);
        for (int i = 0; i < 25; ++i)
            startByHand(site, u"Enchente"_s, QString(64, u'f'));
        for (int i = 0; i < 5; ++i)
            call(site, u"CALL execucao_bloqueada('Enchente', 'PC', '0.1.0', '', '', '', '', '')"_s, {});
        QCOMPARE(count(u"empresa = 'Enchente'"_s), 30);
        QVERIFY_THROWS_EXCEPTION(zu::Error, startByHand(site, u"Enchente"_s, QString(64, u'f')));
        QVERIFY_THROWS_EXCEPTION(
            zu::Error,
            call(site, u"CALL execucao_bloqueada('Enchente', 'PC', '0.1.0', '', '', '', '', '')"_s, {}));

        const qsizetype logBefore = logText().size();
        RunReport report(site, m_dir.path());
        report.start({u"Enchente"_s, u"PC"_s}, u"0.1.0"_s, {});
        QVERIFY(!report.started());
        report.finish(Outcome::Success, {});
        QVERIFY(logText().mid(logBefore).contains(u"limite de 30 execuções por hora"_s));
        QCOMPARE(count(u"empresa = 'Enchente'"_s), 30);

        // The same company's other computer, and the same computer through another account, go on.
        zu::db::MySqlConnection& shared = site;
        zu::db::MySqlConnection own;
        connectAs(own, u"filial"_s);
        call(shared, u"CALL execucao_inicio('Enchente', 'PC2', '0.1.0', '', ?, @id)"_s, {QString(64, u'f')});
        startByHand(own, u"Enchente"_s, QString(64, u'f'));
        QCOMPARE(count(u"empresa = 'Enchente'"_s), 32);
    }

    // A catalogue whose table predates the procedures takes them after the guide's ALTER TABLE.
    void olderTableTakesTheProcedures()
    {
        // The table as the first updaters reported to it, with a row of theirs.
        const QString oldTable =
            u"CREATE TABLE execucoes (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
            " empresa VARCHAR(120) NOT NULL DEFAULT '', computador VARCHAR(64) NOT NULL, inicio DATETIME NOT "
            "NULL,"
            " fim DATETIME NULL, versao_atualizador VARCHAR(40) NOT NULL,"
            " programa_antes VARCHAR(80) NOT NULL DEFAULT '', programa_depois VARCHAR(80) NULL,"
            " liberacao VARCHAR(40) NULL, arquivos INT NOT NULL DEFAULT 0, bytes BIGINT NOT NULL DEFAULT 0,"
            " milissegundos BIGINT NOT NULL DEFAULT 0, bancos TEXT NULL, resultado VARCHAR(16) NOT NULL,"
            " script_versao VARCHAR(10) NULL, script_banco VARCHAR(300) NULL, mensagem TEXT NULL,"
            " KEY por_site (empresa, computador, id),"
            " KEY sucessos_por_liberacao (resultado, liberacao, empresa, computador, fim)) CHARACTER SET "
            "utf8mb4;"
            " INSERT INTO execucoes (empresa, computador, inicio, fim, versao_atualizador, resultado)"
            " VALUES ('Velho', 'PC', NOW(), NOW(), '0.0.9', 'falha');"_s;
        m_server->execute(u"CREATE DATABASE velho CHARACTER SET utf8mb4; USE velho; "_s + oldTable +
                          zu::test::reportsTableSql() +
                          // The updater's own replacement's columns, then the procedures', as the guide
                          // gives them.
                          u"ALTER TABLE execucoes ADD COLUMN atualizador_depois VARCHAR(40) NULL,"
                          " ADD COLUMN atualizador_recusado VARCHAR(40) NULL,"
                          " ADD COLUMN atualizador_motivo VARCHAR(300) NULL;"_s +
                          zu::test::reportSourceFile(u"execucoes-alter.sql"_s) +
                          zu::test::reportsProceduresSql() +
                          u"GRANT EXECUTE ON PROCEDURE velho.execucao_inicio TO 'sites'@'127.0.0.1';"
                          " GRANT EXECUTE ON PROCEDURE velho.execucao_fim TO 'sites'@'127.0.0.1';"_s);
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, u"sites"_s);
        catalogue.params().setValue(u"Database"_s, u"velho"_s);
        RunReport report(catalogue, m_dir.path());
        report.start({u"Velho"_s, u"PC"_s}, u"0.1.0"_s, {});
        report.finish(Outcome::Success, {});
        QCOMPARE(m_server->select(
                     u"SELECT versao_atualizador, resultado, conta FROM velho.execucoes ORDER BY id"_s),
                 (QList<QStringList>{{u"0.0.9"_s, u"falha"_s, u"NULL"_s},
                                     {u"0.1.0"_s, u"sucesso"_s, u"sites"_s}}));
        QCOMPARE(m_server->select(u"SELECT COUNT(*) FROM velho.contas_sites"_s)[0][0], u"0"_s);
    }

    // The one rule for a path: relative inside the working folder, its last name anywhere else,
    // whatever the separators, blanks and accents, on a drive or behind a server.
    void pathsAreRelativeOrTheirLastName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString work = u"/srv/Cliente Secreto Ltda/Estação de Trabalho"_s;
        const QString windows = u"C:\\Vostrane Sistemas\\Estação 1"_s;
        QTest::newRow("inside, blanks and accents") << work << work + u"/dados novos/Almoxarifado Ação.FDB"_s
                                                    << u"dados novos/Almoxarifado Ação.FDB"_s;
        QTest::newRow("inside, backslashes")
            << work << u"\\srv\\Cliente Secreto Ltda\\Estação de Trabalho\\dados\\V.FDB"_s
            << u"dados/V.FDB"_s;
        QTest::newRow("inside, both separators and a dot")
            << work << u"/srv/Cliente Secreto Ltda\\Estação de Trabalho/./dados\\V.FDB"_s << u"dados/V.FDB"_s;
        QTest::newRow("the working folder itself") << work << work + u"/"_s << u"."_s;
        QTest::newRow("beside it") << work << u"/srv/Cliente Secreto Ltda/dados/BASE.FDB"_s
                                   << u"…/BASE.FDB"_s;
        QTest::newRow("a folder whose name starts like it")
            << work << work + u" Antiga/V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("relative") << work << u"dados\\V.FDB"_s << u"dados/V.FDB"_s;
        QTest::newRow("relative, out of it") << work << u"..\\..\\Outro Cliente\\V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("a bare name") << work << u"VOSTRANE.FDB"_s << u"VOSTRANE.FDB"_s;
        QTest::newRow("an alias") << work << u"ESTOQUE"_s << u"ESTOQUE"_s;
        QTest::newRow("Windows, inside, other letter case")
            << windows << u"c:/vostrane sistemas/ESTAÇÃO 1/Dados/V.FDB"_s << u"Dados/V.FDB"_s;
        QTest::newRow("Windows, another drive") << windows << u"D:\\Dados Antigos\\V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("Windows, behind a server")
            << windows << u"servidor:C:\\Vostrane Sistemas\\Estação 1\\V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("a server with a port") << work << u"10.0.0.5/3050:/srv/bases/V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("UNC") << windows << u"\\\\servidor\\Dados da Empresa\\V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("already reported") << work << u"…/V.FDB"_s << u"…/V.FDB"_s;
        QTest::newRow("climbing out names no folder") << work << u"dados/../../.."_s << u"…"_s;
    }
    void pathsAreRelativeOrTheirLastName()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(reportedPath(path, folder), expected);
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
        QTest::newRow("an unquoted path through folders with blanks")
            << u"Não foi possível gravar /srv/Cliente Secreto Ltda/dados/BASE.FDB: negado"_s
            << u"Não foi possível gravar …/BASE.FDB: negado"_s;
        QTest::newRow("an unquoted Windows path with blanks and accents inside")
            << u"apagar C:\\Vostrane Sistemas\\Estação 1\\Vostrane.exe."_s << u"apagar …/Vostrane.exe."_s;
        QTest::newRow("two paths") << u"de /a/b para %1/c/d"_s.arg(work) << u"de …/b para c/d"_s;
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
        // Closing flushes the buffered bytes; programIdentity opens the file by path and would
        // otherwise see it incomplete.
        file.close();
        QCOMPARE(programIdentity(pe), u"versão 2025.2.0.14"_s);

        // A PE image whose resource points past its end, and a script: the file's digest.
        QByteArray broken = peWithVersion(1, 2, 3, 4);
        // The version data spans 0x260 to 0x2BC, so cutting at 0x270 leaves headers and
        // directories whole but removes the fixed block at 0x288. The identity must then fall back
        // to the digest.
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

// Provides main() with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
