/*
 * Fills the Portuguese sentences shown or saved when a database is given up or a half-applied
 * script is not resumed.
 */
#include "scripts/operatortexts.h"

using namespace Qt::Literals::StringLiterals;

namespace zu::scripts {

QString databaseFailureText(const QString& entry, const QString& engineText)
{
    // Both values go in through a single arg call, so a "%1" or "%2" inside the engine's message
    // stays as it came; chained calls would replace it.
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

} // namespace zu::scripts
