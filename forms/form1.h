// The gate: before anything else the operator confirms that every application of the system is
// closed, here and on all terminals. A saved failing-script file in the working folder turns
// the gate into the script-error notice and the program ends without updating.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>

class TForm2;

namespace Ui {
class TForm1;
}
namespace zu {
class Operator;
}

class TForm1 final : public QDialog
{
    Q_OBJECT
public:
    TForm1(zu::Operator& op, QWidget* owner = nullptr);
    ~TForm1() override;

    // 1 once the operator confirmed with "Continuar"; 0 otherwise.
    int Tag = 0;
    // The saved failing script that held this start at the notice; empty when none did.
    const QString& heldBy() const { return m_heldBy; }

    // Appends the names of the working folder's entries (of every kind) matching a wildcard
    // pattern, with Windows semantics and letter case ignored, skipping names that begin with
    // ".", then sorts the list case-insensitively by the locale.
    void ListFiles(const QString& pattern, QStringList& list);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void CheckBox1Click();
    void BitBtn1Click();
    void Button3Click();
    void Timer1Timer();

    zu::Operator& m_operator;
    std::unique_ptr<Ui::TForm1> ui;
    QTimer Timer1;
    QPointer<TForm2> Form2;
    QString m_heldBy;
};

// Windows wildcard matching of one file name ("*", "?", letter case ignored; a pattern ending in
// ".*" also matches names without a dot).
bool matchesWildcard(const QString& name, const QString& pattern);
