#pragma once
#include "core/log.h"
#include "search/grouping.h"
