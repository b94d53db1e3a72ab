#include "scripts/aguarde.h"

#include "app/form2.h"
#include "platform/core/operator.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/scriptrules.h"
#include "ui_aguarde.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QSaveFile>
#include <QScopeGuard>

using zu::scripts::LibraryFolders;
using zu::scripts::LibrarySystem;

namespace {

const QString kFieldCountSql = QStringLiteral(
    "SELECT COUNT(*) CT FROM RDB$RELATION_FIELDS where RDB$FIELD_NAME=? AND RDB$RELATION_NAME=?");
const QString kPendingScriptsSql = QStringLiteral("select programa, versao from scripts where programa = ? "
                                                  "and versao > ? and liberado = 'S' order by versao");

// The catalogue keeps names in upper case; only a to z are changed, as the catalogue's own
// names are plain ASCII.
QString upperAscii(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return result;
}

qint64 fieldCount(zu::db::FirebirdQuery& query, const QString& field, const QString& table)
{
    query.setSql(kFieldCountSql);
    query.bindText(0, field);
    query.bindText(1, table);
    query.open();
    const qint64 count = query.integer(QStringLiteral("CT"));
    query.close();
    return count;
}

// The busy cursor of database work; set aside while the operator has to read something.
class BusyCursor final
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

class NormalCursor final
{
public:
    NormalCursor() : m_busy(QGuiApplication::overrideCursor() != nullptr)
    {
        if (m_busy)
            QGuiApplication::restoreOverrideCursor();
    }
    ~NormalCursor()
    {
        if (m_busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

private:
    bool m_busy;
};

} // namespace

Taguarde::Taguarde(QWidget* owner, zu::Operator& op, const zu::settings::DeploymentSettings& settings)
    : QDialog(owner), ui(std::make_unique<Ui::Taguarde>()), m_operator(op)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    move(150, 105);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &Taguarde::Timer1Timer);

    IBScript1.setErrorHandler([this](zu::sqlscript::ScriptEngine&, const zu::sqlscript::ScriptStatement&,
                                     std::optional<zu::Error>& failure) {
        if (failure)
            IBScript1Error(*failure);
    });

    // The "Database=" line comes first in both: the preparation replaces it as the first line.
    Database1.params().lines() = {QStringLiteral("Database=mssistema"), QStringLiteral("DriverID=MySQL"),
                                  QStringLiteral("Server=") + settings.scriptsHost};
    if (settings.scriptsPort != 0)
        Database1.params().setValue(QStringLiteral("Port"), QString::number(settings.scriptsPort));

    const QString localUser = settings.localUser.isEmpty() ? QStringLiteral("root") : settings.localUser;
    IBDatabase1.params().lines() = {QStringLiteral("Database="),
                                    QStringLiteral("DriverID=IB"),
                                    QStringLiteral("User_Name=") + localUser,
                                    QStringLiteral("Password=") +
                                        zu::settings::unscrambleSetting(settings.localPassword),
                                    QStringLiteral("SQLDialect=1"),
                                    QStringLiteral("PageSize=4096")};

    FormCreate(settings);
}

Taguarde::~Taguarde() = default;

void Taguarde::FormCreate(const zu::settings::DeploymentSettings& settings)
{
    tipo.clear();
    const auto plain = [](const QString& setting) {
        return zu::text::fromAnsi(DESEMBARALHA_ANSI(zu::text::toAnsi(setting)));
    };
    Database1.params().setValue(QStringLiteral("User_Name"), plain(settings.scriptsUser));
    Database1.params().setValue(QStringLiteral("Password"), plain(settings.scriptsPassword));
    resize(183, 90);
    ARRUMA_LIB();
    ARRUMA_LIB_MYSQL();
}

// ---- Client libraries and unscrambling -------------------------------------------------------

void Taguarde::ARRUMA_LIB()
{
    ARRUMA_LIB(zu::scripts::currentLibrarySystem(), zu::scripts::currentLibraryFolders(ExtractWindowsDir()),
               zu::sys::fileExists);
}

void Taguarde::ARRUMA_LIB_MYSQL()
{
    ARRUMA_LIB_MYSQL(zu::scripts::currentLibrarySystem(),
                     zu::scripts::currentLibraryFolders(ExtractWindowsDir()), zu::sys::fileExists);
}

