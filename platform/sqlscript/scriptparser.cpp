// Reading a script into statements, as isql reads its input: one pass over the bytes.
#include "platform/sqlscript/scriptengine.h"

#include <array>
#include <cstring>
#include <string_view>

namespace zu::sqlscript {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Reads the words at the start of a statement, passing over blanks and comments between them.
class WordReader
{
public:
    explicit WordReader(QByteArrayView text) : m_text(text) {}

    // The next word in upper case (empty when the next thing is not a word or the text ends).
    QByteArray next()
    {
        skipBlanksAndComments();
        QByteArray word;
        while (m_pos < m_text.size() && isWordChar(m_text[m_pos]))
            word += upper(m_text[m_pos++]);
        return word;
    }
    // What follows the words read so far, without blanks and comments before it.
    QByteArrayView rest()
    {
        skipBlanksAndComments();
        return m_text.sliced(m_pos);
    }

private:
    void skipBlanksAndComments()
    {
        const qsizetype n = m_text.size();
        while (m_pos < n) {
            const char c = m_text[m_pos];
            if (isBlank(c)) {
                ++m_pos;
            } else if (c == '-' && m_pos + 1 < n && m_text[m_pos + 1] == '-') {
                while (m_pos < n && m_text[m_pos] != '\n')
                    ++m_pos;
            } else if (c == '/' && m_pos + 1 < n && m_text[m_pos + 1] == '*') {
                const qsizetype end = m_text.indexOf(QByteArrayView("*/"), m_pos + 2);
                m_pos = end < 0 ? n : end + 2;
            } else {
                return;
            }
        }
    }

    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// A word that stands for `keyword` when it is a prefix of it at least `minLength` letters long,
// as isql accepts its abbreviations (SET TERM, SET AUTO, SET STAT).
struct Abbreviation
{
    std::string_view keyword;
    qsizetype minLength;
};

bool abbreviates(const QByteArray& word, const Abbreviation& a)
{
    return word.size() >= a.minLength && word.size() <= qsizetype(a.keyword.size()) &&
           std::string_view(word.constData(), size_t(word.size())) ==
               a.keyword.substr(0, size_t(word.size()));
}

// isql's SET options that only change how isql itself behaves. SET GENERATOR, SET STATISTICS and
// the other SET statements of the SQL language are not among them and go to the engine.
constexpr std::array clientSetOptions{
    Abbreviation{"AUTODDL", 4},
    Abbreviation{"BAIL", 4},
    Abbreviation{"BLOBDISPLAY", 4},
    Abbreviation{"COUNT", 5},
    Abbreviation{"ECHO", 4},
    Abbreviation{"EXPLAIN", 7},
    Abbreviation{"HEADING", 4},
    Abbreviation{"LIST", 4},
    Abbreviation{"NAMES", 5},
    Abbreviation{"PLAN", 4},
    Abbreviation{"PLANONLY", 8},
    Abbreviation{"ROWCOUNT", 8},
    Abbreviation{"SQLDA_DISPLAY", 13},
    Abbreviation{"STATS", 4},
    Abbreviation{"WIDTH", 5},
    Abbreviation{"WARNINGS", 4},
    Abbreviation{"WNG", 3},
    Abbreviation{"MAXROWS", 7},
    Abbreviation{"EXEC_PATH_DISPLAY", 17},
    Abbreviation{"KEEP_TRAN_PARAMS", 9},
    Abbreviation{"PER_TABLE_STATS", 7},
    Abbreviation{"LOCAL_TIMEOUT", 13},
    // isql starts the transaction itself; as text it would need a transaction handle of its own.
    Abbreviation{"TRANSACTION", 5},
};

// isql's commands other than SET.
constexpr std::array clientCommands{
    Abbreviation{"SHOW", 4},     Abbreviation{"HELP", 4},     Abbreviation{"INPUT", 2},
    Abbreviation{"OUTPUT", 3},   Abbreviation{"SHELL", 5},    Abbreviation{"EDIT", 4},
    Abbreviation{"BLOBVIEW", 8}, Abbreviation{"BLOBDUMP", 8},
};

const Abbreviation terminatorOption{"TERMINATOR", 4};

template <size_t N> bool abbreviatesAny(const QByteArray& word, const std::array<Abbreviation, N>& list)
{
    for (const Abbreviation& a : list)
        if (abbreviates(word, a))
            return true;
    return false;
}

// COMMIT / ROLLBACK with only WORK and RETAIN after them: transaction control for the client.
bool isPlainTransactionEnd(WordReader& words)
{
    QByteArray word = words.next();
    if (word == "WORK")
        word = words.next();
    if (word == "RETAIN" || word == "RETAINING")
        word = words.next();
    return word.isEmpty() && words.rest().isEmpty();
}

// Sorts a statement and, for SET TERM, gives the new terminator.
StatementKind classify(QByteArrayView text, QByteArray& newTerminator)
{
    WordReader words(text);
    const QByteArray first = words.next();
    if (first == "COMMIT")
        return isPlainTransactionEnd(words) ? StatementKind::Commit : StatementKind::Sql;
    if (first == "ROLLBACK")
        return isPlainTransactionEnd(words) ? StatementKind::Rollback : StatementKind::Sql;
    if (first == "EXIT" || first == "QUIT")
        return words.rest().isEmpty() ? StatementKind::Exit : StatementKind::Sql;
    if (abbreviatesAny(first, clientCommands))
        return StatementKind::ClientCommand;
    if (first != "SET")
        return StatementKind::Sql;

    const QByteArray option = words.next();
    if (abbreviates(option, terminatorOption)) {
        const QByteArrayView rest = words.rest().trimmed();
        for (char c : rest)
            if (isBlank(c))
                return StatementKind::Sql; // not a terminator: let the engine say what is wrong
        if (rest.isEmpty())
            return StatementKind::Sql;
        newTerminator = rest.toByteArray();
        return StatementKind::SetTerminator;
    }
    if (option == "SQL")
        return words.next() == "DIALECT" ? StatementKind::ClientCommand : StatementKind::Sql;
    if (option == "TIME") // SET TIME ZONE is SQL; SET TIME [ON|OFF] is isql's
        return words.next() == "ZONE" ? StatementKind::Sql : StatementKind::ClientCommand;
    return abbreviatesAny(option, clientSetOptions) ? StatementKind::ClientCommand : StatementKind::Sql;
}

// Whether `text` holds `word` (upper case) as a whole word in any letter case, wherever it stands,
// comments and literals included.
bool holdsWord(QByteArrayView text, QByteArrayView word)
{
    for (qsizetype at = 0; (at = text.indexOf(word, at)) >= 0; at += word.size()) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !isWordChar(text[at - 1])) && (end == text.size() || !isWordChar(text[end])))
            return true;
    }
    return false;
}

} // namespace

