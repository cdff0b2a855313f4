// D-10 common: the system exclusive exchange and the parameter formatters.
#pragma once

#include "d10/formatters.h"
#include "d10/records.h"
#include "d10/sysex.h"
