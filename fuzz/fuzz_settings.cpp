// The deployment's settings file, and the value quoting that the scramble tool writes it with.
// Links: zu_settings
// QSettings keeps every file it has read in a cache, so each input would look like a leak and send
// LeakSanitizer over the whole heap (a few runs a second); leaks are still looked for at the end.
// Options: -detect_leaks=0
#include "fuzz/fuzzing.h"
#include "platform/core/error.h"
#include "platform/settings/settings.h"

#include <QDir>

#include <algorithm>

using namespace zu::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::ensureApplication<QCoreApplication>();
    const QByteArrayView content = fuzzing::bytes(data, size);

    const DeploymentSettings s =
        loadDeploymentSettings(fuzzing::scratchFile(content, QStringLiteral(".ini")));
    FUZZ_CHECK(s.status == DeploymentSettings::Status::Ok ||
               s.status == DeploymentSettings::Status::Malformed ||
               s.status == DeploymentSettings::Status::NotText);
    // A file that is not text is refused as a whole, at a line it has.
    FUZZ_CHECK((s.status == DeploymentSettings::Status::NotText) == (s.badLine > 0));
    FUZZ_CHECK(s.badLine <= content.count('\n') + content.count('\r') + 1);
    FUZZ_CHECK(s.scriptsPort >= 0 && s.scriptsPort <= 65535);
    // A port that is kept is a valid one; a refused one is reported and leaves the default. (A
    // repeated port keeps its last value, but the file as a whole is refused.)
    const bool portRefused = std::any_of(s.invalid.cbegin(), s.invalid.cend(), [](const InvalidKey& entry) {
        return entry.key == QStringLiteral("scripts/port") && entry.problem == InvalidValue::Port;
    });
    FUZZ_CHECK(s.scriptsPort == 0 || !portRefused);
    // Every repeated key names two lines or more, in order, within the file.
    for (const InvalidKey& entry : s.invalid)
        if (entry.problem == InvalidValue::Repeated)
            FUZZ_CHECK(entry.lines.size() >= 2 && std::is_sorted(entry.lines.cbegin(), entry.lines.cend()) &&
                       entry.lines.front() >= 1 && !s.usable());
    FUZZ_CHECK(s.ftpConnectTimeout >= 0 && s.ftpStallTimeout >= 0 && s.unpackerTimeout >= 0);
    FUZZ_CHECK(s.trustPublicKey.isEmpty() || publicKeyBytes(s.trustPublicKey).size() == 42);
    for (const QString& path : {s.unpackerPath, s.aliasesBde, s.aliasesConnectionDefinitions})
        FUZZ_CHECK(path.isEmpty() || QDir::isAbsolutePath(path));
    FUZZ_CHECK(!s.localUser.isEmpty());

    // Whatever value is written the way the scramble tool writes it is read back unchanged.
    const QString value = QString::fromUtf8(content);
    if (!value.contains(QChar::ReplacementCharacter)) {
        try {
            FUZZ_CHECK(iniValueFromText(iniValueText(value)) == value);
        } catch (const zu::Error&) {
            FUZZ_CHECK(false); // the temporary folder is there
        }
    }
    return 0;
}
