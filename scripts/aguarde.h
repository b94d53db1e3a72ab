// The waiting window "Aguarde...": shown while the script runner upgrades each ticked local database
// on the run's thread. It only shows the runner: its start and end, its progress and script, and
// the notice of a saved failing script; it cannot be closed while the scripts run, and closes itself
// when they are over. It also chooses both client libraries when created.
#pragma once

#include "platform/system/unpacker.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrunner.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <atomic>
#include <memory>

namespace zu {
class Operator;
}
namespace Ui {
class Taguarde;
}

class Taguarde final : public QDialog
{
    Q_OBJECT
public:
    using AliasLookup = zu::scripts::AliasLookup;

    // Shows `runner` whenever it runs (from whichever thread it runs on) and chooses both client
    // libraries; no connection is opened. The runner outlives the window.
    Taguarde(QWidget* owner, zu::Operator& op, zu::scripts::ScriptRunner& runner);
    ~Taguarde() override;

    // The runner it shows, with both database connections.
    zu::scripts::ScriptRunner& runner() { return m_runner; }

    bool scriptsRunning() const { return m_scriptsRunning; }
    // What the last showing came to.
    const zu::scripts::ScriptsResult& result() const { return m_result; }
    // 1 once a script has failed; never cleared.
    int tag() const { return Tag; }
    // False when the last run ended a database's upgrade for a reason other than a failing script
    // (already shown to the operator); a failing script is reported by tag().
    bool runCompleted() const { return m_result.completed; }

    void ARRUMA_LIB();
    void ARRUMA_LIB_MYSQL();
    // The same choices over given folders and existence test.
    void ARRUMA_LIB(zu::scripts::LibrarySystem system, const zu::scripts::LibraryFolders& folders,
                    const zu::sys::ExistenceTest& exists);
    void ARRUMA_LIB_MYSQL(zu::scripts::LibrarySystem system, const zu::scripts::LibraryFolders& folders,
                          const zu::sys::ExistenceTest& exists);

    // The Windows folder; empty on other systems.
    static QString ExtractWindowsDir();
    static QByteArray DESEMBARALHA_ANSI(QByteArrayView scrambled);
    static QString DESEMBARALHA(QStringView scrambled);

    // Whether the local database's catalogue lists the field CAMPO in the table TABELA.
    bool EXISTE_CAMPO(const QString& CAMPO, const QString& TABELA);

    // Escape and every other way of closing do nothing while the scripts run.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void beginShowing();
    void endShowing();
    void SALVA_SCRIPT_ERRO(const QString& fileName, bool saved);
    void showFailure(const QString& message);
    void showNotice(const QString& text);
    void setProgress(int position);

    std::unique_ptr<Ui::Taguarde> ui;
    zu::Operator& m_operator;
    zu::scripts::ScriptRunner& m_runner;
    int Tag = 0;
    std::atomic<bool> m_scriptsRunning = false;

    zu::scripts::ScriptsResult m_result;
    QString m_memoText; // the script the runner loaded last
};
