#include "controls/label3d.h"
