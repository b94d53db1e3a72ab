// The small pictures of the forms' buttons, drawn rather than shipped as bitmaps.
#pragma once

class QAbstractButton;

enum class ButtonPicture { Continue, Exit, Update };

void setButtonPicture(QAbstractButton* button, ButtonPicture picture);
