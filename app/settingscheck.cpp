#include "app/settingscheck.h"

#include "platform/core/operator.h"
#include "platform/settings/settings.h"

#include <QDir>

using namespace Qt::StringLiterals;
using zu::settings::DeploymentSettings;
using zu::settings::InvalidKey;
using zu::settings::InvalidValue;

namespace {

QString whatIsWrong(const InvalidKey& entry)
{
    switch (entry.problem) {
    case InvalidValue::Port:
        return u"\"%1\" não é uma porta válida (um número de 1 a 65535)."_s.arg(entry.shown);
    case InvalidValue::ScrambleKey:
        return u"o valor embaralhado não começa com o dígito da chave."_s;
    case InvalidValue::ScrambleCodePage:
        return u"o valor embaralhado tem caracteres fora da página de código."_s;
    case InvalidValue::ScrambleCode:
        return u"o valor embaralhado não se desembaralha (dá caracteres de controle)."_s;
    case InvalidValue::TlsWord:
        return u"\"%1\" não é um valor aceito (off ou required)."_s.arg(entry.shown);
    case InvalidValue::Timeout:
        return u"\"%1\" não é um número inteiro de segundos (0 ou mais)."_s.arg(entry.shown);
    case InvalidValue::PublicKey:
        return u"\"%1\" não é uma chave pública do minisign (a linha em base64 de minisign.pub)."_s.arg(
            entry.shown);
    }
    return u"valor inválido."_s;
}

} // namespace

QString settingsReport(const DeploymentSettings& settings)
{
    const QString path = QDir::toNativeSeparators(settings.filePath);
    switch (settings.status) {
    case DeploymentSettings::Status::Missing:
        return u"Arquivo de configuração não encontrado:\n%1"_s.arg(path);
    case DeploymentSettings::Status::Unreadable:
        return u"Não foi possível ler o arquivo de configuração:\n%1"_s.arg(path);
    case DeploymentSettings::Status::Malformed:
    case DeploymentSettings::Status::Ok:
        break;
    }
    if (settings.usable())
        return {};
    QString text = settings.status == DeploymentSettings::Status::Malformed
                       ? u"O arquivo de configuração tem formato inválido:\n%1"_s.arg(path)
                       : u"Configuração inválida no arquivo:\n%1"_s.arg(path);
    if (!settings.invalid.isEmpty())
        text += u"\n"_s;
    for (const InvalidKey& entry : settings.invalid)
        text += u"\n%1: %2"_s.arg(entry.key, whatIsWrong(entry));
    return text + u"\n\nCorrija o arquivo e execute o programa novamente."_s;
}

bool settingsUsable(const DeploymentSettings& settings, zu::Operator& op)
{
    const QString report = settingsReport(settings);
    if (report.isEmpty())
        return true;
    op.showMessage(report);
    return false;
}
