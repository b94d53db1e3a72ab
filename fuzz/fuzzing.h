// What the fuzz targets share: a check that stops the run with the broken rule, scratch files for
// readers that take a path, and the application object some readers need.
#pragma once

#include "platform/core/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

// A rule every result must keep. Unlike Q_ASSERT it holds in release builds too, and it aborts, which
// libFuzzer and the replay test both report as a finding.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: broken rule: %s\n", __FILE__, __LINE__, #condition);                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace fuzzing {

inline QByteArrayView bytes(const uint8_t* data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

// What a parser that throws zu::Error for malformed input makes of it, or nothing when it refuses
// it; a refusal always says why. Any other exception escapes and is a finding.
template <typename Parse> auto parsedOrNothing(Parse parse) -> std::optional<decltype(parse())>
{
    try {
        return parse();
    } catch (const zu::Error& e) {
        FUZZ_CHECK(!e.message().isEmpty());
        return std::nullopt;
    }
}

// A Qt application object of type App, made once for the whole run (Qt needs it for settings files
// and widgets); the offscreen platform unless the environment names another.
template <typename App> void ensureApplication()
{
    static std::unique_ptr<App> app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return std::make_unique<App>(argc, argv);
    }();
}

// Writes the input where a reader expects a file. Every call gets a new name, so that no cache keyed
// by file name and time stamp (QSettings keeps one) can hand back an earlier input.
inline QString scratchFile(QByteArrayView content, const QString& suffix = {})
{
    static QTemporaryDir dir;
    static unsigned serial = 0;
    static QString previous;
    if (!previous.isEmpty())
        QFile::remove(previous);
    previous = dir.filePath(QString::number(++serial) + suffix);
    QFile file(previous);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.data(), content.size()) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(previous));
        std::abort();
    }
    return previous;
}

} // namespace fuzzing
