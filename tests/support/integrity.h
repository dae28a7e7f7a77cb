// A record file checked as another reader would check it, or damaged.
#pragma once

#include <string>

namespace testsupport {

// PRAGMA integrity_check of one file through a read-only connection with the
// program's Czech collation (the plain sqlite3 tool cannot check the indexes
// that use it): "ok", or what SQLite found.
std::string IntegrityCheck(const std::string& file);

// Overwrites the root page of the table or index `name` (e.g. "records",
// "TAS:KeyAkt_Cas") with random bytes, found from the file itself
// (sqlite_master's rootpage, the header's page size). The file must be
// closed by every connection (its log folded back). The page's number, or 0
// when the file or the name was not found.
int DamageRootPage(const std::string& file, const std::string& name);

}  // namespace testsupport
