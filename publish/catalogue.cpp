/*
 * Compares a program's scripts with the MySQL table `scripts` and publishes them there in two
 * steps: writeUnreleased() stores the texts with liberado 'N', and release() later turns the rows
 * to 'S'. The first step relies on a unique key whose presence keyProblem() reports on, so that
 * answer is needed before anything is written. compareWithCatalogue() touches no database: it
 * takes what rows() read and picks the scripts that may still be written. Neither write changes
 * the text of a released row. All queries use the one connection that lives as long as the object.
 */
#include "publish/catalogue.h"

#include <QSet>

namespace zu::publish {

Catalogue::Catalogue(const VendorSettings& s)
{
    db::ConnectionParams& params = m_connection.params();
    params.setValue(QStringLiteral("DriverID"), QStringLiteral("MySQL"));
    params.setValue(QStringLiteral("Server"), s.catalogueHost);
    params.setValue(QStringLiteral("Port"), QString::number(s.cataloguePort));
    params.setValue(QStringLiteral("Database"), QStringLiteral("mssistema"));
    params.setValue(QStringLiteral("User_Name"), s.catalogueUser);
    params.setValue(QStringLiteral("Password"), QString::fromUtf8(readPasswordFile(s.cataloguePasswordFile)));
    params.setValue(QStringLiteral("LoginTimeout"), QStringLiteral("30"));
    if (s.catalogueTls) {
        params.setValue(QStringLiteral("UseSSL"), QStringLiteral("True"));
        params.setValue(QStringLiteral("SSL_ca"), s.catalogueCaFile);
    }
    // Comes after all the parameters are set. If it throws, the destructor does not run, since the
    // object was never completed.
    m_connection.open();
}

Catalogue::~Catalogue()
{
    // Destructors are noexcept by default, so an Error leaving this one would end the program.
    try {
        m_connection.close();
    } catch (const Error&) {
        // Everything that mattered was committed or refused before; the session ends with us.
    }
}

std::optional<QString> Catalogue::keyProblem()
{
    // The unique keys of the table and their columns; a prefix of a column is not the column.
    db::MySqlQuery query(m_connection);
    query.setSql(
        QStringLiteral("SELECT INDEX_NAME, COLUMN_NAME, SUB_PART FROM information_schema.STATISTICS "
                       "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'scripts' AND NON_UNIQUE = 0"));
    // STATISTICS has one row for each column of an index, so the columns are gathered by index
    // name before any key can be judged.
    QHash<QString, QSet<QString>> keys;
    bool hasPrimary = false;
    for (query.open(); !query.eof(); query.next()) {
        const QString index = query.text(QStringLiteral("INDEX_NAME"));
        hasPrimary = hasPrimary || index == u"PRIMARY";
        QSet<QString>& columns = keys[index];
        // The marker equals no needed column: a key on programa and the first characters of versao
        // becomes {programa, (prefix)} and does not count. Names are lowered because MySQL ignores
        // the case of column names.
        columns << (query.isNull(QStringLiteral("SUB_PART"))
                        ? query.text(QStringLiteral("COLUMN_NAME")).toLower()
                        : QStringLiteral("(prefix)"));
    }
    const QSet<QString> needed{QStringLiteral("programa"), QStringLiteral("versao")};
    // Sets have no order, so a key on (versao, programa) serves as well. A key with a third column
    // does not, because it would admit the same pair twice.
    for (const QSet<QString>& columns : std::as_const(keys))
        if (columns == needed)
            return std::nullopt;
    // A table can have only one primary key, so the advice is a separate unique key when there
    // already is one.
    const QString alter = hasPrimary
                              ? QStringLiteral("ALTER TABLE scripts ADD UNIQUE KEY programa_versao "
                                               "(programa, versao);")
                              : QStringLiteral("ALTER TABLE scripts ADD PRIMARY KEY (programa, versao);");
    return QStringLiteral(
               "a tabela scripts do catálogo não tem a chave única (programa, versao) de que a "
               "publicação depende: sem ela, uma publicação interrompida e repetida gravaria cada "
               "script duas vezes, e as estações o executariam duas vezes. Acrescente-a com\n    %1\n"
               "(o servidor recusa a chave enquanto houver linhas repetidas: apague antes as "
               "repetições)")
        .arg(alter);
}

// The text is fetched as bytes, so that compareWithCatalogue() can compare it exactly with the
// script.
QHash<QString, CatalogueRow> Catalogue::rows()
{
    QHash<QString, CatalogueRow> rows;
    db::MySqlQuery query(m_connection);
    query.setSql(QStringLiteral("SELECT versao, liberado, texto FROM scripts WHERE programa = ?"));
    query.bindText(0, programCode);
    for (query.open(); !query.eof(); query.next())
        rows.insert(query.text(QStringLiteral("versao")),
                    {query.text(QStringLiteral("liberado")), query.bytes(QStringLiteral("texto"))});
    return rows;
}

void Catalogue::writeUnreleased(const QList<Script>& scripts)
{
    db::MySqlQuery insert(m_connection);
    // For a pair already in the table only texto is assigned, and IF() gives a released row its
    // own text back. Repeating an interrupted run therefore updates the unreleased rows instead of
    // adding new ones.
    insert.setSql(QStringLiteral(
        "INSERT INTO scripts (programa, versao, texto, liberado, DATA) VALUES (?, ?, ?, 'N', NOW()) "
        "ON DUPLICATE KEY UPDATE texto = IF(liberado = 'S', texto, VALUES(texto))"));
    for (const Script& script : scripts) {
        insert.bindText(0, programCode);
        insert.bindText(1, script.version);
        insert.bindBytes(2, script.text);
        insert.exec();
    }
}

void Catalogue::release(const QStringList& versions)
{
    // Without versions the statement would contain `IN ()`, which MySQL rejects as a syntax error.
    if (versions.isEmpty())
        return;
    // Three versions give `?,?,?`. The program takes parameter 0, so version i is bound at i + 1.
    const QStringList marks(versions.size(), QStringLiteral("?"));
    db::MySqlQuery release(m_connection);
    release.setSql(
        QStringLiteral(
            "UPDATE scripts SET liberado = 'S' WHERE programa = ? AND liberado = 'N' AND versao IN (%1)")
            .arg(marks.join(u',')));
    release.bindText(0, programCode);
    for (int i = 0; i < versions.size(); ++i)
        release.bindText(i + 1, versions[i]);
    release.exec();
}

// Returns the conflicts and fills `toWrite` with the scripts that are new or not yet released.
// Both can be filled at once, so the problems have to be looked at before writing. A script
// already released with the same text lands in neither, which lets a publication be repeated.
QList<Problem> compareWithCatalogue(const QList<Script>& scripts, const QHash<QString, CatalogueRow>& rows,
                                    QList<Script>& toWrite)
{
    QString lastReleased;
    // Versions are ordered as text, by character code. That agrees with the order of numbers only
    // at equal width: `0010` follows `0009`, but `10` comes before `9`.
    for (auto row = rows.cbegin(); row != rows.cend(); ++row)
        if (row->liberado == u"S" && row.key() > lastReleased)
            lastReleased = row.key();
    QList<Problem> problems;
    toWrite.clear();
    for (const Script& script : scripts) {
        const auto row = rows.constFind(script.version);
        if (row != rows.cend() && row->liberado == u"S") {
            if (row->texto != script.text)
                problems << Problem{
                    script.fileName, 0,
                    QStringLiteral("já liberado no catálogo com outro texto; as estações já o "
                                   "executaram: publique a correção num script novo")};
            continue;
        }
        // With `0005` released, an absent or unreleased `0004` is refused. When nothing has been
        // released yet, lastReleased is empty and no version with any text is held back.
        if (script.version <= lastReleased)
            problems << Problem{
                script.fileName, 0,
                QStringLiteral("versão não posterior à última liberada (%1): as estações que já "
                               "passaram dela nunca o executariam")
                    .arg(lastReleased)};
        toWrite << script;
    }
    return problems;
}

} // namespace zu::publish
