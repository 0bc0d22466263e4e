#include "store/saved.h"
// #include "search/grouping.h" once the groups are kept
#include <search/system.h>
