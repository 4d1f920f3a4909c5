// Placeholder until the request set-up lands.
#include "runtime/context.h"
#include "runtime/setup.h"
#include "runtime/variables.h"

void SetupRequest() { VarTableNew(); }
