// The notice that a database upgrade script failed and where it was saved. Shown modally by the
// gate at start-up and by the script runner right after a failure; it has no logic beyond closing.
#pragma once

#include <QDialog>

#include <memory>

class QLabel;

namespace Ui {
class TForm2;
}

class TForm2 final : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget* owner);
    ~TForm2() override;

    // The line under the caption; its users put the saved file's name in it before showing.
    // However long the text, it is shown whole: it wraps, and the window grows downwards for it.
    QLabel* label1() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Gives Label1 the height its text needs at its width, and the window the same growth.
    void fitToText();

    void Button3Click();

    std::unique_ptr<Ui::TForm2> ui;
};
