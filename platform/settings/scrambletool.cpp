// zeltoupdate-scramble: writes the scrambled values of a deployment (settings file, password
// columns of the scripts server) and reads them back.
//   zeltoupdate-scramble [--key K] [--wide] VALUE    scrambled form, key K (1..9) or a random one
//   zeltoupdate-scramble --decode [--wide] VALUE     plain value
// Without --wide the scrambled form is printed exactly as it goes after "key=" in the settings file.

#include "platform/core/error.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>
#include <optional>

using namespace zu::settings;

namespace {

constexpr int badUsage = 2;

int fail(const QString& reason)
{
    const QString line = QStringLiteral("zeltoupdate-scramble: %1 (usage: zeltoupdate-scramble [--key K] "
                                        "[--wide] VALUE, or zeltoupdate-scramble --decode [--wide] VALUE)\n")
                             .arg(reason);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    return badUsage;
}

void print(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

// The 16-bit form is stored as text by the server, so it must be whole UTF-16: a key that turns
// part of a surrogate pair into a lone surrogate cannot be used for this value.
std::optional<QString> scrambledWide(const QString& value, int key)
{
    QString scrambled = scrambleWide(value, key);
    if (!QStringView(scrambled).isValidUtf16())
        return std::nullopt;
    return scrambled;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);

    bool decode = false;
    bool wide = false;
    int key = 0;
    std::optional<QString> value;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"--") {
            // Lets a VALUE begin with "-".
            if (value || i + 2 != args.size())
                return fail(QStringLiteral("exactly one VALUE must follow --"));
            value = args[i + 1];
            break;
        }
        if (arg == u"--decode") {
            decode = true;
        } else if (arg == u"--wide") {
            wide = true;
        } else if (arg == u"--key") {
            if (key != 0)
                return fail(QStringLiteral("--key given twice"));
            if (++i == args.size())
                return fail(QStringLiteral("--key needs a digit from 1 to 9"));
            const QString& k = args[i];
            if (k.size() != 1 || k[0] < u'1' || k[0] > u'9')
                return fail(QStringLiteral("the key must be a digit from 1 to 9, not \"%1\"").arg(k));
            key = k[0].unicode() - u'0';
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            return fail(QStringLiteral("unknown option %1").arg(arg));
        } else if (value) {
            return fail(QStringLiteral("only one VALUE may be given"));
        } else {
            value = arg;
        }
    }
    if (!value)
        return fail(QStringLiteral("VALUE is missing"));
    if (decode && key != 0)
        return fail(QStringLiteral("--key does not go with --decode"));

    try {
        if (decode) {
            print(wide ? unscrambleWide(*value).toUtf8()
                       : unscrambleSetting(iniValueFromText(value->toUtf8())).toUtf8());
            return 0;
        }
        if (!wide && !zu::text::representable(*value))
            return fail(QStringLiteral("VALUE has characters that the 8-bit code page cannot hold"));

        QList<int> keys;
        if (key != 0) {
            keys << key;
        } else {
            // Never 0: that key would leave the value in the clear.
            for (int k = 1; k <= MaxScrambleKey; ++k)
                keys.insert(QRandomGenerator::system()->bounded(keys.size() + 1), k);
        }
        if (!wide) {
            const QByteArray scrambled = scrambleAnsi(zu::text::toAnsi(*value), keys.first());
            print(iniValueText(zu::text::fromAnsi(scrambled)));
            return 0;
        }
        for (int k : keys) {
            if (const auto scrambled = scrambledWide(*value, k)) {
                print(scrambled->toUtf8());
                return 0;
            }
        }
        return fail(QStringLiteral("this key turns VALUE into broken UTF-16 text; choose another"));
    } catch (const zu::Error& e) {
        std::fprintf(stderr, "zeltoupdate-scramble: %s\n", e.what());
        return 1;
    }
}
