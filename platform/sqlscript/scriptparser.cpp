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

namespace {

// One pass over a script: statements end at the terminator in force (which SET TERM changes), and
// never inside a comment, a quoted literal or a q'…' literal.
class Splitter
{
public:
    explicit Splitter(QByteArrayView script) : m_script(script), s(script.data()), n(script.size()) {}

    QList<ScriptStatement> split()
    {
        while (m_pos < n)
            step();
        finish(n);
        return std::move(m_statements);
    }

private:
    void step()
    {
        const char c = s[m_pos];
        const char next = m_pos + 1 < n ? s[m_pos + 1] : '\0';
        if (c == '\n') {
            ++m_line;
            ++m_pos;
        } else if (isBlank(c)) {
            ++m_pos;
        } else if (c == '-' && next == '-') {
            const void* lineEnd = std::memchr(s + m_pos, '\n', size_t(n - m_pos));
            m_pos = lineEnd ? static_cast<const char*>(lineEnd) - s : n;
        } else if (c == '/' && next == '*') {
            skipPast(m_pos + 2, "*/");
        } else if (terminatorAt(m_pos)) {
            const qsizetype length = m_terminator.size(); // SET TERM changes it in finish()
            finish(m_pos);
            m_pos += length;
        } else {
            if (m_start < 0) {
                m_start = m_pos;
                m_startLine = m_line;
            }
            if (c == '\'' || c == '"')
                skipQuoted(c);
            else if (isQLiteralAt(c, next))
                skipQLiteral();
            else
                ++m_pos;
        }
    }

    void finish(qsizetype end)
    {
        if (m_start < 0)
            return;
        while (end > m_start && isBlank(s[end - 1]))
            --end;
        ScriptStatement st;
        st.text = QByteArray(s + m_start, end - m_start);
        st.line = m_startLine;
        QByteArray newTerminator;
        st.kind = classify(st.text, newTerminator);
        if (st.kind == StatementKind::SetTerminator)
            m_terminator = newTerminator;
        m_statements.append(std::move(st));
        m_start = -1;
    }

    // Skips to just after `close` (a run of bytes), counting lines; to the end when it is missing.
    void skipPast(qsizetype from, std::string_view close)
    {
        const qsizetype found = m_script.indexOf(QByteArrayView(close.data(), qsizetype(close.size())), from);
        const qsizetype end = found < 0 ? n : found + qsizetype(close.size());
        countLines(from, end);
        m_pos = end;
    }

    // A literal in `quote`s: a doubled quote inside is part of it, so reading on finds the next one.
    void skipQuoted(char quote)
    {
        ++m_pos;
        while (m_pos < n) {
            const char* q = static_cast<const char*>(std::memchr(s + m_pos, quote, size_t(n - m_pos)));
            const qsizetype end = q ? q - s : n;
            countLines(m_pos, end);
            m_pos = end + 1;
            if (!q || m_pos >= n || s[m_pos] != quote)
                break;
            ++m_pos;
        }
        m_pos = std::min(m_pos, n);
    }

    bool isQLiteralAt(char c, char next) const
    {
        return (c == 'q' || c == 'Q') && next == '\'' && m_pos + 2 < n && !isBlank(s[m_pos + 2]) &&
               !(m_pos > 0 && isWordChar(s[m_pos - 1]));
    }

    // q'<…>': the character after the quote opens it, and its pair followed by a quote closes it.
    void skipQLiteral()
    {
        char close = s[m_pos + 2];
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
        skipPast(m_pos + 3, std::string_view(closing, 2));
    }

    bool terminatorAt(qsizetype p) const
    {
        const QByteArray& t = m_terminator;
        const qsizetype len = t.size();
        if (s[p] != t[0] || n - p < len || std::memcmp(s + p, t.constData(), size_t(len)) != 0)
            return false;
        // A terminator of word characters does not end a statement inside a word.
        if (isWordChar(t[len - 1]) && p + len < n && isWordChar(s[p + len]))
            return false;
        if (isWordChar(t[0]) && t[0] != '$' && p > 0 && isWordChar(s[p - 1]))
            return false;
        return true;
    }

    void countLines(qsizetype from, qsizetype to)
    {
        for (qsizetype i = from; i < to; ++i)
            m_line += s[i] == '\n';
    }

    const QByteArrayView m_script;
    const char* const s;
    const qsizetype n;
    QList<ScriptStatement> m_statements;
    QByteArray m_terminator = QByteArray(";");
    qsizetype m_pos = 0;
    int m_line = 1;
    qsizetype m_start = -1; // first byte of the statement being read; -1 before its first word
    int m_startLine = 0;
};

} // namespace

QList<ScriptStatement> splitScript(QByteArrayView script)
{
    return Splitter(script).split();
}

} // namespace zu::sqlscript
