#include "store/saved.h"

namespace orvane {
void save() {}
}  // namespace orvane
