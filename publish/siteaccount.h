// A site's own account on the scripts catalogue: made by the vendor with exactly the sites' rights,
// its company recorded in contas_sites so that the fleet page can tell a report in another
// company's name, and its credentials handed out once, scrambled for the site's zeltoupdate.ini.
#pragma once

#include "publish/vendorsettings.h"

#include <QString>

namespace zu::publish {

struct SiteAccountRequest
{
    QString company;                    // exactly as the site's Vostrane.INI names it ([GERAL] EMPRESA)
    QString user;                       // empty: made from the company (defaultAccountName)
    QString host = QStringLiteral("%"); // where the site connects from
};

struct SiteAccount
{
    QString user;
    QString host;
    QString password; // made at random here, kept nowhere
};

// "zu_" and the company's letters and digits, lower case and without accents, within MySQL's 32
// characters; empty when the company has none of them.
QString defaultAccountName(const QString& company);

// Makes the account through the catalogue account of `settings` (which needs CREATE USER, the
// sites' rights WITH GRANT OPTION and INSERT on contas_sites): CREATE USER with a random password,
// the sites' grants, its company in contas_sites. An account that exists already is refused, never
// changed; a failure after the account was made drops it again. Throws zu::Error.
SiteAccount createSiteAccount(const VendorSettings& settings, const SiteAccountRequest& request);

// The lines of the site's zeltoupdate.ini that name the account, user and password scrambled as the
// updater reads them.
QString siteSettingsLines(const SiteAccount& account);

} // namespace zu::publish
