// Placeholder until CGI input lands.
#include "runtime/cgi_input.h"

void UrlToLocal(Span, bool) {}
