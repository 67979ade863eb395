#include "Scrpts/Motion/ValueMotionBase.h"
