#include "scripts/operatortexts.h"

using namespace Qt::Literals::StringLiterals;

namespace zu::scripts {

QString databaseFailureText(const QString& entry, const QString& engineText)
{
    return u"Não foi possível atualizar o banco de dados %1.\r\r%2"_s.arg(entry, engineText);
}

} // namespace zu::scripts
