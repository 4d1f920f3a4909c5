// Whether a program's standard output is a well-formed CGI reply.
#pragma once

#include <string>
#include <string_view>

// Empty when `reply` is a well-formed CGI reply: header lines "Name: value"
// ending in CR LF (or the status line of an nph- program), no bare CR or LF
// inside a line, the blank line, and a body of exactly Content-Length bytes
// when the header gives one (for GET; static files send theirs only then,
// and a server drops whatever follows the header of a HEAD reply). Else
// what is wrong.
std::string CheckCgiReply(std::string_view reply, std::string_view method);
