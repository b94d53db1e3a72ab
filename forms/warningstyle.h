// The look the gate and the notice share: a gradient backdrop ending in the button face, and a
// large raised caption with one red copy at +1,+1.
#pragma once

#include "controls/colors.h"

class TNetGradient;
class TmyLabel3D;

void setUpBackdrop(TNetGradient* backdrop, TColor beginColor);
void setUpWarningCaption(TmyLabel3D* caption, TColor fontColor);
