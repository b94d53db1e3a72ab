/*
 * Centres a window in its screen's available area from its current size, so size it first.
 */
#include "forms/centering.h"

#include <QScreen>
#include <QWidget>

void centerOnDesktop(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
