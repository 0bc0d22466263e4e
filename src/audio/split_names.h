// Kept for older includes: the split-set names live in audio/split/.
#pragma once

#include "audio/split/split_names.h"
