/*
 * Describes the four record files once each: every field's byte offset and width in the fixed
 * record, plus their keys. It also primes new-record defaults and keeps each thread's file
 * instances and their controllers. A controller counts its users: the first open really opens the
 * file, creating it when missing or retrying with lock recovery when refused, and the last close
 * closes it. OpenTogether gathers failures by code and reason so that each cause is reported once.
 * A thread attaches its files before its controllers are built over them, then marks them set up;
 * ReleaseDataFiles closes every controller to zero users before freeing them.
 */
#include "app/data/records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/locale_texts.h"
#include "platform/msgbox.h"

namespace app::data {

namespace {

using platform::rec::Field;
using platform::rec::FieldType;
using platform::rec::FileDecl;
using platform::rec::KeyDecl;

// Every key built here ignores case; only the settings key passes optional as false.
KeyDecl Key(std::string name, std::vector<int> fields, bool unique, bool primary, bool autoNumber,
            bool optional = true) {
  KeyDecl k;
  k.name = std::move(name);
  k.fields = std::move(fields);
  k.unique = unique;
  k.primary = primary;
  k.autoNumber = autoNumber;
  k.noCase = true;
  k.optional = optional;
  return k;
}

FileDecl MakeTasks() {
  using R = TasksRecord;
  FileDecl d;
  d.label = "TASKS";
  d.fileName = "Tasks.tps";
  // Offsets run contiguously and the size is the last offset plus its width: NAZEV at 21 plus 50
  // gives 71, where PREHRAT starts, and the final byte field at 340 gives 341.
  d.recordBytes = 341;
  d.fields = {
      Field("TAS:ID", FieldType::Long, 0, &R::ID),
      Field("TAS:AKTIVNI", FieldType::Byte, 4, &R::AKTIVNI),
      Field("TAS:DATUM_SPUSTENI", FieldType::Date, 5, &R::DATUM_SPUSTENI),
      Field("TAS:CAS_SPUSTENI", FieldType::Time, 9, &R::CAS_SPUSTENI),
      Field("TAS:OPAKOVANI", FieldType::CString, 13, &R::OPAKOVANI, 3),
      Field("TAS:OPAKOVANI_POCET", FieldType::Byte, 16, &R::OPAKOVANI_POCET),
      Field("TAS:POSLEDNI_SPUSTENI", FieldType::Date, 17, &R::POSLEDNI_SPUSTENI),
      Field("TAS:NAZEV", FieldType::String, 21, &R::NAZEV, 50),
      Field("TAS:PREHRAT", FieldType::String, 71, &R::PREHRAT, 255),
      Field("TAS:DELKA_SOUBORU", FieldType::Time, 326, &R::DELKA_SOUBORU),
      Field("TAS:VYSTUP1_5", FieldType::String, 330, &R::VYSTUP1_5, 2),
      Field("TAS:VYSTUP2_5", FieldType::String, 332, &R::VYSTUP2_5, 2),
      Field("TAS:VYSTUP3_5", FieldType::String, 334, &R::VYSTUP3_5, 2),
      Field("TAS:VYSTUP4_5", FieldType::String, 336, &R::VYSTUP4_5, 2),
      Field("TAS:VYSTUP5_5", FieldType::String, 338, &R::VYSTUP5_5, 2),
      Field("TAS:AUTOMATICKY_SMAZAT", FieldType::Byte, 340, &R::AUTOMATICKY_SMAZAT),
  };
  // Indices into d.fields, not byte offsets: nazev = 7 is the eighth field, TAS:NAZEV.
  const int id = 0, aktivni = 1, datum = 2, cas = 3, nazev = 7;
  // Positions follow the TasksKey enum, so TAS_KeyAkt_Cas (4) selects the active-then-time key.
  d.keys = {
      Key("TAS:KeyId", {id}, true, true, true),
      Key("TAS:KeyDatum", {datum}, false, false, false),
      Key("TAS:KeyCas", {cas}, false, false, false),
      Key("TAS:KeyDatum_Cas", {datum, cas}, false, false, false),
      Key("TAS:KeyAkt_Cas", {aktivni, cas}, false, false, false),
      Key("TAS:KeyAktivni", {aktivni}, false, false, false),
      Key("TAS:KeyNazev", {nazev}, false, false, false),
  };
  return d;
}

FileDecl MakePreset() {
  using R = PresetRecord;
  FileDecl d;
  d.label = "PRESET";
  d.fileName = "Preset.tps";
  d.recordBytes = 34;
  d.fields = {
      Field("PRE:ID", FieldType::Long, 0, &R::ID),
      Field("PRE:NAZEV", FieldType::String, 4, &R::NAZEV, 20),
      Field("PRE:VYSTUP1_5", FieldType::String, 24, &R::VYSTUP1_5, 2),
      Field("PRE:VYSTUP2_5", FieldType::String, 26, &R::VYSTUP2_5, 2),
      Field("PRE:VYSTUP3_5", FieldType::String, 28, &R::VYSTUP3_5, 2),
      Field("PRE:VYSTUP4_5", FieldType::String, 30, &R::VYSTUP4_5, 2),
      Field("PRE:VYSTUP5_5", FieldType::String, 32, &R::VYSTUP5_5, 2),
  };
  d.keys = {Key("PRE:KeyId", {0}, true, true, true)};
  return d;
}

FileDecl MakeOutputs() {
  using R = OutputsRecord;
  FileDecl d;
  d.label = "OUTPUTS";
  d.fileName = "Outputs.tps";
  d.recordBytes = 14;
  d.fields = {
      Field("OUT:CISLO", FieldType::Long, 0, &R::CISLO),
      Field("OUT:NAZEV", FieldType::String, 4, &R::NAZEV, 10),
  };
  d.keys = {Key("OUT:KeyCislo", {0}, true, true, true), Key("OUT:KeyNazev", {1}, false, false, false)};
  return d;
}

FileDecl MakeSettings() {
  using R = SettingsRecord;
  FileDecl d;
  d.label = "SETTINGS";
  d.fileName = "Settings.tps";
  d.recordBytes = 12;
  d.fields = {
      Field("SET:ID", FieldType::Long, 0, &R::ID),
      Field("SET:PORT", FieldType::String, 4, &R::PORT, 4),
      Field("SET:AMP_DELAY", FieldType::Time, 8, &R::AMP_DELAY),
  };
  d.keys = {Key("SET:KeyId", {0}, true, true, true, /*optional=*/false)};
  return d;
}

// Each thread has its own files and controllers; the flag separates controllers that are only
// built from ones that are also set up.
thread_local std::unique_ptr<DataFiles> tFiles;
thread_local std::unique_ptr<DataControllers> tControllers;
thread_local bool tControllersSetUp = false;

}  // namespace

const FileDecl& TasksDecl() {
  // Built on the first call and then shared by every caller and thread as the same constant
  // object.
  static const FileDecl d = MakeTasks();
  return d;
}
const FileDecl& PresetDecl() {
  static const FileDecl d = MakePreset();
  return d;
}
const FileDecl& OutputsDecl() {
  static const FileDecl d = MakeOutputs();
  return d;
}
const FileDecl& SettingsDecl() {
  static const FileDecl d = MakeSettings();
  return d;
}

// Fields left out here keep whatever the buffer held, cleared by PrimeRecord unless keepBuffer is
// set.
void PrimeTaskDefaults(TasksRecord& r) {
  r.AKTIVNI = 1;
  r.OPAKOVANI = "00";
  r.OPAKOVANI_POCET = 0;
  r.POSLEDNI_SPUSTENI = 0;
  r.VYSTUP1_5 = r.VYSTUP2_5 = r.VYSTUP3_5 = r.VYSTUP4_5 = r.VYSTUP5_5 = "00";
  r.AUTOMATICKY_SMAZAT = 1;
}

void PrimePresetDefaults(PresetRecord& r) {
  r.VYSTUP1_5 = r.VYSTUP2_5 = r.VYSTUP3_5 = r.VYSTUP4_5 = r.VYSTUP5_5 = "00";
}

int Controller::Open() {
  const int rc = OpenUnreported();
  if (rc != 0) platform::ReportFileError(file_.Decl().fileName, rc, reason_);
  return rc;
}

int Controller::OpenUnreported() {
  // Cleared first so that FailureReason describes only this call.
  reason_.clear();
  // Already open: only the user count rises, and no second open is made.
  if (users_ > 0) {
    ++users_;
    return 0;
  }
  using namespace platform::locale;
  int rc = file_.Open();
  if (rc == FileNotFound) {
    // A file that cannot be made is reported with the creation's cause (5
    // for a folder that cannot be written), not with the missing file that
    // a second open would find.
    rc = file_.Create();
    if (rc == 0) rc = file_.Open();
  } else if (rc == AccessDenied) {
    // Refused at the open: another process may hold it locked.
    file_.Send("Recover=" + std::to_string(kLockRecovery));
    rc = file_.Open();
  }
  if (rc != 0) {
    // The reason is errno text only when the platform recorded a system error; otherwise it stays
    // empty.
    if (const int err = platform::rec::LastSystemError(); err != 0) reason_ = std::strerror(err);
    return rc;
  }
  // Every later operation waits out another process's short lock too.
  file_.Send("Recover=" + std::to_string(kLockRecovery));
  // Set only on success, so a failed open leaves the count at 0 and the next Open tries the file
  // again.
  users_ = 1;
  return 0;
}

void OpenTogether(std::initializer_list<Controller*> controllers) {
  struct Cause {
    int code;
    std::string reason;
    std::vector<std::string> files;
  };
  std::vector<Cause> causes;
  for (Controller* c : controllers) {
    const int rc = c->OpenUnreported();
    if (rc == 0) continue;
    // Three files failing with code 5 and the same reason share one Cause naming all three; a
    // fourth with another code gets its own box.
    auto same = std::find_if(causes.begin(), causes.end(),
                             [&](const Cause& k) { return k.code == rc && k.reason == c->FailureReason(); });
    if (same == causes.end()) same = causes.insert(causes.end(), Cause{rc, c->FailureReason(), {}});
    same->files.push_back(c->File().Decl().fileName);
  }
  for (const Cause& k : causes) platform::ReportFilesError(k.files, k.code, k.reason);
}

void Controller::Close() {
  // A close without users is ignored; from 2 users it drops to 1 and the file stays open.
  if (users_ == 0) return;
  if (--users_ == 0) file_.Close();
}

int Controller::PrimeRecord(bool keepBuffer) {
  // With keepBuffer the caller's values stay, except fields the defaults then overwrite.
  if (!keepBuffer) file_.ClearBuffer();
  if (prime_) prime_();
  return file_.PrimeAutoNumber();
}

// The lambdas hold f by reference, so the thread's DataFiles must outlive these controllers.
DataControllers::DataControllers(DataFiles& f)
    : SETTINGS(f.SETTINGS, nullptr),
      OUTPUTS(f.OUTPUTS, nullptr),
      PRESET(f.PRESET, [&f] { PrimePresetDefaults(f.PRESET.rec); }),
      TASKS(f.TASKS, [&f] { PrimeTaskDefaults(f.TASKS.rec); }) {}

DataFiles& Files() { return *tFiles; }
bool HasFiles() { return tFiles != nullptr; }

void AttachThreadFiles() {
  if (!tFiles) tFiles = std::make_unique<DataFiles>();
}

void DetachThreadFiles() { tFiles.reset(); }

DataControllers& Controllers() { return *tControllers; }
// True only after SetUpDataFiles ran on this thread while its controllers existed.
bool HasControllers() { return tControllers != nullptr && tControllersSetUp; }

void ConstructDataFileControllers() {
  AttachThreadFiles();
  // Repeated calls keep the existing files and controllers.
  if (!tControllers) tControllers = std::make_unique<DataControllers>(*tFiles);
}

void SetUpDataFiles() { tControllersSetUp = tControllers != nullptr; }

void ReleaseDataFiles() {
  if (tControllers) {
    // Close drops one user per call, so each controller is closed until no users remain.
    for (Controller* c : {&tControllers->TASKS, &tControllers->PRESET, &tControllers->OUTPUTS, &tControllers->SETTINGS})
      while (c->Users() > 0) c->Close();
  }
  tControllers.reset();
  // Cleared with the controllers, so HasControllers is false until the next construct and set-up.
  tControllersSetUp = false;
}

void ThreadSetUpDataFiles() {
  ConstructDataFileControllers();
  SetUpDataFiles();
}

void ThreadReleaseDataFiles() { ReleaseDataFiles(); }

}  // namespace app::data
