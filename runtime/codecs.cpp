// Placeholder until the value codecs land.
#include "runtime/codecs.h"
