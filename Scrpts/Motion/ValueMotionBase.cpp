#include "ValueMotionBase.h"
