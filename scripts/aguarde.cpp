/*
 * Drives the waiting window from the script runner's signals. The runner emits them on the run's
 * thread; the handlers connected directly run there and pass their window work to the window's
 * thread through runOnThreadOf, while progress and script text arrive by ordinary connections. A
 * run goes from beginShowing to endShowing, and m_scriptsRunning, set between the two, blocks
 * every way of closing. Creating the window also picks the Firebird and MySQL client libraries
 * through FormCreate.
 */
#include "scripts/aguarde.h"

#include "forms/form2.h"
#include "platform/core/operator.h"
#include "platform/core/threadoperator.h"
#include "platform/settings/scramble.h"
#include "platform/system/files.h"
#include "ui_aguarde.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>

using zu::scripts::LibraryFolders;
using zu::scripts::LibrarySystem;

namespace {

// The busy cursor of database work set aside while the operator has to read something.
class NormalCursor final
{
public:
    // Remembers whether an override cursor was set, so that without one neither end of the
    // object's life touches the cursor.
    NormalCursor() : m_busy(QGuiApplication::overrideCursor() != nullptr)
    {
        if (m_busy)
            QGuiApplication::restoreOverrideCursor();
    }
    ~NormalCursor()
    {
        // Puts back the wait cursor, whatever shape was set aside.
        if (m_busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // A copy would set the cursor a second time when destroyed, and one restore in endShowing
    // would no longer clear it.
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

private:
    bool m_busy;
};

} // namespace

Taguarde::Taguarde(QWidget* owner, zu::Operator& op, zu::scripts::ScriptRunner& runner)
    : QDialog(owner), ui(std::make_unique<Ui::Taguarde>()), m_operator(op), m_runner(runner)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    move(150, 105);
    setWindowModality(Qt::ApplicationModal);

    // The window is up before the first database is touched, and down once the last is done.
    connect(
        &m_runner, &zu::scripts::ScriptRunner::started, this,
        [this] { zu::runOnThreadOf(this, [this] { beginShowing(); }); }, Qt::DirectConnection);
    // The inner lambda holds `result` by reference, which is sound only while runOnThreadOf
    // returns after the work is done. The result and Tag are stored before endShowing closes the
    // window, so whoever reacts to the closing finds them up to date.
    connect(
        &m_runner, &zu::scripts::ScriptRunner::finished, this,
        [this](const zu::scripts::ScriptsResult& result) {
            zu::runOnThreadOf(this, [this, &result] {
                m_result = result;
                if (m_result.scriptFailed)
                    Tag = 1;
                endShowing();
            });
        },
        Qt::DirectConnection);
    // The runner reports from the run's thread: the bar follows when this thread gets to it.
    connect(&m_runner, &zu::scripts::ScriptRunner::progress, this, &Taguarde::setProgress);
    // The memo is never shown: laying out every script's text in it cost the run a fifth of the
    // statements' time. It takes the last script's text when the run ends.
    connect(&m_runner, &zu::scripts::ScriptRunner::scriptLoaded, this,
            [this](const QString& text) { m_memoText = text; });
    // What the operator must read holds the runner until it has been read.
    connect(
        &m_runner, &zu::scripts::ScriptRunner::scriptSaved, this,
        [this](const QString& fileName, bool saved) {
            zu::runOnThreadOf(this, [&] { SALVA_SCRIPT_ERRO(fileName, saved); });
            // Outside runOnThreadOf, so the pause holds the run's thread and not the window.
            m_operator.sleep(1000);
        },
        Qt::DirectConnection);
    connect(
        &m_runner, &zu::scripts::ScriptRunner::databaseFailed, this,
        [this](const QString& message) { zu::runOnThreadOf(this, [&] { showFailure(message); }); },
        Qt::DirectConnection);

    // Comes last, as choosing the libraries may already show the operator a message.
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
    // Candidates are tried in order and the first that exists wins. When none does, the empty name
    // is still set, and only then is the operator told.
    zu::db::setFirebirdVendorLib(chosen);
    if (chosen.isEmpty())
        m_operator.showMessage(QStringLiteral("Arquivo do Firebird fbclient.dll não encontrado."));
}

void Taguarde::ARRUMA_LIB_MYSQL(LibrarySystem system, const LibraryFolders& folders,
                                const zu::sys::ExistenceTest& exists)
{
    // Unlike the Firebird choice, finding no library here sets an empty name without a message.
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

void Taguarde::beginShowing()
{
    // Set before show(), so the window cannot be closed from the moment it appears.
    m_scriptsRunning = true;
    ui->pb1->setMaximum(100);
    ui->pb1->setValue(0);
    // Override cursors stack: each call here needs its one restore in endShowing, or the
    // application keeps the wait cursor.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    show();
}

void Taguarde::endShowing()
{
    QGuiApplication::restoreOverrideCursor();
    ui->DBMemo1->setPlainText(m_memoText);
    // Must be cleared before close(), otherwise closeEvent would ignore the request and the window
    // would stay up.
    m_scriptsRunning = false;
    close();
}

void Taguarde::reject()
{
    // Escape calls reject() without a close event, so this guard is needed beside the one in
    // closeEvent.
    if (!m_scriptsRunning)
        QDialog::reject();
}

void Taguarde::closeEvent(QCloseEvent* event)
{
    if (m_scriptsRunning)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void Taguarde::setProgress(int position)
{
    // QProgressBar ignores a value outside its range; clamping moves the bar to the nearest end
    // instead, so 130 shows as 100.
    ui->pb1->setValue(qBound(ui->pb1->minimum(), position, ui->pb1->maximum()));
}

void Taguarde::showFailure(const QString& message)
{
    // Lives until the function returns, so the wait cursor comes back only after the message has
    // been dealt with.
    const NormalCursor normal;
    m_operator.showMessage(message);
}

// ---- A failing script ------------------------------------------------------------------------

void Taguarde::SALVA_SCRIPT_ERRO(const QString& fileName, bool saved)
{
    showNotice(saved ? QStringLiteral("SCRIPT EM EXECUÇÃO SALVO: ") + fileName
                     : QStringLiteral("SCRIPT EM EXECUÇÃO NÃO PÔDE SER SALVO: ") + fileName);
}

void Taguarde::showNotice(const QString& text)
{
    // Declared before the notice and so destroyed after it: the normal cursor lasts as long as the
    // notice does. exec() returns once the operator closes it, which is what keeps the runner
    // waiting.
    const NormalCursor normal;
    TForm2 notice(this);
    notice.label1()->setText(text);
    notice.exec();
}
