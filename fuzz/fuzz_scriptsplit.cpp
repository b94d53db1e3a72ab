// The script splitter: a catalogue script as the scripts server delivers it, bytes as they are.
// Links: zu_sqlscript
#include "fuzz/fuzzing.h"
#include "platform/sqlscript/scriptengine.h"

#include <cstring>

using namespace zu::sqlscript;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Walks the script again, independently of the splitter: between two statements there may only be
// blanks, comments and terminators; each statement must be found, as written, where the text resumes.
class Walker
{
public:
    explicit Walker(QByteArrayView script) : m_s(script) {}

    // Passes over blanks, comments and terminators (the one that ended the statement before, then
    // `terminator`, which the statement before may have set).
    void skipGap(const QByteArray& ending, const QByteArray& terminator)
    {
        bool ended = ending.isEmpty();
        while (m_pos < m_s.size()) {
            const char c = m_s[m_pos];
            if (isBlank(c)) {
                m_line += c == '\n';
                ++m_pos;
            } else if (m_s.sliced(m_pos).startsWith("--")) {
                while (m_pos < m_s.size() && m_s[m_pos] != '\n')
                    ++m_pos;
            } else if (m_s.sliced(m_pos).startsWith("/*")) {
                const qsizetype close = m_s.indexOf(QByteArrayView("*/"), m_pos + 2);
                passTo(close < 0 ? m_s.size() : close + 2);
            } else if (!ended && terminatorAt(ending)) {
                m_pos += ending.size();
                ended = true;
            } else if (terminatorAt(terminator)) {
                m_pos += terminator.size();
            } else {
                return;
            }
        }
    }

    // The statement must start here; returns false when it does not.
    bool take(const ScriptStatement& st)
    {
        if (!m_s.sliced(m_pos).startsWith(st.text) || st.line != m_line)
            return false;
        passTo(m_pos + st.text.size());
        return true;
    }

    bool atEnd() const { return m_pos == m_s.size(); }

private:
    // The documented rule: a terminator of word characters does not end a statement inside a word.
    bool terminatorAt(const QByteArray& t) const
    {
        if (t.isEmpty() || !m_s.sliced(m_pos).startsWith(t))
            return false;
        const qsizetype after = m_pos + t.size();
        if (isWordChar(t.back()) && after < m_s.size() && isWordChar(m_s[after]))
            return false;
        if (isWordChar(t.front()) && t.front() != '$' && m_pos > 0 && isWordChar(m_s[m_pos - 1]))
            return false;
        return true;
    }

    void passTo(qsizetype end)
    {
        for (; m_pos < end; ++m_pos)
            m_line += m_s[m_pos] == '\n';
    }

    QByteArrayView m_s;
    qsizetype m_pos = 0;
    int m_line = 1;
};

// The terminator a "SET TERM x" statement sets: x, also when written straight after the word
// ("SET TERM!"). Nothing when comments make that unclear.
std::optional<QByteArray> newTerminator(const QByteArray& text)
{
    QByteArrayList words;
    for (const QByteArray& word : text.simplified().split(' '))
        words << word;
    for (const QByteArray& word : words)
        if (word.contains("/*") || word.contains("*/") || word.contains("--"))
            return std::nullopt;
    if (words.size() == 3)
        return words[2];
    if (words.size() != 2)
        return std::nullopt;
    qsizetype end = 0;
    while (end < words[1].size() && isWordChar(words[1][end]))
        ++end;
    return words[1].mid(end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView script = fuzzing::bytes(data, size);
    const QList<ScriptStatement> statements = splitScript(script);

    for (const ScriptStatement& st : statements) {
        FUZZ_CHECK(!st.text.isEmpty());
        FUZZ_CHECK(!isBlank(st.text.front()) && !isBlank(st.text.back()));
        FUZZ_CHECK(!st.text.startsWith("--") && !st.text.startsWith("/*"));
    }

    // Statements, joined with what the splitter took away (blanks, comments and terminators between
    // them), give back the script.
    Walker walker(script);
    QByteArray terminator(";");
    QByteArray ending;
    for (const ScriptStatement& st : statements) {
        walker.skipGap(ending, terminator);
        FUZZ_CHECK(walker.take(st));
        ending = terminator;
        if (st.kind == StatementKind::SetTerminator) {
            const std::optional<QByteArray> next = newTerminator(st.text);
            if (!next)
                return 0; // the rest depends on a terminator this check cannot tell
            terminator = *next;
        }
    }
    walker.skipGap(ending, terminator);
    FUZZ_CHECK(walker.atEnd());
    return 0;
}
