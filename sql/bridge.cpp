// The SQL bridge (only in vellcgi). Placeholder until the SQL parts land.
#include <mysql.h>

const char* SqlClientVersion() { return mysql_get_client_info(); }
