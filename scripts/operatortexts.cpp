/*
 * Builds the Portuguese messages for a database or script that is given up, each a pure function
 * of its arguments with no shared state. ScriptRunner::run() reports the first when a database
 * throws; resumeProblem() picks among the other three, and its choice is logged and saved as the
 * failing script's message.
 */
#include "scripts/operatortexts.h"

using namespace Qt::Literals::StringLiterals;

namespace zu::scripts {

QString databaseFailureText(const QString& entry, const QString& engineText)
{
    // Both values go in with one arg() call, so a "%1" inside the entry or the engine's text is
    // left as it is.
    return u"Não foi possível atualizar o banco de dados %1.\r\r%2"_s.arg(entry, engineText);
}

QString changedScriptText(const QString& versao, qsizetype done)
{
    return u"O script %1 foi interrompido depois de %2 comando(s) aplicado(s) neste banco, e o texto dele "
           u"no catálogo não é mais o mesmo. Os comandos restantes não foram executados: confira o "
           u"script antes de continuar."_s.arg(versao)
               .arg(done);
}

QString notNextScriptText(const QString& versao, qsizetype done)
{
    return u"O script %1 foi interrompido depois de %2 comando(s) aplicado(s) neste banco, e não é mais o "
           u"próximo script liberado no catálogo. Nenhum outro script foi executado: confira o catálogo "
           u"antes de continuar."_s.arg(versao)
               .arg(done);
}

QString unwrittenProgressText(const QString& versao, std::optional<qsizetype> done, qsizetype statements)
{
    QString record = u"não diz quantos comandos foram aplicados"_s;
    // Negative counts are taken first, so the last branch is left with counts at or past the end,
    // such as 5 done of 5.
    if (done && *done < 0)
        record = u"diz %1 comando(s) aplicado(s)"_s.arg(*done);
    else if (done)
        record = u"diz %1 comando(s) aplicado(s), e o script tem %2 comando(s)"_s.arg(*done).arg(statements);
    return u"O registro de andamento do script %1 neste banco %2: esse registro não foi gravado pelo "
           u"atualizador. Nenhum comando do script foi executado: confira o banco antes de continuar."_s.arg(
               versao, record);
}

} // namespace zu::scripts