void Taguarde::ARRUMA_LIB(LibrarySystem system, const LibraryFolders& folders,
                          const zu::sys::ExistenceTest& exists)
{
    const QString chosen =
        zu::scripts::firstExisting(zu::scripts::firebirdLibraryCandidates(system, folders), exists);
    zu::db::setFirebirdVendorLib(chosen);
    if (chosen.isEmpty())
        m_operator.showMessage(QStringLiteral("Arquivo do Firebird fbclient.dll não encontrado."));
}

void Taguarde::ARRUMA_LIB_MYSQL(LibrarySystem system, const LibraryFolders& folders,
                                const zu::sys::ExistenceTest& exists)
{
    zu::db::setMySqlVendorLib(
        zu::scripts::firstExisting(zu::scripts::mySqlLibraryCandidates(system, folders), exists));
}

QString Taguarde::ExtractWindowsDir()
{
#ifdef _WIN32
    return qEnvironmentVariable("windir");
#else
    return {};
#endif
}

QByteArray Taguarde::DESEMBARALHA_ANSI(QByteArrayView scrambled)
{
    return zu::settings::unscrambleAnsi(scrambled);
}

QString Taguarde::DESEMBARALHA(QStringView scrambled)
{
    return zu::settings::unscrambleWide(scrambled);
}

bool Taguarde::EXISTE_CAMPO(const QString& CAMPO, const QString& TABELA)
{
    return fieldCount(quecon2, upperAscii(CAMPO), upperAscii(TABELA)) > 0;
}

// ---- The run ---------------------------------------------------------------------------------

void Taguarde::setRunDatabases(const QStringList& tickedEntries, AliasLookup lookup)
{
    m_tickedEntries = tickedEntries;
    m_aliasLookup = std::move(lookup);
}

void Taguarde::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void Taguarde::FormShow()
{
    Timer1.start();
}

void Taguarde::Timer1Timer()
{
    Timer1.stop();
    m_runCompleted = true;
    QStringList runList;
    for (const QString& entry : std::as_const(m_tickedEntries))
        runList << QStringLiteral("M-") + entry;

    // The window has no control of its own: whatever happens, the caller's modal run must end.
    const auto finish = qScopeGuard([this] {
        tipo.clear();
        close();
    });
    for (const QString& runEntry : std::as_const(runList)) {
        try {
            upgradeDatabase(runEntry);
        } catch (const zu::Error& error) {
            m_runCompleted = false;
            closeDatabaseWork();
            m_operator.showMessage(error.message());
        }
    }
}

void Taguarde::upgradeDatabase(const QString& runEntry)
{
    const BusyCursor busy;
    m_runEntry = runEntry;
    m_stop = false;
    m_scriptSaved = true;

    const QString entry = runEntry.mid(2, 300);
    const QString location = zu::scripts::isDatabaseLocation(entry)
                                 ? zu::scripts::trimBlanks(entry)
                                 : (m_aliasLookup ? m_aliasLookup(entry.toUpper()) : QString());
    IBDatabase1.params().lines()[0] = QStringLiteral("Database=") + location;
    if (runEntry.startsWith(QLatin1Char('M')))
        tipo = QStringLiteral("TARVESSIMORO");
    IBDatabase1.open();

    if (fieldCount(IBQuery1, QStringLiteral("VERSAO"), QStringLiteral("VERSAO")) == 0) {
        IBQuery1.setSql(QStringLiteral("CREATE TABLE VERSAO (VERSAO VARCHAR(10))"));
        IBQuery1.exec();
        IBQuery1.setSql(QStringLiteral("insert into versao (versao) values ('0')"));
        IBQuery1.exec();
    }
    IBQuery1.setSql(QStringLiteral("select versao from versao"));
    IBQuery1.open();
    const bool hasRow = !IBQuery1.eof();
    QString localVersion = hasRow ? IBQuery1.text(QStringLiteral("versao")) : QString();
    IBQuery1.close();
    if (!hasRow) {
        // Without a row the version reached could not be recorded, and the same scripts would run again.
        IBQuery1.setSql(QStringLiteral("insert into versao (versao) values ('0')"));
        IBQuery1.exec();
        localVersion = QStringLiteral("0");
    }

    // Versions are compared as text by the server.
    Query2.setSql(kPendingScriptsSql);
    Query2.bindText(0, tipo);
    Query2.bindText(1, localVersion);
    Query2.open();
    // The bar counts the rows actually listed, which a catalogue changing meanwhile cannot upset.
    int pending = 0;
    for (; !Query2.eof(); Query2.next())
        ++pending;
    Query2.first();

    vmsg = QStringLiteral("unknow");
    ui->pb1->setMaximum(100);
    setProgress(0);
    int position = 0;
    bool started = false;
    bool completedAny = false;
    QString lastStarted;
    QString lastCompleted;
    try {
        while (!Query2.eof() && !m_stop) {
            const QString versao = Query2.text(QStringLiteral("versao"));
            const QString text = scriptText(Query2.text(QStringLiteral("programa")), versao);
            started = true;
            lastStarted = versao;
            runScript(text);
            if (!m_stop) {
                completedAny = true;
                lastCompleted = versao;
            }
            setProgress(zu::scripts::progressPosition(++position, pending));
            if (!m_stop)
                Query2.next();
        }
    } catch (const zu::Error&) {
        // Scripts that ran to the end stay recorded, so that no later run applies them twice.
        if (completedAny) {
            try {
                writeVersion(lastCompleted);
            } catch (const zu::Error&) {
                // the first failure is the one the operator needs to see
            }
        }
        throw;
    }
    setProgress(100);

    // A failing script counts as reached only when it was saved: the saved file then stops every
    // later start until somebody looks at it.
    if (started && m_scriptSaved)
        writeVersion(lastStarted);
    else if (completedAny)
        writeVersion(lastCompleted);
    Query2.close();
    IBDatabase1.close();
}

