// The one reader of this system's INI files (the site's settings, the vendor's): a file is read
// once, with what QSettings gets wrong for a file written by hand dealt with here, and its keys
// come out of a table that names each key, its kind and the field it fills (the field's default
// member initialiser is the key's default). Reading never throws and never writes: the file's
// status and every unusable value are the answer, which the caller words for its reader.
#pragma once

#include <QDir>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <span>
#include <variant>

class QSettings;
class QVariant;

namespace zu::settings {

enum class FileStatus {
    Ok,         // the file was read
    Missing,    // no file at the path
    Unreadable, // the file exists but cannot be read (a folder, or no permission)
    Malformed,  // QSettings reported a format error; values read so far are kept
    NotText,    // not UTF-8 text (badLine() holds the first line that is not); no value is read
};

// How a connection is protected: off (plain, as always) or required (TLS with the peer's
// certificate verified, never a fall-back to plain).
enum class TlsMode { Off, Required };

// Why a value present in the file cannot be used.
enum class InvalidValue {
    Port,             // not a whole number from 1 to 65535
    ScrambleKey,      // a scrambled value whose first character is not the key digit
    ScrambleCodePage, // a scrambled value with characters the 8-bit code page cannot hold
    ScrambleCode,     // a scrambled value whose plain text holds control characters
    Word,             // not one of the key's two words (InvalidKey::words)
    Timeout,          // not a whole number of seconds, 0 or more (up to INT_MAX)
    Count,            // not a whole number, 0 or more (up to INT_MAX)
    PublicKey,        // not a minisign public key (base64 of 42 bytes starting with "Ed")
    // The key is given more than once in its section (lines holds each line): which value holds
    // would be a guess, and an empty one further down could turn a check off unseen.
    Repeated,
    Missing, // a key the program cannot do without is absent or empty
};

struct InvalidKey
{
    QString key; // "group/key"
    InvalidValue problem;
    // The value as written, for the report; empty for the scrambled credentials, which are
    // never repeated.
    QString shown;
    QList<int> lines = {};  // Repeated: the lines (from 1) that give the key
    QStringList words = {}; // Word: the two words the key accepts
    friend bool operator==(const InvalidKey&, const InvalidKey&) = default;
};

// What is wrong with the key, in Portuguese, for the engineer who corrects the file: the text that
// follows "key: " in a report ("\"70000\" não é uma porta válida (um número de 1 a 65535).").
QString problemText(const InvalidKey& entry);

// A value QSettings read as text: unquoted commas make it a list, which whoever wrote the file did
// not mean ("keys/zelto,2027.key" is one file name), so a list comes back joined with ",".
QString textOf(const QVariant& value);

// The kinds of value a key holds.
enum class ValueKind {
    Text,      // blanks at either end dropped; an unquoted comma is part of the text
    Path,      // Text made absolute against the settings file's folder ('\' taken as '/')
    Scrambled, // taken as written (blanks may belong to it), and it must unscramble
    Port,      // 1 to 65535
    Seconds,   // a whole number, 0 or more
    Count,     // a whole number, 0 or more, that counts things
    Choice,    // one of two words (Key::off, Key::on), in any letter case; off is the default
    PublicKey, // a minisign public key line
};

// One key of a file and the field of the settings struct S it fills. An absent or empty key
// leaves the field as S's initialiser has it (a required one is reported as Missing), and so does
// a value that cannot be used, except a scrambled one, which is kept as written beside its
// report. A Choice fills a bool (true for the second word) or a TlsMode (Required for the second).
template <class S> struct Key
{
    QLatin1StringView name; // "group/key"
    ValueKind kind;
    std::variant<QString S::*, int S::*, bool S::*, TlsMode S::*> field;
    bool required = false;
    QLatin1StringView off = {};
    QLatin1StringView on = {};
};

class IniFile final
{
public:
    // Reads the file at `path` (made absolute). A leading UTF-8 byte-order mark is no part of the
    // first line.
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const QString& filePath() const { return m_path; }
    FileStatus status() const { return m_status; }
    int badLine() const { return m_badLine; } // NotText: the first line (from 1) that is not text

    // Fills `into` from the keys of the table, in its order, and gives every unusable value (in
    // the order of the table) followed by every key given more than once in its section, keys of
    // the table or not. Nothing is filled from a file that is Missing, Unreadable or NotText.
    template <class S> QList<InvalidKey> read(std::span<const Key<S>> keys, S& into) const;

private:
    // A value converted to what its field holds: text, a number, or the index of a Choice's word.
    using Value = std::variant<std::monostate, QString, int>;
    Value value(QLatin1StringView name, ValueKind kind, bool required, QLatin1StringView off,
                QLatin1StringView on, QList<InvalidKey>& invalid) const;

    QString m_path;
    QDir m_folder;
    FileStatus m_status = FileStatus::Missing;
    int m_badLine = 0;
    QList<InvalidKey> m_repeated;
    std::unique_ptr<QSettings> m_ini; // null unless the file is text
};

template <class S> QList<InvalidKey> IniFile::read(std::span<const Key<S>> keys, S& into) const
{
    QList<InvalidKey> invalid;
    if (!m_ini)
        return invalid;
    for (const Key<S>& key : keys) {
        const Value found = value(key.name, key.kind, key.required, key.off, key.on, invalid);
        if (std::holds_alternative<std::monostate>(found))
            continue;
        std::visit(
            [&into, &found](auto field) {
                auto& target = into.*field;
                using Field = std::remove_reference_t<decltype(target)>;
                if constexpr (std::is_same_v<Field, QString>)
                    target = std::get<QString>(found);
                else if constexpr (std::is_same_v<Field, int>)
                    target = std::get<int>(found);
                else if constexpr (std::is_same_v<Field, bool>)
                    target = std::get<int>(found) == 1;
                else
                    target = std::get<int>(found) == 1 ? TlsMode::Required : TlsMode::Off;
            },
            key.field);
    }
    invalid.append(m_repeated);
    return invalid;
}

} // namespace zu::settings
