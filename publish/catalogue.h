// The publisher's side of the scripts catalogue (MySQL/MariaDB, database mssistema, table
// `scripts`): what it holds for this program, the key the publisher's writes rely on, the new
// scripts written unreleased and then released in one statement.
#pragma once

#include "platform/mysql/mysql.h"
#include "publish/releasechecks.h"
#include "publish/vendorsettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zu::publish {

// The program code of this system's rows.
inline const QString programCode = QStringLiteral("TARVESSIMORO");

// One row of the catalogue.
struct CatalogueRow
{
    QString liberado;
    QByteArray texto;
};

class Catalogue final
{
public:
    // Connects with the settings' account and the password from its file. Throws zu::Error.
    explicit Catalogue(const VendorSettings& settings);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // What keeps the table from taking the publisher's writes safely, if anything: without a
    // unique key of exactly (programa, versao), a write repeated after an interruption adds a
    // second row of the same script, which every site would then run twice. The text names the
    // ALTER TABLE that adds the key.
    std::optional<QString> keyProblem();

    // The rows of this program, by version.
    QHash<QString, CatalogueRow> rows();

    // Writes each script unreleased ('N'); a row left unreleased by an interrupted run takes the
    // text again, a released one never changes.
    void writeUnreleased(const QList<Script>& scripts);
    // Releases the unreleased rows of these versions in one statement: every one or none.
    void release(const QStringList& versions);

    // The session itself, for the publisher's other work on the catalogue (the sites' accounts).
    db::MySqlConnection& connection() { return m_connection; }

private:
    db::MySqlConnection m_connection;
};

// The scripts of a release against the catalogue's rows: the ones to write (every script not yet
// released), and the problems that stop the publication: a released script whose text changed,
// a new script whose version does not sort after the last released one.
QList<Problem> compareWithCatalogue(const QList<Script>& scripts, const QHash<QString, CatalogueRow>& rows,
                                    QList<Script>& toWrite);

} // namespace zu::publish
