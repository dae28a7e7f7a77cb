#include "tests/support/integrity.h"

#include <sqlite3.h>

#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace testsupport {

std::string IntegrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  // This text remains when the open fails. The close below still runs, since a failed open can
  // still hand back a handle.
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Without this collation, checking the indexes declared with it fails.
    sqlite3_create_collation(db, "CZ_NOCASE", SQLITE_UTF8, nullptr, [](void*, int la, const void* a, int lb,
                                                                       const void* b) {
      return platform::text::CompareCzNoCase(std::string_view(static_cast<const char*>(a), static_cast<size_t>(la)),
                                             std::string_view(static_cast<const char*>(b), static_cast<size_t>(lb)));
    });
    result.clear();
    sqlite3_stmt* st = nullptr;
    // Rows are joined with no separator; a healthy file gives the single row "ok".
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else result = sqlite3_errmsg(db);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

int DamageRootPage(const std::string& file, const std::string& name) {
  sqlite3* db = nullptr;
  int64_t page = 0, pageSize = 0;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?1",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        page = sqlite3_column_int64(st, 0);
        pageSize = sqlite3_column_int64(st, 1);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  // 0 when the file did not open or no schema row has that name.
  if (page <= 0 || pageSize <= 0) return 0;
  std::vector<char> noise(static_cast<size_t>(pageSize));
  // Seeding with the page number makes the same page receive the same bytes on every run.
  std::mt19937 random(static_cast<unsigned>(page));
  for (char& c : noise) c = static_cast<char>(random());
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // Pages are numbered from 1, so page 3 with 4096-byte pages starts at offset 8192.
  f.seekp((page - 1) * pageSize);
  f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  // The page number is returned only when the write left the stream good.
  return f.good() ? static_cast<int>(page) : 0;
}

}  // namespace testsupport
