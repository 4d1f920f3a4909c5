// Placeholder until the client socket lands.
void SocketCleanup() {}
