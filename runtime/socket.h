// The client socket: the process's one TCP connection that pages open to a
// host and port, send text on, receive text from and close; closed again at
// the end of every request.
#pragma once

#include "runtime/text.h"

// Time-outs: a peer that never answers must not hold the request, and the
// file locks it holds, for ever.
inline constexpr int kSocketConnectTimeoutSeconds = 10;
inline constexpr int kSocketIoTimeoutSeconds = 30;
inline constexpr size_t kSocketReceiveSize = 50000;

// Connects to the host (its first IPv4 address) at the port (the low 16 bits
// of its decimal value); an open connection is closed first. True when
// connected.
bool ConnectHost(Span host, Span port);
// ConnectHost; a failure is noted in "xb-socket-err".
bool OpenSocket(Span host, Span port);
// Sends every byte of the text; an empty text counts as sent. False without
// a connection or when not all could be sent (a closed peer included).
bool SendSocket(Span text);
// Receives one chunk (at most 50000 bytes) and writes it to the current
// output; a failing receive is tried again after 1 ms, `retries` times.
void RecvSocket(int retries);
void CloseSocket();
// At the end of every request: the connection is closed.
void SocketCleanup();
// The connected descriptor, or -1 (for tests).
int SocketDescriptor();
