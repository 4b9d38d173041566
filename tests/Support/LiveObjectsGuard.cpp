#include "tests/Support/LiveObjectsGuard.h"