QString Taguarde::scriptText(const QString& programa, const QString& versao)
{
    Table2.setSql(QStringLiteral("select texto from scripts where programa = ? and versao = ?"));
    Table2.bindText(0, programa);
    Table2.bindText(1, versao);
    Table2.open();
    const QByteArray bytes = Table2.eof() ? QByteArray() : Table2.bytes(QStringLiteral("texto"));
    Table2.close();
    const QString text = zu::scripts::withCrLf(zu::text::fromAnsi(bytes));
    ui->DBMemo1->setPlainText(text);
    return text;
}

void Taguarde::runScript(const QString& text)
{
    m_script = text;
    IBScript1.setScript(zu::text::toAnsi(text));
    try {
        if (!IBScript1.executeAll())
            SALVA_SCRIPT_ERRO(vmsg);
    } catch (const zu::Error& failure) {
        SALVA_SCRIPT_ERRO(failure.message());
    }
}

void Taguarde::writeVersion(const QString& versao)
{
    IBQuery1.setSql(QStringLiteral("update versao set versao = ?"));
    IBQuery1.bindText(0, versao);
    IBQuery1.exec();
}

void Taguarde::closeDatabaseWork()
{
    // Already failing: the database is given up either way, so a second failure is not news.
    const auto quietly = [](auto&& step) {
        try {
            step();
        } catch (const zu::Error&) {
        }
    };
    quietly([this] { Table2.close(); });
    quietly([this] { Query2.close(); });
    quietly([this] { IBQuery1.close(); });
    quietly([this] { IBDatabase1.close(); });
}

void Taguarde::IBScript1Error(const zu::Error& failure)
{
    vmsg = failure.message();
}

void Taguarde::setProgress(int position)
{
    ui->pb1->setValue(qBound(ui->pb1->minimum(), position, ui->pb1->maximum()));
    ui->pb1->repaint();
}

// ---- A failing script ------------------------------------------------------------------------

void Taguarde::SALVA_SCRIPT_ERRO(const QString& message)
{
    const QByteArray content = zu::scripts::savedScriptContent(message, m_script);
    // Set first, so that they hold even when the file cannot be written.
    m_stop = true;
    Tag = 1;

    const QString fileName = zu::scripts::savedScriptFileName(QDateTime::currentDateTime(), m_runEntry);
    QSaveFile file(fileName);
    m_scriptSaved = file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();

    showNotice(m_scriptSaved ? QStringLiteral("SCRIPT EM EXECUÇÃO SALVO: ") + fileName
                             : QStringLiteral("SCRIPT EM EXECUÇÃO NÃO PÔDE SER SALVO: ") + fileName);
    m_operator.sleep(1000);
}

void Taguarde::showNotice(const QString& text)
{
    const NormalCursor normal;
    TForm2 notice(this);
    notice.label1()->setText(text);
    notice.exec();
}
