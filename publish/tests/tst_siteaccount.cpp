// A site's own catalogue account, made by the publisher's command against a real MariaDB set up as
// the vendor's guide says: exactly the sites' rights, its company recorded, the credentials printed
// once and scrambled, an existing account never touched, nothing left of an account half made.
#include "platform/mysql/mysql.h"
#include "platform/report/report.h"
#include "platform/report/tests/reportstable.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "publish/siteaccount.h"
#include "tests/support/mariadbfixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using zu::test::MariaDbFixture;

namespace {

// An Output left at its defaults has code -1, which matches none of the exit codes expected here
// (0, 1 or 2), so a run that never finished fails the first check on its code.
struct Output
{
    int code = -1;
    QString out;
    QString err;
};

// Holds the values after unscrambling, ready to log in with, not the text the command printed.
struct Credentials
{
    QString user;
    QString password;
};

} // namespace

// One server and one directory serve all the tests, and nothing is undone between them. Accounts
// made by one test are still there for the next, so each test needs its own account names, and
// totals must be compared with a count taken just before. initTestCase has to succeed first,
// because the helpers use the server without checking it.
class TestSiteAccount final : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase fills it; settingsFor, connectAs and users all dereference it.
    std::unique_ptr<MariaDbFixture> m_server;
    // Also the working directory of the command, so a file it wrote by a relative name would show
    // up in the listing. The directory and the password files in it go when the test object does.
    QTemporaryDir m_dir;

    // The vendor's settings with `admin` in [catalogue]; the other sections are never used here.
    QString settingsFor(const QString& admin)
    {
        // Both files are named after the administrator, so a second call for the same one simply
        // rewrites them with the same content.
        const QString password = m_dir.filePath(admin + u".senha"_s);
        QFile secret(password);
        if (!secret.open(QIODevice::WriteOnly))
            qFatal("cannot write the password file");
        // Must agree with the passwords initTestCase gives the accounts: "contas" yields
        // "senha-contas".
        secret.write("senha-" + admin.toUtf8() + "\n");
        // Closing flushes the buffered text, so the command, a separate process, finds the whole
        // password on disk. The settings file is closed by its destructor on return.
        secret.close();
        const QString path = m_dir.filePath(admin + u".ini"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the settings");
        // The port is the running server's, so this works only after initTestCase.
        file.write("[ftp]\nhost=127.0.0.1\nuser=x\npassword_file=nenhum\n[catalogue]\nhost=127.0.0.1\nport=" +
                   QByteArray::number(m_server->port()) + "\nuser=" + admin.toUtf8() +
                   "\npassword_file=" + password.toUtf8() + "\n[signing]\nsecret_key=nenhum.key\n");
        return path;
    }
    Output publish(const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        // The arguments go as a list with no shell between, so the quotes, blanks and accents in
        // the test data reach the command as written. ZELTO_BINARY_DIR must be set to the build's
        // root.
        process.start(qEnvironmentVariable("ZELTO_BINARY_DIR") + u"/publish/zeltoupdate-publish"_s,
                      arguments);
        // False both when the program could not start and when it ran past 60 seconds; either way
        // the caller gets the default Output.
        if (!process.waitForFinished(60000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    static Credentials credentials(const QString& printed)
    {
        // Undoes the printing in reverse order: the text after "user=" or "password=" is first
        // read as an ini value, then unscrambled. The multiline option lets ^ and $ match at each
        // line, wherever the two stand in the output.
        Credentials c;
        static const QRegularExpression user(u"^user=(.*)$"_s, QRegularExpression::MultilineOption);
        static const QRegularExpression password(u"^password=(.*)$"_s, QRegularExpression::MultilineOption);
        c.user = zu::settings::unscrambleSetting(
            zu::settings::iniValueFromText(user.match(printed).captured(1).toUtf8()));
        c.password = zu::settings::unscrambleSetting(
            zu::settings::iniValueFromText(password.match(printed).captured(1).toUtf8()));
        return c;
    }
    // Takes the server's own parameters and replaces only the user and password. It does not open
    // the connection.
    void connectAs(zu::db::MySqlConnection& connection, const Credentials& c) const
    {
        connection.params() = m_server->params();
        connection.params().setValue(u"User_Name"_s, c.user);
        connection.params().setValue(u"Password"_s, c.password);
    }
    // Counts the name under any host, so an account made for an unexpected host is found too.
    // COUNT(*) always gives one row, which makes the [0][0] sound.
    qint64 users(const QString& name) const
    {
        return m_server
            ->select(u"SELECT COUNT(*) FROM mysql.user WHERE User = %1"_s.arg(
                MariaDbFixture::textLiteral(name)))[0][0]
            .toLongLong();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        try {
            // A failure here makes Qt Test skip the test functions, so none of them meets a null
            // server.
            m_server = zu::test::reportsCatalogue();
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        // The administrator the guide recommends for making the sites' accounts, and one that may
        // make accounts but not give every right the sites need.
        const QString rights =
            u"GRANT CREATE USER ON *.* TO '%1'@'127.0.0.1';"
            " GRANT SELECT ON mssistema.scripts TO '%1'@'127.0.0.1' WITH GRANT OPTION;"
            " GRANT EXECUTE ON PROCEDURE mssistema.execucao_inicio TO '%1'@'127.0.0.1' WITH GRANT OPTION;"
            " GRANT EXECUTE ON PROCEDURE mssistema.execucao_fim TO '%1'@'127.0.0.1' WITH GRANT OPTION;"
            " GRANT EXECUTE ON PROCEDURE mssistema.execucao_bloqueada TO '%1'@'127.0.0.1' WITH GRANT OPTION;"
            " GRANT INSERT ON mssistema.contas_sites TO '%1'@'127.0.0.1';"_s;
        // arg replaces every %1 in the shared text with the name. Rights the sites receive carry
        // WITH GRANT OPTION, since an account can only pass on what it holds that way; INSERT on
        // contas_sites does not, as the sites never get it.
        m_server->execute(
            u"CREATE USER 'contas'@'127.0.0.1' IDENTIFIED BY 'senha-contas';"
            " GRANT SELECT ON mssistema.principal TO 'contas'@'127.0.0.1' WITH GRANT OPTION;"_s +
            rights.arg(u"contas"_s));
        // The same rights except SELECT on principal, the one grant this administrator cannot pass
        // on.
        m_server->execute(u"CREATE USER 'meiascontas'@'127.0.0.1' IDENTIFIED BY 'senha-meiascontas';"_s +
                          rights.arg(u"meiascontas"_s));
    }

    // The account the command prints can do what a site does, and nothing more.
    void accountWithExactlyTheSitesRights()
    {
        const QString settings = settingsFor(u"contas"_s);
        // Taken after settingsFor, so its two files are in both listings.
        const QStringList before = QDir(m_dir.path()).entryList(QDir::Files);
        // With no --account the name comes from the company: accents, capitals and blanks go, and
        // "zu_" is put in front.
        const Output made = publish({u"--config"_s, settings, u"--site-account"_s, u"Almoxarifado São João"_s,
                                     u"--account-host"_s, u"127.0.0.1"_s});
        QVERIFY2(made.code == 0, qPrintable(made.err));
        const Credentials site = credentials(made.out);
        QCOMPARE(site.user, u"zu_almoxarifadosaojoao"_s);
        QCOMPARE(site.password.size(), 24);
        // Only the scrambled values are printed, and nothing is written.
        QVERIFY(!made.out.contains(site.password));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), before);
        QCOMPARE(
            m_server->select(u"SELECT empresa FROM contas_sites WHERE conta = 'zu_almoxarifadosaojoao'"_s),
            QList<QStringList>{{u"Almoxarifado São João"_s}});

        // Its grants are exactly the guide's.
        QStringList grants;
        // Keeps what stands before " TO ", dropping the account and, on the USAGE row, the
        // password hash, which changes with each run.
        for (const QStringList& row :
             m_server->select(u"SHOW GRANTS FOR 'zu_almoxarifadosaojoao'@'127.0.0.1'"_s))
            grants << row.first().section(u" TO "_s, 0, 0);
        grants.sort();
        // USAGE means no privilege at all; the server lists it for every account.
        QCOMPARE(grants, (QStringList{u"GRANT EXECUTE ON PROCEDURE `mssistema`.`execucao_bloqueada`"_s,
                                      u"GRANT EXECUTE ON PROCEDURE `mssistema`.`execucao_fim`"_s,
                                      u"GRANT EXECUTE ON PROCEDURE `mssistema`.`execucao_inicio`"_s,
                                      u"GRANT SELECT ON `mssistema`.`principal`"_s,
                                      u"GRANT SELECT ON `mssistema`.`scripts`"_s, u"GRANT USAGE ON *.*"_s}));

        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, site);
        zu::report::RunReport report(catalogue, m_dir.path());
        // The account has no right on execucoes itself, so the row checked below can only be
        // written through the granted procedures.
        report.start({u"Almoxarifado São João"_s, u"PC1"_s}, u"0.1.0"_s, {});
        QVERIFY(report.started());
        report.finish(zu::report::Outcome::Success, {});
        // Read through the fixture, as the site may not. There is no WHERE, so no earlier test may
        // record a run.
        QCOMPARE(m_server->select(u"SELECT conta, resultado FROM execucoes"_s),
                 (QList<QStringList>{{u"zu_almoxarifadosaojoao"_s, u"sucesso"_s}}));
        zu::db::MySqlQuery read(catalogue);
        read.setSql(u"SELECT COUNT(*) AS n FROM execucoes"_s);
        QVERIFY_THROWS_EXCEPTION(zu::Error, read.open());
    }

    // An account of that name is never changed: the command stops, and the site's password holds.
    void existingAccountIsLeftAlone()
    {
        const QString settings = settingsFor(u"contas"_s);
        const Output first =
            publish({u"--config"_s, settings, u"--site-account"_s, u"Filial Norte"_s, u"--account"_s,
                     u"filial_norte"_s, u"--account-host"_s, u"127.0.0.1"_s});
        QVERIFY2(first.code == 0, qPrintable(first.err));
        // Same account, different company: if the command went on, either the password or the
        // recorded company would change.
        const Output again =
            publish({u"--config"_s, settings, u"--site-account"_s, u"Outra Empresa"_s, u"--account"_s,
                     u"filial_norte"_s, u"--account-host"_s, u"127.0.0.1"_s});
        QCOMPARE(again.code, 1);
        QVERIFY(!again.out.contains(u"password="_s));
        // Logging in after the second run with the first run's password works only if that
        // password was not replaced.
        zu::db::MySqlConnection catalogue;
        connectAs(catalogue, credentials(first.out));
        catalogue.open();
        QCOMPARE(m_server->select(u"SELECT empresa FROM contas_sites WHERE conta = 'filial_norte'"_s),
                 QList<QStringList>{{u"Filial Norte"_s}});
        // A third account shows that the password is not a fixed one.
        QVERIFY(credentials(first.out).password !=
                credentials(publish({u"--config"_s, settings, u"--site-account"_s, u"Filial Sul"_s}).out)
                    .password);
    }

    // A name or host that would change the statement is refused before anything is sent; an
    // administrator without every right leaves no account behind.
    void nothingHalfMade_data()
    {
        // admin picks the settings, arguments go after the common ones, user is the name looked
        // for on the server, and said is a piece of the expected error text.
        QTest::addColumn<QString>("admin");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        // Placed unchecked between quotes, this would read 'x'@'%' followed by a second statement,
        // so the account to look for is x.
        QTest::newRow("a quote in the name")
            << u"contas"_s << QStringList{u"--account"_s, u"x'@'%'; DROP USER root; --"_s} << u"x"_s << 1
            << u"Nome de conta inválido"_s;
        // Here the host would close its own quotes and bring in a password.
        QTest::newRow("a quote in the host")
            << u"contas"_s
            << QStringList{u"--account"_s, u"zu_host"_s, u"--account-host"_s, u"%' IDENTIFIED BY 'x"_s}
            << u"zu_host"_s << 1 << u"Máquina da conta inválida"_s;
        QTest::newRow("upper case") << u"contas"_s << QStringList{u"--account"_s, u"ZU_Caixa"_s}
                                    << u"ZU_Caixa"_s << 1 << u"Nome de conta inválido"_s;
        // The name and host are valid, so this case gets as far as the server and tests that a
        // partly made account is removed.
        QTest::newRow("an administrator short of a right")
            << u"meiascontas"_s
            << QStringList{u"--account"_s, u"zu_meia"_s, u"--account-host"_s, u"127.0.0.1"_s} << u"zu_meia"_s
            << 1 << u"não foi criada"_s;
        // Code 2 also tells the test body to leave out --site-account.
        QTest::newRow("without a company") << u"contas"_s << QStringList{u"--account"_s, u"zu_sem"_s}
                                           << u"zu_sem"_s << 2 << u"--site-account"_s;
    }
    void nothingHalfMade()
    {
        QFETCH(QString, admin);
        QFETCH(QStringList, arguments);
        QFETCH(QString, user);
        QFETCH(int, code);
        QFETCH(QString, said);
        // Comparing the total as well reveals an account made under some other name, or one
        // dropped, such as root.
        const qint64 accounts = m_server->select(u"SELECT COUNT(*) FROM mysql.user"_s)[0][0].toLongLong();
        QStringList all{u"--config"_s, settingsFor(admin)};
        if (code != 2)
            all << u"--site-account"_s << u"Empresa"_s;
        const Output output = publish(all + arguments);
        QCOMPARE(output.code, code);
        QVERIFY2(output.err.contains(said), qPrintable(output.err));
        QVERIFY(!output.out.contains(u"password="_s));
        QCOMPARE(users(user), 0);
        QCOMPARE(m_server->select(u"SELECT COUNT(*) FROM mysql.user"_s)[0][0].toLongLong(), accounts);
        // The company's row must be absent too, not just the account.
        QCOMPARE(m_server->select(u"SELECT COUNT(*) FROM contas_sites WHERE conta = %1"_s.arg(
                     MariaDbFixture::textLiteral(user)))[0][0],
                 u"0"_s);
    }

    void accountNamesFromCompanies_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("name");
        QTest::newRow("accents and blanks")
            << u"Almoxarifado São João Ltda."_s << u"zu_almoxarifadosaojoaoltda"_s;
        // The limit includes the prefix: 3 characters of "zu_" plus 29 of the 40 letters make 32.
        QTest::newRow("cut to 32") << QString(40, u'a') << u"zu_"_s + QString(29, u'a');
        // With no usable character the result is empty, not a bare "zu_", so a caller can tell
        // that no name could be made.
        QTest::newRow("nothing usable") << u"***"_s << QString();
    }
    void accountNamesFromCompanies()
    {
        QFETCH(QString, company);
        QFETCH(QString, name);
        QCOMPARE(zu::publish::defaultAccountName(company), name);
    }
};

// Runs without a display, on a QCoreApplication. The moc output is included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSiteAccount)
#include "tst_siteaccount.moc"
