// The CGI program's entry point: one process serves one request.
#include "runtime/driver.h"

int main(int argc, char** argv, char** envp) { return ServeRequests(argc, argv, envp); }
