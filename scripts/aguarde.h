// The waiting window "Aguarde..." and owner of every database object of the updater: the scripts
// server connection, the local database connection, their datasets and the script engine. Shown
// modally at the end of an update run, it upgrades each ticked local database with the pending
// scripts of the catalogue, saves a failing script, and closes itself.
#pragma once

#include "platform/db/firebird.h"
#include "platform/mysql/mysql.h"
#include "platform/sqlscript/scriptengine.h"
#include "platform/system/unpacker.h"
#include "scripts/clientlibrary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>

#include <functional>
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
    // Resolves an alias (given upper-cased) to a database location; empty when it is unknown.
    using AliasLookup = std::function<QString(const QString& alias)>;

    // Puts the scripts-server credentials into Database1 and chooses both client libraries; no
    // connection is opened.
    Taguarde(QWidget* owner, zu::Operator& op, const zu::settings::DeploymentSettings& settings);
    ~Taguarde() override;

    // Scripts server (MySQL "mssistema") and its datasets. Declared before the local connection's
    // objects and each connection before its datasets, so they are freed in the reverse order.
    zu::db::MySqlConnection Database1;
    zu::db::MySqlQuery Query2{Database1}; // the pending scripts
    zu::db::MySqlQuery Query3{Database1}; // free for the update run (the FTP password)
    zu::db::MySqlQuery Table2{Database1}; // the text of one script
    // Local database; its first parameter line is "Database=", set anew before each use.
    zu::db::FirebirdConnection IBDatabase1;
    zu::db::FirebirdQuery IBQuery1{IBDatabase1}; // the version table
    zu::db::FirebirdQuery quecon2{IBDatabase1};  // EXISTE_CAMPO
    zu::sqlscript::ScriptEngine IBScript1{IBDatabase1};

    QString tipo; // program code of the database being upgraded; empty outside a run
    QString vmsg; // message of the last script error ("unknow" before any, per database)
    int Tag = 0;  // 1 once a script has failed; never cleared

    // What the next showing upgrades: the ticked database entries of the update form, in list order,
    // and how to resolve an entry that names an alias.
    void setRunDatabases(const QStringList& tickedEntries, AliasLookup lookup);
    // False when the last run ended a database's upgrade for a reason other than a failing script
    // (already shown to the operator); a failing script is reported by Tag.
    bool runCompleted() const { return m_runCompleted; }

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
    void FormCreate(const zu::settings::DeploymentSettings& settings);
    void FormShow();
    void Timer1Timer();
    void IBScript1Error(const zu::Error& failure);
    void SALVA_SCRIPT_ERRO(const QString& message);

    void upgradeDatabase(const QString& runEntry);
    QString scriptText(const QString& programa, const QString& versao);
    void runScript(const QString& text);
    void writeVersion(const QString& versao);
    void closeDatabaseWork();
    void showNotice(const QString& text);
    void setProgress(int position);

    std::unique_ptr<Ui::Taguarde> ui;
    zu::Operator& m_operator;
    QTimer Timer1;

    QStringList m_tickedEntries;
    AliasLookup m_aliasLookup;
    bool m_runCompleted = true;

    // The database in progress: its run-list entry, the script being run (as run, with CR LF),
    // whether a script failed (stop) and whether that script could be saved.
    QString m_runEntry;
    QString m_script;
    bool m_stop = false;
    bool m_scriptSaved = true;
};