bool sharesTransaction(const ScriptStatement& statement)
{
    if (statement.kind != StatementKind::Sql)
        return false;
    WordReader words(statement.text);
    const QByteArray first = words.next();
    if (first != "INSERT" && first != "UPDATE" && first != "DELETE" && first != "MERGE")
        return false;
    // A sequence moves outside any transaction: run again after a rollback, it would move twice.
    // Named anywhere (even in a comment), the statement keeps a transaction of its own.
    const QByteArray text = statement.text.toUpper();
    if (holdsWord(text, "GEN_ID"))
        return false;
    for (qsizetype at = 0; (at = text.indexOf("NEXT", at)) >= 0; at += 4) {
        WordReader after(QByteArrayView(text).sliced(at + 4));
        if ((at == 0 || !isWordChar(text[at - 1])) && after.next() == "VALUE" && after.next() == "FOR")
            return false;
    }
    return true;
}

QList<ScriptStatement> splitScript(QByteArrayView script)
{
    QList<ScriptStatement> statements;
    const char* const s = script.data();
    const qsizetype n = script.size();
    QByteArray terminator(";");

    qsizetype pos = 0;
    int line = 1;
    qsizetype start = -1; // first byte of the statement being read; -1 before its first word
    int startLine = 0;

    auto finish = [&](qsizetype end) {
        if (start < 0)
            return;
        while (end > start && isBlank(s[end - 1]))
            --end;
        ScriptStatement st;
        st.text = QByteArray(s + start, end - start);
        st.line = startLine;
        QByteArray newTerminator;
        st.kind = classify(st.text, newTerminator);
        if (st.kind == StatementKind::SetTerminator)
            terminator = newTerminator;
        statements.append(std::move(st));
        start = -1;
    };
    // Skips to just after `close` (a run of bytes), counting lines; to the end when it is missing.
    auto skipPast = [&](qsizetype from, std::string_view close) {
        const qsizetype found = script.indexOf(QByteArrayView(close.data(), qsizetype(close.size())), from);
        const qsizetype end = found < 0 ? n : found + qsizetype(close.size());
        for (qsizetype i = from; i < end; ++i)
            line += s[i] == '\n';
        pos = end;
    };
    auto terminatorAt = [&](qsizetype p) {
        const QByteArray& t = terminator;
        const qsizetype len = t.size();
        if (s[p] != t[0] || n - p < len || std::memcmp(s + p, t.constData(), size_t(len)) != 0)
            return false;
        // A terminator of word characters does not end a statement inside a word.
        if (isWordChar(t[len - 1]) && p + len < n && isWordChar(s[p + len]))
            return false;
        if (isWordChar(t[0]) && t[0] != '$' && p > 0 && isWordChar(s[p - 1]))
            return false;
        return true;
    };

    while (pos < n) {
        const char c = s[pos];
        const char next = pos + 1 < n ? s[pos + 1] : '\0';
        if (c == '\n') {
            ++line;
            ++pos;
            continue;
        }
        if (isBlank(c)) {
            ++pos;
            continue;
        }
        if (c == '-' && next == '-') {
            const void* lineEnd = std::memchr(s + pos, '\n', size_t(n - pos));
            pos = lineEnd ? static_cast<const char*>(lineEnd) - s : n;
            continue;
        }
        if (c == '/' && next == '*') {
            skipPast(pos + 2, "*/");
            continue;
        }
        if (terminatorAt(pos)) {
            const qsizetype length = terminator.size(); // SET TERM changes it in finish()
            finish(pos);
            pos += length;
            continue;
        }
        if (start < 0) {
            start = pos;
            startLine = line;
        }
        if (c == '\'' || c == '"') {
            // A doubled quote inside is part of the literal: reading on finds the next one.
            ++pos;
            while (pos < n) {
                const char* q = static_cast<const char*>(std::memchr(s + pos, c, size_t(n - pos)));
                const qsizetype end = q ? q - s : n;
                for (qsizetype i = pos; i < end; ++i)
                    line += s[i] == '\n';
                pos = end + 1;
                if (!q || pos >= n || s[pos] != c)
                    break;
                ++pos;
            }
            pos = std::min(pos, n);
            continue;
        }
        if ((c == 'q' || c == 'Q') && next == '\'' && pos + 2 < n && !isBlank(s[pos + 2]) &&
            !(pos > 0 && isWordChar(s[pos - 1]))) {
            char close = s[pos + 2];
            switch (close) {
            case '{':
                close = '}';
                break;
            case '(':
                close = ')';
                break;
            case '[':
                close = ']';
                break;
            case '<':
                close = '>';
                break;
            default:
                break;
            }
            const char closing[2] = {close, '\''};
            skipPast(pos + 3, std::string_view(closing, 2));
            continue;
        }
        ++pos;
    }
    finish(n);
    return statements;
}

} // namespace zu::sqlscript
