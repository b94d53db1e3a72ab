#include "scripts/aguarde.h"

#include "app/form2.h"
#include "platform/core/operator.h"
#include "platform/settings/scramble.h"
#include "platform/system/files.h"
#include "ui_aguarde.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScopeGuard>

using zu::scripts::LibraryFolders;
using zu::scripts::LibrarySystem;

namespace {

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
    : QDialog(owner), ui(std::make_unique<Ui::Taguarde>()), m_operator(op), m_runner(settings)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    move(150, 105);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &Taguarde::Timer1Timer);

    connect(&m_runner, &zu::scripts::ScriptRunner::progress, this, &Taguarde::setProgress);
    // The memo is never shown: laying out every script's text in it cost the run a fifth of the
    // statements' time. It takes the last script's text when the run ends.
    connect(&m_runner, &zu::scripts::ScriptRunner::scriptLoaded, this, [this](const QString& text) { m_memoText = text; });
    connect(&m_runner, &zu::scripts::ScriptRunner::scriptSaved, this, &Taguarde::SALVA_SCRIPT_ERRO);
    connect(&m_runner, &zu::scripts::ScriptRunner::databaseFailed, this, &Taguarde::showFailure);

    FormCreate();
}

Taguarde::~Taguarde() = default;

void Taguarde::FormCreate()
{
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
    return zu::sys::windowsDirectory();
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
    return m_runner.fieldExists(CAMPO, TABELA);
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
    // The window has no control of its own: whatever happens, the caller's modal run must end.
    const auto finish = qScopeGuard([this] {
        ui->DBMemo1->setPlainText(m_memoText);
        close();
    });
    ui->pb1->setMaximum(100);
    const BusyCursor busy;
    m_result = m_runner.run(m_tickedEntries, m_aliasLookup);
    if (m_result.scriptFailed)
        Tag = 1;
}

void Taguarde::setProgress(int position)
{
    // Drawn at once, as the run does not return to the event loop; only when the bar moves.
    const int value = qBound(ui->pb1->minimum(), position, ui->pb1->maximum());
    if (value == ui->pb1->value())
        return;
    ui->pb1->setValue(value);
    ui->pb1->repaint();
    // Between two scripts: a request to end the program gets through here, and the runner stops
    // before the next script. The operator's input waits for the end of the scripts.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Taguarde::showFailure(const QString& message)
{
    const NormalCursor normal;
    m_operator.showMessage(message);
}

// ---- A failing script ------------------------------------------------------------------------

void Taguarde::SALVA_SCRIPT_ERRO(const QString& fileName, bool saved)
{
    showNotice(saved ? QStringLiteral("SCRIPT EM EXECUÇÃO SALVO: ") + fileName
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
