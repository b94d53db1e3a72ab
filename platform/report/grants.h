// The rights of a sites' account on the catalogue, as the vendor's guide gives them
// (platform/report/grants.sql, built in): what the publisher grants an account it makes for a site.
#pragma once

#include <QString>
#include <QStringList>

namespace zu::report {

// The GRANT statements of grants.sql for the account `user`@`host`. Both are put into the
// statements as they are, so each must be a plain account name (isPlainAccountName) and host
// (isPlainAccountHost).
QStringList siteGrantStatements(const QString& user, const QString& host);

// A user name the catalogue's servers take without quoting, MySQL's limit of 32 characters
// included: lower-case letters, digits and "_", beginning with a letter.
bool isPlainAccountName(const QString& user);
// A host of an account: a name, an address, or a pattern with "%" and "_".
bool isPlainAccountHost(const QString& host);

} // namespace zu::report
