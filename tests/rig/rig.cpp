#include "tests/rig/rig.h"
