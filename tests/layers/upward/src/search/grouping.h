#pragma once
#include "store/saved.h"
#include "core/log.h"
