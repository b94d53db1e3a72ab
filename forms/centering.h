// Where the forms open on the desktop.
#pragma once

class QWidget;

// Places a window in the middle of the desktop, where the forms open.
void centerOnDesktop(QWidget* window);
