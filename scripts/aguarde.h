// The waiting window "Aguarde...": shown modally at the end of an update run while the script
// runner upgrades each ticked local database; it shows the runner's progress and script, the notice
// of a saved failing script, and closes itself. It also chooses both client libraries when created.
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
#include <QTimer>

#include <memory>

namespace zu {
class Operator;
}
namespace zu::settings {
struct DeploymentSettings;
}
namespace Ui {
class Taguarde;
}

class Taguarde final : public QDialog
{
    Q_OBJECT
public:
    using AliasLookup = zu::scripts::AliasLookup;

    // Puts the scripts-server credentials into the runner's connections and chooses both client
    // libraries; no connection is opened.
    Taguarde(QWidget* owner, zu::Operator& op, const zu::settings::DeploymentSettings& settings);
    ~Taguarde() override;

    // The runner and both database connections.
    zu::scripts::ScriptRunner& runner() { return m_runner; }

    // What the next showing upgrades: the ticked database entries of the update form, in list order,
    // and how to resolve an entry that names an alias.
    void setRunDatabases(const QStringList& tickedEntries, AliasLookup lookup);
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void SALVA_SCRIPT_ERRO(const QString& fileName, bool saved);
    void showFailure(const QString& message);
    void showNotice(const QString& text);
    void setProgress(int position);

    std::unique_ptr<Ui::Taguarde> ui;
    zu::Operator& m_operator;
    zu::scripts::ScriptRunner m_runner;
    QTimer Timer1;
    int Tag = 0;

    QStringList m_tickedEntries;
    AliasLookup m_aliasLookup;
    zu::scripts::ScriptsResult m_result;
    QString m_memoText; // the script the runner loaded last
};
