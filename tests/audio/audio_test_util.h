// The audio test helpers moved to support/audio_fixtures.h, shared by every
// test folder; this name stays for tests that still include it.
#pragma once

#include "support/audio_fixtures.h"
