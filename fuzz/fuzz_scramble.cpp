// Scrambled credentials as read from the settings file and the scripts server's password columns.
// Links: zu_settings zu_text
#include "fuzz/fuzzing.h"
#include "platform/settings/scramble.h"
#include "platform/text/codepage.h"

using namespace zu::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = fuzzing::bytes(data, size);
    const QString text = QString::fromUtf8(bytes);

    // Any stored value unscrambles, one character shorter (nothing for fewer than two).
    FUZZ_CHECK(unscrambleAnsi(bytes).size() == (bytes.size() < 2 ? 0 : bytes.size() - 1));
    FUZZ_CHECK(unscrambleWide(text).size() == (text.size() < 2 ? 0 : text.size() - 1));
    const QString setting = unscrambleSetting(text);
    FUZZ_CHECK(setting.size() == (text.size() < 2 ? 0 : text.size() - 1));

    // Unscrambling undoes scrambling, with every key.
    for (int key = 0; key <= MaxScrambleKey; ++key) {
        FUZZ_CHECK(unscrambleAnsi(scrambleAnsi(bytes, key)) == bytes.toByteArray());
        FUZZ_CHECK(unscrambleWide(scrambleWide(text, key)) == text);
        if (zu::text::representable(text)) {
            const QString stored = zu::text::fromAnsi(scrambleAnsi(zu::text::toAnsi(text), key));
            FUZZ_CHECK(unscrambleSetting(stored) == text);
        }
    }
    return 0;
}
