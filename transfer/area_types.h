// The data type of each memory area: its entry numbers, names and records.
#pragma once

#include "core/core.h"
#include "d10/memory_map.h"

const DataType& area_type(const MemoryArea& area);
