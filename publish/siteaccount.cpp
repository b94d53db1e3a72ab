#include "publish/siteaccount.h"

#include "platform/core/error.h"
#include "platform/mysql/mysql.h"
#include "platform/report/grants.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "publish/catalogue.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace zu::publish {

namespace {

// Letters and digits only: the password goes into CREATE USER as a literal (the statement takes no
// parameter there) and into the settings file, and neither needs quoting for it. 24 of 62 symbols:
// about 143 bits.
QString randomPassword()
{
    static const QString symbols = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"_s;
    QString password;
    for (int i = 0; i < 24; ++i)
        password += symbols[QRandomGenerator::system()->bounded(int(symbols.size()))];
    return password;
}

void run(db::MySqlConnection& catalogue, const QString& sql)
{
    db::MySqlQuery query(catalogue);
    query.setSql(sql);
    query.exec();
}

QString scrambled(const QString& plain)
{
    const int key = 1 + QRandomGenerator::system()->bounded(settings::MaxScrambleKey);
    return QString::fromUtf8(
        settings::iniValueText(text::fromAnsi(settings::scrambleAnsi(text::toAnsi(plain), key))));
}

} // namespace

QString defaultAccountName(const QString& company)
{
    QString name = u"zu_"_s;
    for (const QChar c : company.normalized(QString::NormalizationForm_KD).toLower())
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            name += c;
    return name.size() > 3 ? name.left(32) : QString();
}

SiteAccount createSiteAccount(const VendorSettings& settings, const SiteAccountRequest& request)
{
    if (request.company.trimmed().isEmpty())
        throw Error(u"A empresa da conta está vazia"_s);
    SiteAccount account{request.user.isEmpty() ? defaultAccountName(request.company) : request.user,
                        request.host, randomPassword()};
    if (!report::isPlainAccountName(account.user))
        throw Error(
            u"Nome de conta inválido \"%1\": letras minúsculas, algarismos e \"_\", começando por uma "
            "letra, até 32 caracteres"_s.arg(account.user));
    if (!report::isPlainAccountHost(account.host))
        throw Error(u"Máquina da conta inválida \"%1\": um nome, um endereço ou um padrão com % e _"_s.arg(
            account.host));
    const QString quoted = u"'%1'@'%2'"_s.arg(account.user, account.host);

    Catalogue vendor(settings);
    db::MySqlConnection& catalogue = vendor.connection();
    // Plain CREATE USER: an account of that name that exists already is an error, so nobody's
    // password is ever replaced by this command.
    run(catalogue, u"CREATE USER %1 IDENTIFIED BY '%2'"_s.arg(quoted, account.password));
    try {
        for (const QString& grant : report::siteGrantStatements(account.user, account.host))
            run(catalogue, grant);
        db::MySqlQuery company(catalogue);
        company.setSql(u"INSERT INTO contas_sites (conta, empresa, criada) VALUES (?, ?, NOW())"_s);
        company.bindText(0, account.user);
        company.bindText(1, request.company.trimmed());
        company.exec();
    } catch (const Error& e) {
        try {
            run(catalogue, u"DROP USER %1"_s.arg(quoted));
        } catch (const Error&) {
            // The first failure is the one to tell.
        }
        throw Error(u"A conta %1 não foi criada: %2"_s.arg(quoted, e.message()), e.codes());
    }
    return account;
}

QString siteSettingsLines(const SiteAccount& account)
{
    return u"[scripts]\nuser=%1\npassword=%2\n"_s.arg(scrambled(account.user), scrambled(account.password));
}

} // namespace zu::publish
