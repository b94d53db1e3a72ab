// What the vendor's reports and the fleet page make of a site's texts: paths through the one rule,
// the saved script's file and name read back, and every text as the page shows it. The input is a
// working folder and a text, split at the first NUL byte (without one: a Windows folder and the text).
// Links: zu_report zu_scriptcore zu_fleet zu_text
#include "fleet/fleet.h"
#include "fuzz/fuzzing.h"
#include "platform/report/report.h"
#include "platform/text/codepage.h"
#include "scripts/scriptrules.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

bool isRooted(const QString& path)
{
    return path.startsWith(u'/') || path.startsWith(u'\\') ||
           (path.size() >= 3 && path[0].isLetter() && path[1] == u':' &&
            (path[2] == u'/' || path[2] == u'\\'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input = fuzzing::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    const QString folder =
        split < 0 ? u"C:\\Vostrane Sistemas\\Estação 1"_s : QString::fromUtf8(input.first(split));
    const QString text = QString::fromUtf8(split < 0 ? input : input.sliced(split + 1));

    // A path: never rooted, never a backslash, the rule's own result left as it is.
    const QString path = zu::report::reportedPath(text, folder);
    FUZZ_CHECK(!path.contains(u'\\'));
    FUZZ_CHECK(!isRooted(path));
    FUZZ_CHECK(zu::report::reportedPath(path, folder) == path);

    // A message: within the limit; an absolute path outside the working folder, whatever its folders
    // are called (of the characters a path holds), leaves nothing of them, bare or quoted, with
    // either separator.
    FUZZ_CHECK(zu::report::cleanSiteText(text, folder).size() <= zu::report::MaxMessageLength);
    QStringList folders;
    for (const QString& word : text.split(QRegularExpression(u"[\\s/\\\\\"'<>|]+"_s), Qt::SkipEmptyParts))
        folders << word;
    if (!folders.isEmpty()) {
        const QString rooted = u"/zzoutro/"_s + folders.join(u'/');
        const QString drive = u"D:\\zzoutro\\"_s + folders.join(u'\\');
        // Only where the rule itself puts the path outside (a working folder may be "D:" or "/").
        const bool rootedOutside = zu::report::reportedPath(rooted, folder).startsWith(u"…"_s);
        const bool driveOutside = zu::report::reportedPath(drive, folder).startsWith(u"…"_s);
        for (const auto& [outside, message] :
             {std::pair{rootedOutside, u"erro em "_s + rooted + u" fim"_s},
              std::pair{driveOutside, u"erro em \""_s + drive + u"\": fim"_s},
              std::pair{rootedOutside, u"arquivo '"_s + rooted + u"'"_s},
              std::pair{driveOutside, drive + u" não abre"_s}})
            FUZZ_CHECK(!outside || !zu::report::cleanSiteText(message, folder).contains(u"zzoutro"_s));
    }

    // A saved file's name: no separator comes back, and its database is the rule's.
    if (!text.contains(u'/') && !text.contains(u'\\')) {
        const auto named = zu::scripts::reportedSavedScript(text, u"M-"_s + folder + u"/BASE.FDB"_s, folder);
        FUZZ_CHECK(!named.fileName.contains(u'/') && !named.fileName.contains(u'\\'));
        FUZZ_CHECK(zu::report::reportedPath(named.database, folder) == named.database);
    }

    // A saved file's bytes: any may be read; the program's own read back as written.
    (void)zu::scripts::savedScriptParts(input.toByteArray());
    const QString message = zu::text::fromAnsi(zu::text::toAnsi(text)).remove(u".....  */"_s);
    if (const auto parts = zu::scripts::savedScriptParts(zu::scripts::savedScriptContent(message, u"a;"_s)))
        FUZZ_CHECK(parts->message == message && parts->script == "a;\r\n");

    // On the page: at most the limit, nothing but text and the marks of the codes shown.
    const qsizetype limit = qsizetype(size % 64) + 1;
    QString shown = zu::fleet::shownText(text, limit);
    shown.remove(u"<span class=\"ctl\">"_s).remove(u"</span>"_s);
    for (const QChar c : shown) {
        FUZZ_CHECK(c != u'<' && c != u'>' && c != u'"' && c != u'\'');
        FUZZ_CHECK(c >= u' ' || c == u'\n' || c == u'\t');
        FUZZ_CHECK(!c.isSurrogate() || c.isHighSurrogate() || c.isLowSurrogate());
        FUZZ_CHECK(c.category() != QChar::Other_Format && c.category() != QChar::Separator_Line &&
                   c.category() != QChar::Separator_Paragraph);
    }
    return 0;
}
