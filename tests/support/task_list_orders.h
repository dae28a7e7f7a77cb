// The orders the task list's column headers give (app/ui/sort_header.h), as
// order texts: "" the list's own key order, each sortable column ascending
// and descending, and orders of several columns (Ctrl+click).
#pragma once

namespace testsupport {

inline constexpr const char* kTaskListOrders[] = {
    "",
    "+TAS:AKTIVNI",
    "-TAS:AKTIVNI",
    "+TAS:CAS_SPUSTENI",
    "-TAS:CAS_SPUSTENI",
    "+TAS:DATUM_SPUSTENI",
    "-TAS:DATUM_SPUSTENI",
    "+UPPER(TAS:NAZEV)",
    "-UPPER(TAS:NAZEV)",
    "+TAS:POSLEDNI_SPUSTENI",
    "-TAS:POSLEDNI_SPUSTENI",
    "-UPPER(TAS:NAZEV),+TAS:CAS_SPUSTENI",
    "+TAS:AKTIVNI,-TAS:CAS_SPUSTENI",
    "+TAS:AKTIVNI,-TAS:POSLEDNI_SPUSTENI",
    "-TAS:DATUM_SPUSTENI,+UPPER(TAS:NAZEV),-TAS:CAS_SPUSTENI",
    "-TAS:POSLEDNI_SPUSTENI,+UPPER(TAS:NAZEV),-TAS:DATUM_SPUSTENI",
};

}  // namespace testsupport
