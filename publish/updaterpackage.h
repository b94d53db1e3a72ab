// The updater's own package published with a release: the files of the sites' package
// (zeltoupdate-win32.zip as tools/windows/build.sh makes it) but its settings file, which every
// site keeps as its engineer filled it in, and the version its program carries.
#pragma once

#include "publish/releasechecks.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace zu::publish {

struct UpdaterPackage
{
    QString version;          // the program's own version ("@(#)ZeltoUpdate <version>" in its file)
    QList<ReleaseFile> files; // named "zeltoupdate/<path>", as the signed list names them, by name
};

// The folder of the product folder on the server that holds the package.
inline const QString updaterFolder = QStringLiteral("zeltoupdate");

// Reads the package `package` (a zip, unpacked with `unar` into `scratch`, or a folder): every file,
// in its folders, but the settings file zeltoupdate.ini at its top. Throws zu::Error naming every
// problem: no program (zeltoupdate.exe, or zeltoupdate for a Linux build), a program without one
// version, a name a site cannot hold, a zip that does not open.
UpdaterPackage readUpdaterPackage(const QString& package, const QString& scratch, const QString& unar);

// The version a program's bytes carry after "@(#)ZeltoUpdate "; empty when there is none, or more
// than one.
QString programVersion(QByteArrayView bytes);

} // namespace zu::publish
