/*
 * Applies fixed gradient and caption settings, leaving one colour of each to the caller.
 */
#include "forms/warningstyle.h"

#include "controls/label3d.h"
#include "controls/netgradient.h"

void setUpBackdrop(TNetGradient* backdrop, TColor beginColor)
{
    backdrop->setBeginColor(beginColor);
    backdrop->setEndColor(clBtnFace);
    // Goes beneath its sibling widgets, which it would otherwise cover where they overlap.
    backdrop->lower();
}

void setUpWarningCaption(TmyLabel3D* caption, TColor fontColor)
{
    caption->setTextStyle(tsRaised);
    caption->setShift(1);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setWordWrap(true);
    caption->setTransparent(true);
    caption->setColor(clBlack);
    caption->setFontColor(fontColor);
}
